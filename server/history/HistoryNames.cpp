// Folder and file names of the history: scanf-style reading, printf-style writing, UTF-16 order.
#include "HistoryNames.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Space plus '\t' through '\r', the white space isspace knows in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One %d (width 0: unlimited) as scanf reads it: white space, sign, digits; the width counts sign and
// digits. Out-of-range values saturate.
bool ScanInt(std::string_view text, std::size_t& pos, std::size_t width, std::int32_t& out)
{
    // Leading white space is skipped and does not count toward the width, as in scanf.
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    // The width includes the sign: with width 2, "-5" reads -5, and "123" reads 12, leaving pos on
    // '3'.
    const std::size_t end = width == 0 ? text.size() : std::min(text.size(), pos + width);
    std::size_t i = pos;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A sign with no digit after it, or no digit at all, fails without moving pos.
    if (i >= end || !IsDigit(text[i]))
        return false;
    std::int64_t value = 0;
    while (i < end && IsDigit(text[i])) {
        // Once value passes the int32 maximum, later digits are consumed but not added, so it
        // stays within int64. It is then clamped: "99999999999" reads 2147483647, and
        // "-3000000000" reads the minimum.
        if (value <= std::numeric_limits<std::int32_t>::max())
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        value = std::numeric_limits<std::int32_t>::min();
    out = static_cast<std::int32_t>(value);
    pos = i;
    return true;
}

bool ScanLiteral(std::string_view text, std::size_t& pos, std::string_view literal)
{
    if (text.substr(pos, literal.size()) != literal)
        return false;
    pos += literal.size();
    return true;
}

// "%02d" and "%d" of printf.
void AppendInt(std::string& out, std::int32_t value, bool bTwoDigits)
{
    // Only 0–9 are padded; -5 prints "-5", as %02d prints it.
    if (bTwoDigits && value >= 0 && value < 10)
        out.push_back('0');
    char buffer[16];
    // 16 bytes cover any int32, which needs at most 11 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must lie in 1–12; HistoryImageTime checks that before calling.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Decodes one UTF-8 sequence at pos into a key that orders code points as their UTF-16 code units do:
// supplementary characters (surrogate pairs) sort between U+D7FF and U+E000. Undecodable bytes count
// as U+FFFD.
std::uint32_t NextWideKey(std::string_view text, std::size_t& pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::uint32_t cp = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
        cp = lead;
    } else {
        std::size_t need = 0;
        std::uint32_t value = 0;
        std::uint32_t minimum = 0;
        // The lead byte sets how many continuation bytes follow and the smallest code point that
        // length may encode, so overlong forms such as C0 80 are refused.
        if ((lead & 0xE0) == 0xC0) {
            need = 1;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            need = 2;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            need = 3;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        // A stray continuation byte or a lead above F7 leaves need at 0, so that byte alone counts
        // as U+FFFD.
        bool ok = need > 0;
        for (std::size_t k = 1; ok && k <= need; ++k) {
            // For a truncated sequence, only the lead is consumed, and the next byte is decoded
            // afresh.
            if (pos + k >= text.size() || (byte(pos + k) & 0xC0) != 0x80)
                ok = false;
            else
                value = (value << 6) | (byte(pos + k) & 0x3F);
        }
        if (ok && value >= minimum && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
            cp = value;
            length = need + 1;
        }
    }
    pos += length;
    // Lifting U+E000–U+FFFF past 0x10FFFF mirrors UTF-16 order: U+10000 (lead unit 0xD800) sorts
    // before U+E000. An undecodable byte, counted as U+FFFD, is lifted as well.
    if (cp >= 0xE000 && cp <= 0xFFFF)
        return cp + 0x110000;
    return cp;
}

} // namespace

std::string FormatMonthFolder(int nYear, int nMonth)
{
    std::string out;
    // For example, (2024, 5) gives "2024_05"; the year is not padded.
    AppendInt(out, nYear, false);
    out.push_back('_');
    AppendInt(out, nMonth, true);
    return out;
}

std::string FormatImageFileName(const HistoryFileName& name)
{
    std::string out;
    out.reserve(48);
    out.append("Plane");
    // Plane 3, day 7, 09:05:00, lowest -15, highest 230 gives
    // "Plane03_d07___hms09_05_00__t-15_230" followed by the extension.
    AppendInt(out, name.nPlane, true);
    out.append("_d");
    AppendInt(out, name.nDay, true);
    out.append("___hms");
    AppendInt(out, name.nHour, true);
    out.push_back('_');
    AppendInt(out, name.nMinute, true);
    out.push_back('_');
    AppendInt(out, name.nSecond, true);
    out.append("__t");
    AppendInt(out, name.nLowest, false);
    out.push_back('_');
    AppendInt(out, name.nHighest, false);
    out.append(kImageFileExtension);
    return out;
}

std::string PlaneFilePrefix(int nPlaneNumber)
{
    std::string out("Plane");
    // Plane 3 gives "Plane03_d" and plane 123 gives "Plane123_d".
    AppendInt(out, nPlaneNumber, true);
    out.append("_d");
    return out;
}

bool ParseMonthFolder(std::string_view name, HistoryFolderName& folder)
{
    std::size_t pos = 0;
    // The month is read with width 2; any text after it is not examined.
    return ScanInt(name, pos, 0, folder.nYear) && ScanLiteral(name, pos, "_") && ScanInt(name, pos, 2, folder.nMonth);
}

bool ParseImageFileName(std::string_view name, HistoryFileName& file)
{
    std::size_t pos = 0;
    // Two-digit widths mean "Plane123_d…" reads plane 12 and then fails on "_d". Nothing after
    // nHighest, the extension included, is checked.
    return ScanLiteral(name, pos, "Plane") && ScanInt(name, pos, 2, file.nPlane) && ScanLiteral(name, pos, "_d") &&
           ScanInt(name, pos, 2, file.nDay) && ScanLiteral(name, pos, "___hms") && ScanInt(name, pos, 2, file.nHour) &&
           ScanLiteral(name, pos, "_") && ScanInt(name, pos, 2, file.nMinute) && ScanLiteral(name, pos, "_") &&
           ScanInt(name, pos, 2, file.nSecond) && ScanLiteral(name, pos, "__t") && ScanInt(name, pos, 0, file.nLowest) &&
           ScanLiteral(name, pos, "_") && ScanInt(name, pos, 0, file.nHighest);
}

bool MatchesPlanePattern(std::string_view name, std::string_view prefix)
{
    // Only the prefix, the extension and the minimum length are tested; the text between them is
    // not.
    return name.size() >= prefix.size() + kImageFileExtension.size() && name.starts_with(prefix) &&
           name.ends_with(kImageFileExtension);
}

std::int32_t TemperatureTenths(double value)
{
    // Rounds to tenths by adding 0.499 and truncating toward zero: 2.36 gives 24, 2.34 gives 23,
    // and -2.36 gives -23. NaN gives 0, and infinities saturate.
    const double tenths = std::trunc(value * 10.0 + 0.499);
    if (std::isnan(tenths))
        return 0;
    if (tenths >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (tenths <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(tenths);
}

bool HistoryImageTime(const HistoryFolderName& folder, const HistoryFileName& file, FILETIME64& ft)
{
    // The year, month and day are range-checked first, so a date such as 30 February fails. The
    // short-circuit keeps DaysInMonth from seeing a bad month; hours, minutes and seconds are left
    // to LocalCalendarToFileTime.
    if (folder.nYear < 1601 || folder.nYear > 30827 || folder.nMonth < 1 || folder.nMonth > 12 || file.nDay < 1 ||
        file.nDay > DaysInMonth(folder.nYear, folder.nMonth))
        return false;
    CalendarTime local;
    local.nYear = folder.nYear;
    local.nMonth = folder.nMonth;
    local.nDay = file.nDay;
    local.nHour = file.nHour;
    local.nMinute = file.nMinute;
    local.nSecond = file.nSecond;
    return LocalCalendarToFileTime(local, ft);
}

int CompareNamesAsWide(std::string_view a, std::string_view b)
{
    std::size_t common = 0;
    const std::size_t shorter = std::min(a.size(), b.size());
    while (common < shorter && a[common] == b[common])
        ++common;
    // When one name is a prefix of the other, the shorter one sorts first.
    if (common == shorter)
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    const auto ua = static_cast<unsigned char>(a[common]);
    const auto ub = static_cast<unsigned char>(b[common]);
    // When both differing bytes are ASCII, byte order equals UTF-16 order.
    if (ua < 0x80 && ub < 0x80)
        return ua < ub ? -1 : 1;
    // Back to the start of the character that holds the first difference; the bytes before are equal.
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    // Steps back to a lead byte so both names decode from a character start. For example, "é" and
    // "ê" first differ at their second byte, so common moves back one.
    while (common > 0 && (continuation(a[common]) || continuation(b[common])))
        --common;
    std::size_t ia = common;
    std::size_t ib = common;
    while (ia < a.size() && ib < b.size()) {
        const std::uint32_t ka = NextWideKey(a, ia);
        const std::uint32_t kb = NextWideKey(b, ib);
        if (ka != kb)
            return ka < kb ? -1 : 1;
    }
    // Both names decoded equally up to here, so the one with characters left over sorts after.
    if (ia < a.size())
        return 1;
    if (ib < b.size())
        return -1;
    // Equal as text but not as bytes (undecodable bytes): the bytes decide, so the order stays strict.
    return a.compare(b) < 0 ? -1 : 1;
}
