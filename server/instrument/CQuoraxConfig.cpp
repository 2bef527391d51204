// Reading of the instrument sensor's configuration file.
#include "CQuoraxConfig.h"

#include "CEncodedTextFile.h"
#include "ConfigPattern.h"
#include "DebugPrint.h"
#include "PlantTypes.h"
#include "TextConvert.h"

#include <algorithm>
#include <arpa/inet.h>
#include <optional>

namespace {

// Longest piece of an ignored line quoted in its log line.
constexpr std::size_t kQuotedLineLimit = 200;

std::string Quote(std::u16string_view line)
{
    return WideToNarrow(line.substr(0, kQuotedLineLimit));
}

void LogIgnored(int nLineNumber, const char* szReason, std::u16string_view line)
{
    DebugPrint("InitSensor: line %d ignored (%s): '%s'\n", nLineNumber, szReason, Quote(line).c_str());
}

// The value of a simple key: the text after the first '=' behind the key, when the line begins with
// the key, is longer than it and holds such a '='.
std::optional<std::u16string_view> SimpleValue(std::u16string_view line, std::string_view key)
{
    // The length test rejects a bare key with nothing after it, and the key may be in any case.
    // Only a prefix is compared, so "Port" also matches "PortX=5". The order of tests in
    // HandleLine decides which key claims a line.
    if (line.size() <= key.size() || !StartsWithNoCase(line, key))
        return std::nullopt;
    const std::size_t equals = line.find(u'=', key.size());
    if (equals == std::u16string_view::npos)
        return std::nullopt;
    // The value keeps everything after '=', spaces included. ParsedAddress and NormalisedPostPlay
    // trim it, and the numeric keys hand it to ParseLong as it is.
    return line.substr(equals + 1);
}

// Accepts the space and the control characters from tab through carriage return, that is tab, line
// feed, vertical tab, form feed and carriage return.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

} // namespace

CQuoraxConfig::eReadResult CQuoraxConfig::Read(const std::string& strPath)
{
    // Every open failure is reported as eReadNotFound, whatever its cause.
    CEncodedTextFile file;
    if (!file.OpenRead(strPath))
        return eReadNotFound;
    return Read(file);
}

// Line numbers count from 1 and appear only in log lines. Reading stops at the first Dummy line
// with a non-zero value, leaving later lines unread and the tables as far as they were filled.
CQuoraxConfig::eReadResult CQuoraxConfig::Read(CEncodedTextFile& file)
{
    std::u16string line;
    int lineNumber = 0;
    while (file.ReadLine(line)) {
        ++lineNumber;
        if (HandleLine(line, lineNumber))
            return eReadDummy;
    }
    return eReadOk;
}

bool CQuoraxConfig::HandleLine(const std::u16string& strLine, int nLineNumber)
{
    const std::u16string_view line(strLine);
    // Keys are tested in a fixed order, and the first match handles the line. A line matching no
    // key is dropped without a log line. Dummy=0 lets reading go on.
    if (auto value = SimpleValue(line, "Dummy"))
        return ParseLong(*value) != 0;
    if (auto value = SimpleValue(line, "IP")) {
        m_strIP.assign(*value);
        return false;
    }
    if (auto value = SimpleValue(line, "Port")) {
        // The value is cast to 32 bits and masked, so only its low 16 bits remain: 70000 becomes
        // 4464 and -1 becomes 65535.
        m_wPort = static_cast<std::uint16_t>(static_cast<std::uint32_t>(ParseLong(*value)) & 0xFFFFU);
        return false;
    }
    // A count line must come before the Plane, Chan or Seg lines it bounds, because their indices
    // are checked against the current table size. A record before its count is dropped, and a
    // later count line resizes the table, keeping the entries below the new size.
    if (auto value = SimpleValue(line, "CntPlane")) {
        SetPlaneCount(ParseLong(*value), nLineNumber);
        return false;
    }
    // Plane lines are matched by prefix alone. HandlePlane parses what follows the five key
    // characters.
    if (StartsWithNoCase(line, "Plane")) {
        HandlePlane(line, nLineNumber);
        return false;
    }
    if (auto value = SimpleValue(line, "CntChan")) {
        SetChannelCount(ParseLong(*value), nLineNumber);
        return false;
    }
    if (StartsWithNoCase(line, "Chan")) {
        HandleChan(line, nLineNumber);
        return false;
    }
    if (StartsWithNoCase(line, "Seg")) {
        HandleSeg(line, nLineNumber);
        return false;
    }
    if (auto value = SimpleValue(line, "ScanTimeout")) {
        m_nScanTimeout = ParseLong(*value);
        // Lines older than no time at all would be blanked at every poll.
        if (m_nScanTimeout <= 0) {
            DebugPrint("InitSensor: line %d: ScanTimeout=%d is not positive, taken as %d\n", nLineNumber,
                       m_nScanTimeout, kDefaultScanTimeout);
            m_nScanTimeout = kDefaultScanTimeout;
        }
        return false;
    }
    if (auto value = SimpleValue(line, "PostPlay")) {
        m_strPostPlay.assign(*value);
        return false;
    }
    if (auto value = SimpleValue(line, "RestartDevice")) {
        m_bRestartDevice = ParseLong(*value) != 0;
        return false;
    }
    if (auto value = SimpleValue(line, "Debug")) {
        m_bDebug = ParseLong(*value) != 0;
        return false;
    }
    return false;
}

void CQuoraxConfig::SetPlaneCount(std::int32_t nCount, int nLineNumber)
{
    // The count is clamped to 0..kMaxPlanes, so CntPlane=-3 gives 0. Growing adds null entries,
    // which CompletePlanes fills after reading.
    if (nCount < 0) {
        DebugPrint("InitSensor: line %d: CntPlane=%d is negative, taken as 0\n", nLineNumber, nCount);
        nCount = 0;
    } else if (nCount > kMaxPlanes) {
        DebugPrint("InitSensor: line %d: CntPlane=%d limited to %d planes\n", nLineNumber, nCount, kMaxPlanes);
        nCount = kMaxPlanes;
    }
    m_vPlanes.resize(static_cast<std::size_t>(nCount));
}

// Channel records get the same clamping, to 0..kMaxChannels. New records are default-constructed,
// and shrinking drops the records above the new count.
void CQuoraxConfig::SetChannelCount(std::int32_t nCount, int nLineNumber)
{
    if (nCount < 0) {
        DebugPrint("InitSensor: line %d: CntChan=%d is negative, taken as 0\n", nLineNumber, nCount);
        nCount = 0;
    } else if (nCount > kMaxChannels) {
        DebugPrint("InitSensor: line %d: CntChan=%d limited to %d channels\n", nLineNumber, nCount, kMaxChannels);
        nCount = kMaxChannels;
    }
    m_vChannels.resize(static_cast<std::size_t>(nCount));
}

void CQuoraxConfig::HandlePlane(std::u16string_view line, int nLineNumber)
{
    // Skips "Plane" in whatever case it was written: "Plane2=40_UtD" leaves "2=40_UtD", which
    // gives index 2, 40 lines and the word UtD.
    const std::u16string_view strRest = line.substr(5);
    std::int32_t index = 0;
    std::int32_t lines = 0;
    std::u16string word;
    const ConfigPatternField fields[] = {&index, &lines, &word};
    const int read = ScanConfigPattern(strRest, "%d=%d_%s", fields);
    // The index and the line count must both parse; the orientation word is optional.
    if (read < 2) {
        LogIgnored(nLineNumber, "too few fields for PlaneN=L_W", line);
        return;
    }
    // Plane line indices are 0-based into the table sized by CntPlane: with CntPlane=3, Plane0 to
    // Plane2 are accepted.
    if (index < 0 || index >= static_cast<std::int32_t>(m_vPlanes.size())) {
        LogIgnored(nLineNumber, "plane index outside CntPlane", line);
        return;
    }
    if (lines < 0) {
        LogIgnored(nLineNumber, "negative line count", line);
        return;
    }
    if (lines > kMaxLinesPerPlane) {
        DebugPrint("InitSensor: line %d: plane %d has %d lines, limited to %d\n", nLineNumber, index, lines,
                   kMaxLinesPerPlane);
        lines = kMaxLinesPerPlane;
    }
    // Only the word UtD, in any case, marks the plane upside down. Any other word, or none, leaves
    // it upright.
    const bool upsideDown = read >= 3 && EqualsNoCase(word, "UtD");
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    CPlaneInfo::NominalExtents(index, dx, dy);
    // A repeated Plane line for the same index replaces the earlier plane. Points per line start
    // at kMaxPointsPerLine until SizeLines narrows them.
    m_vPlanes[static_cast<std::size_t>(index)] =
        std::make_shared<CPlaneInfo>(dx, dy, lines, kMaxPointsPerLine, upsideDown);
}

void CQuoraxConfig::HandleChan(std::u16string_view line, int nLineNumber)
{
    // Skips "Chan": "Chan0=5_12_0.5" gives record 0, instrument channel 5, 12 segments and step
    // 0.5.
    const std::u16string_view strRest = line.substr(4);
    std::int32_t index = 0;
    std::int32_t channel = 0;
    std::int32_t segments = 0;
    float step = 0.25f;
    const ConfigPatternField fields[] = {&index, &channel, &segments, &step};
    const int read = ScanConfigPattern(strRest, "%d=%d_%d_%f", fields);
    if (read < 3) {
        LogIgnored(nLineNumber, "too few fields for ChanN=C_S_F", line);
        return;
    }
    if (index < 0 || index >= static_cast<std::int32_t>(m_vChannels.size())) {
        LogIgnored(nLineNumber, "channel index outside CntChan", line);
        return;
    }
    if (segments < 0) {
        LogIgnored(nLineNumber, "negative segment count", line);
        return;
    }
    if (segments > kMaxSegmentsPerChannel) {
        DebugPrint("InitSensor: line %d: channel record %d has %d segments, limited to %d\n", nLineNumber, index,
                   segments, kMaxSegmentsPerChannel);
        segments = kMaxSegmentsPerChannel;
    }
    // A missing step is 0.25. A given step is clamped to 0.1..10, so 0.05 becomes 0.1 and 20
    // becomes 10.
    if (read == 3)
        step = 0.25f;
    else
        step = std::clamp(step, 0.1f, 10.0f);
    CChannelInfo& record = m_vChannels[static_cast<std::size_t>(index)];
    record.nChannel = channel;
    record.fStep = step;
    // All segments of the record are replaced with defaults. Seg lines for a record must therefore
    // follow its Chan line, and a second Chan line for the same index wipes segments already set.
    record.vSegments.assign(static_cast<std::size_t>(segments), CSegmentInfo{});
}

void CQuoraxConfig::HandleSeg(std::u16string_view line, int nLineNumber)
{
    const std::u16string_view strRest = line.substr(3);
    std::int32_t index = 0;
    std::int32_t segment = 0;
    std::int32_t plane = 0;
    std::int32_t lineNumber = 0;
    float start = 0.0f;
    float end = 0.0f;
    std::u16string word;
    const ConfigPatternField fields[] = {&index, &segment, &plane, &lineNumber, &start, &end, &word};
    const int read = ScanConfigPattern(strRest, "%d_%d=%d_%d_%f_%f_%s", fields);
    if (read < 6) {
        LogIgnored(nLineNumber, "too few fields for SegN_M=P_L_start_end_W", line);
        return;
    }
    if (index < 0 || index >= static_cast<std::int32_t>(m_vChannels.size())) {
        LogIgnored(nLineNumber, "channel record index outside CntChan", line);
        return;
    }
    CChannelInfo& record = m_vChannels[static_cast<std::size_t>(index)];
    // The segment index must fall below the segment count that the record's Chan line gave.
    if (segment < 0 || segment >= static_cast<std::int32_t>(record.vSegments.size())) {
        LogIgnored(nLineNumber, "segment index outside the channel's segment count", line);
        return;
    }
    CSegmentInfo& info = record.vSegments[static_cast<std::size_t>(segment)];
    // Plane and line are stored unchecked. The plane here is 1-based, because SizeLines and
    // DistributeTrace compare it with a plane entry's index plus 1. DistributeTrace skips lines
    // below 1.
    info.nPlane = plane;
    info.nLine = lineNumber;
    info.dStart = start;
    info.dEnd = end;
    // Only the word RtL, in any case, reverses the segment's direction.
    info.bRightToLeft = read >= 7 && EqualsNoCase(word, "RtL");
}

// Must run before SizeLines, which calls Resize on every plane entry and so needs none of them
// null.
void CQuoraxConfig::CompletePlanes()
{
    for (std::size_t i = 0; i < m_vPlanes.size(); ++i) {
        if (m_vPlanes[i])
            continue;
        DebugPrint("InitSensor: plane entry %d has no Plane line, it is kept without lines\n", static_cast<int>(i));
        std::int32_t dx = 0;
        std::int32_t dy = 0;
        CPlaneInfo::NominalExtents(static_cast<int>(i), dx, dy);
        m_vPlanes[i] = std::make_shared<CPlaneInfo>(dx, dy, 0, kMaxPointsPerLine, false);
    }
}

void CQuoraxConfig::SizeLines()
{
    // Every plane starts from a width of 100 points, so a plane with no segment still gets one.
    std::vector<std::int64_t> widest(m_vPlanes.size(), 100);
    for (const CChannelInfo& channel : m_vChannels) {
        for (const CSegmentInfo& segment : channel.vSegments) {
            // Counts the samples a segment spans at its channel's step, rounded: 10.0 to 20.5 at
            // step 0.5 gives 21 + 0.499, which truncates to 21. Segments whose plane lies outside
            // 1..plane count are not counted.
            const std::int32_t n = TruncateToInt32((segment.dEnd - segment.dStart) / channel.fStep + 0.499);
            if (segment.nPlane >= 1 && segment.nPlane <= static_cast<std::int32_t>(m_vPlanes.size())) {
                std::int64_t& maximum = widest[static_cast<std::size_t>(segment.nPlane - 1)];
                maximum = std::max<std::int64_t>(maximum, n);
            }
        }
    }
    for (std::size_t j = 0; j < m_vPlanes.size(); ++j) {
        const std::int64_t m = widest[j];
        // Adds a tenth, rounds down to a multiple of 4, then caps at kMaxPointsPerLine. A widest
        // of 100 gives 110, then 108; a widest of 950 gives 1045, then 1044, then 1000.
        std::int64_t w = m + m / 10;
        w -= w % 4;
        m_vPlanes[j]->Resize(static_cast<std::int32_t>(std::min<std::int64_t>(w, kMaxPointsPerLine)));
    }
}

std::string CQuoraxConfig::NormalisedPostPlay(const std::string& strConfigFolder) const
{
    std::u16string_view text(m_strPostPlay);
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return {};
    std::string folder = WideToNarrow(text);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (folder.back() != '/')
        folder.push_back('/');
    if (folder.front() != '/' && !strConfigFolder.empty()) {
        std::string base = strConfigFolder;
        if (base.back() != '/')
            base.push_back('/');
        folder = base + folder;
    }
    return folder;
}

std::uint32_t CQuoraxConfig::ParsedAddress() const
{
    std::u16string_view text(m_strIP);
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    const std::string narrow = WideToNarrow(text);
    in_addr address{};
    // inet_pton with AF_INET accepts only dotted IPv4 text, so a host name also yields kNoAddress.
    // The returned s_addr is in network byte order.
    if (narrow.empty() || inet_pton(AF_INET, narrow.c_str(), &address) != 1)
        return kNoAddress;
    return address.s_addr;
}
