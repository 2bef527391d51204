#include "CViewerSettings.h"

#include "CEncodedTextFile.h"
#include "NumberText.h"
#include "TextConvert.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string_view>
#include <unistd.h>

namespace {

// A real number read the way wcstod reads it, '.' as decimal point whatever the locale; no number
// gives 0.0. The number ends at the first character outside ASCII.
double ParseReal(std::u16string_view text)
{
    std::string narrow;
    for (std::size_t pos = 0; pos < text.size() && text[pos] < 0x80; ++pos)
        narrow.push_back(static_cast<char>(text[pos]));
    return ReadDouble(narrow);
}

enum eKey { eKeyAlarm4Top, eKeyAlarm4Other, eKeyExpandPercent, eKeyCrossPercent, eKeyFontName, eKeyFontSize };

// In the order a line is tried against them.
constexpr std::array<std::string_view, 6> kKeys = {
    "Alarm4Top", "Alarm4Other", "ExpandPercent", "CrossPercent", "FontName", "FontSize"};

} // namespace

void CViewerSettings::ApplyLine(std::u16string_view line)
{
    for (std::size_t key = 0; key < kKeys.size(); ++key) {
        if (!StartsWithNoCase(line, kKeys[key]))
            continue;
        const std::size_t equals = line.find(u'=');
        if (equals == std::u16string_view::npos)
            return;
        const std::u16string_view value = line.substr(equals + 1);
        switch (key) {
        case eKeyAlarm4Top: m_fAlarm4Top = static_cast<float>(ParseReal(value)); break;
        case eKeyAlarm4Other: m_fAlarm4Other = static_cast<float>(ParseReal(value)); break;
        case eKeyExpandPercent: m_fExpandFraction = static_cast<float>(ParseReal(value) * 0.01); break;
        case eKeyCrossPercent: m_fCrossFraction = static_cast<float>(ParseReal(value) * 0.01); break;
        case eKeyFontName:
            // A face the font system cannot hold would be cut to something nobody asked for.
            if (value.size() <= kMaxFontNameLength)
                m_strFontName = value;
            break;
        case eKeyFontSize: m_nFontSize = ParseLong(value); break;
        default: break;
        }
        return;
    }
}

bool CViewerSettings::Read(CEncodedTextFile& file)
{
    std::u16string line;
    while (file.ReadLine(line))
        ApplyLine(line);
    return true;
}

bool CViewerSettings::ReadFile(const std::string& strPath)
{
    CEncodedTextFile file;
    if (!file.OpenRead(strPath))
        return false;
    return Read(file);
}

std::string CViewerSettings::DefaultPath()
{
    if (const char* szPath = std::getenv("PYROLAN_VIEWER_INI"); szPath != nullptr && *szPath != '\0')
        return szPath;
    Dl_info info{};
    std::string strModule;
    if (::dladdr(reinterpret_cast<void*>(&ViewerSettings), &info) != 0 && info.dli_fname != nullptr)
        strModule = info.dli_fname;
    // Code linked into a program reports the name the program was started by, which may be relative;
    // a library loaded by a relative name is resolved against the current folder.
    if (strModule.empty() || strModule.front() != '/') {
        std::array<char, PATH_MAX> buffer{};
        if (strModule.empty() || strModule == program_invocation_name || strModule.find('/') == std::string::npos) {
            const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
            if (length > 0)
                strModule.assign(buffer.data(), static_cast<std::size_t>(length));
        } else if (::realpath(strModule.c_str(), buffer.data()) != nullptr) {
            strModule = buffer.data();
        }
    }
    const std::size_t slash = strModule.rfind('/');
    const std::string strFolder = slash == std::string::npos ? std::string(".") : strModule.substr(0, slash);
    return strFolder + "/PyrolanViewerTank2.ini";
}

const CViewerSettings& ViewerSettings()
{
    static const CViewerSettings settings = [] {
        CViewerSettings read;
        read.ReadFile(CViewerSettings::DefaultPath());
        return read;
    }();
    return settings;
}
