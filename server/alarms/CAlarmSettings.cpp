/*
 * Reads the alarm settings from a text of "key = value" lines. ReadFile loads the whole file and
 * hands it to Read. Read drops a UTF-8 byte order mark, splits the text into lines, skips blank,
 * comment and section lines, and looks each key up without regard to case in kKeys. An unknown
 * key, a line without '=', or a number that is malformed or out of range leaves the field
 * untouched and adds a message with its line number to vErrors. Fields the text does not set keep
 * the values the object already held. PathBeside names the file beside the main configuration.
 */
#include "CAlarmSettings.h"

#include "NumberText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

std::string_view Trim(std::string_view text)
{
    // Only space, tab and CR are trimmed; CR is included so that lines ending in CRLF read the
    // same. For example, " a b\r" becomes "a b", and a line of blanks becomes empty.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // The case folding covers ASCII letters only; other bytes must match exactly.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The whole value as a finite number within [dMin, dMax], whole when bWhole; the locale plays no part.
bool ReadNumber(std::string_view value, double dMin, double dMax, bool bWhole, double& dResult)
{
    std::size_t nUsed = 0;
    const double d = ReadDouble(value, &nUsed);
    // The value is rejected unless ReadDouble used every character, so "12abc" and an empty value
    // both fail.
    if (value.empty() || nUsed != value.size() || !std::isfinite(d) || d < dMin || d > dMax)
        return false;
    // For whole keys, "3.5" fails here even though it is within range.
    if (bWhole && d != std::floor(d))
        return false;
    dResult = d;
    return true;
}

// A key of the file, the number range it takes and the value it sets (a fraction x dScale, or a whole
// number); neither value for the folder, the one text.
struct Key {
    std::string_view name;
    double dMin;
    double dMax;
    // Each key sets either pfValue or pnValue; JournalFolder sets neither. dScale applies only to
    // pfValue, so ExpandPercent = 25 is stored as 0.25.
    float CAlarmSettings::*pfValue;
    double dScale;
    std::int32_t CAlarmSettings::*pnValue;
};

// Thresholds as low as the invalid values are allowed: they make no cell cold, which is a choice.
constexpr Key kKeys[] = {
    {"Alarm4Top", -300.0, 1000.0, &CAlarmSettings::m_fAlarm4Top, 1.0, nullptr},
    {"Alarm4Other", -300.0, 1000.0, &CAlarmSettings::m_fAlarm4Other, 1.0, nullptr},
    {"ExpandPercent", 0.0, 100.0, &CAlarmSettings::m_fExpandFraction, 0.01, nullptr},
    {"Deadband", 0.0, 100.0, &CAlarmSettings::m_fDeadband, 1.0, nullptr},
    {"Persistence", 1.0, 1000.0, nullptr, 1.0, &CAlarmSettings::m_nPersistence},
    {"DeepenStep", 0.001, 100.0, &CAlarmSettings::m_fDeepenStep, 1.0, nullptr},
    {"NoDataSeconds", 1.0, 86400.0, nullptr, 1.0, &CAlarmSettings::m_nNoDataSeconds},
    {"JournalFolder", 0.0, 0.0, nullptr, 1.0, nullptr},
    {"RetentionDays", 1.0, 36500.0, nullptr, 1.0, &CAlarmSettings::m_nRetentionDays},
};

} // namespace

void CAlarmSettings::Read(std::string_view text, std::vector<std::string>& vErrors)
{
    // The UTF-8 byte order mark is removed so that it does not become part of the first key's
    // name.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    int nLine = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // With no final newline, the last line is taken whole and the text becomes empty. nLine
        // counts skipped lines too, so messages match the file's line numbers.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++nLine;
        // Section headers are allowed, so the file may be laid out as other ini files are.
        if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[')
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            vErrors.push_back(
                FormatText("line %d: no '=' in \"%.*s\"", nLine, static_cast<int>(line.size()), line.data()));
            continue;
        }
        const std::string_view name = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        const Key* pKey = nullptr;
        // The loop has no break, so the last match would win; the names in kKeys differ, so at
        // most one matches.
        for (const Key& key : kKeys)
            if (EqualsNoCase(name, key.name))
                pKey = &key;
        if (pKey == nullptr) {
            vErrors.push_back(
                FormatText("line %d: unknown key \"%.*s\"", nLine, static_cast<int>(name.size()), name.data()));
            continue;
        }
        if (pKey->pfValue == nullptr && pKey->pnValue == nullptr) {
            // Any text is taken as the folder, including an empty one, which makes JournalPath
            // fall back to its default folders.
            m_strJournalFolder = value;
            continue;
        }
        const bool bWhole = pKey->pnValue != nullptr;
        double d = 0.0;
        if (!ReadNumber(value, pKey->dMin, pKey->dMax, bWhole, d)) {
            vErrors.push_back(FormatText("line %d: \"%.*s\" needs %s from %g to %g, not \"%.*s\"; the value stays",
                nLine, static_cast<int>(pKey->name.size()), pKey->name.data(), bWhole ? "a whole number" : "a number",
                pKey->dMin, pKey->dMax, static_cast<int>(value.size()), value.data()));
            continue;
        }
        if (bWhole)
            this->*pKey->pnValue = static_cast<std::int32_t>(d);
        else
            this->*pKey->pfValue = static_cast<float>(d * pKey->dScale);
    }
}

void CAlarmSettings::ReadFile(const std::string& strPath, std::vector<std::string>& vErrors)
{
    // The deleter closes the file on every return path.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(strPath.c_str(), "rb"), &std::fclose);
    if (!file) {
        // A missing file is not an error: the settings keep their values.
        if (errno != ENOENT)
            vErrors.push_back(FormatText("%s: %s", strPath.c_str(), ErrorText(errno).c_str()));
        return;
    }
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0)
        text.append(buffer, n);
    // After a read error, none of the text is applied, even the part that was read.
    if (std::ferror(file.get()) != 0) {
        vErrors.push_back(FormatText("%s: %s", strPath.c_str(), ErrorText(errno).c_str()));
        return;
    }
    Read(text, vErrors);
}

std::string CAlarmSettings::PathBeside(const std::string& strConfigPath)
{
    // A path without a slash gives the bare name, which is relative to the working folder;
    // "/etc/x.conf" gives "/etc/PyrolanAlarms.ini".
    const std::size_t slash = strConfigPath.rfind('/');
    if (slash == std::string::npos)
        return "PyrolanAlarms.ini";
    return strConfigPath.substr(0, slash + 1) + "PyrolanAlarms.ini";
}
