// Plants of the instrument simulator and the server configuration that matches them.
#include "CInstrumentSimulator.h"

#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

void AppendFormatted(std::string& strOut, const char* pszFormat, auto... args)
{
    strOut += FormatText(pszFormat, args...);
}

// The line's words: blank-separated, up to a '#'.
std::vector<std::string_view> Words(std::string_view line)
{
    // Everything from the first '#' is dropped. With no '#', find returns npos and the whole line
    // stays.
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    // Words are split on space, tab and CR. For example, "channel  3\t200 # x" gives {"channel",
    // "3", "200"}. The views point into line, so they are valid only while the caller's text
    // lives.
    while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos)
            break;
        // For the last word find_first_of returns npos, and min clamps it to the line end.
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    return words;
}

// from_chars takes a leading '-' but no '+' and no blanks, and the whole word must be used. A
// value too large for int reports result_out_of_range and fails.
bool ParseInt(std::string_view word, int nMin, int nMax, int& nValue)
{
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), nValue);
    return error == std::errc() && end == word.data() + word.size() && nValue >= nMin && nValue <= nMax;
}

bool ParseReal(std::string_view word, double& dValue)
{
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), dValue);
    // from_chars accepts "inf" and "nan", so isfinite is what rejects them.
    return error == std::errc() && end == word.data() + word.size() && std::isfinite(dValue);
}

// The problem with one line of a plant description; empty when the line is good.
std::string PlantLineError(const std::vector<std::string_view>& words, SimPlant& plant)
{
    // words must not be empty; FromText skips blank lines before calling. Keys are case-sensitive.
    // Values are written straight into plant, and FromText throws away its working plant on any
    // error.
    const std::string_view key = words[0];
    if (key == "step") {
        if (words.size() != 2)
            return "step takes one number";
        // A repeated step line is allowed, and the last one wins.
        if (!ParseReal(words[1], plant.dStep) || !(plant.dStep > 0.0))
            return "the step must be a number above 0";
        return {};
    }
    if (key == "channel") {
        // The channel is pushed only after both numbers pass, so a bad line adds nothing.
        // Duplicate channel numbers are not checked.
        SimChannel channel;
        if (words.size() != 3)
            return "channel takes a channel number and a trace length";
        if (!ParseInt(words[1], 0, std::numeric_limits<int>::max(), channel.nChannel))
            return "the channel number must be a whole number of 0 or more";
        if (!ParseInt(words[2], 1, SimPlant::kMaxTraceLength, channel.nTraceLength))
            return "the trace length must be a whole number from 1 to 1000000";
        plant.vChannels.push_back(std::move(channel));
        return {};
    }
    if (key == "segment") {
        SimSegment segment;
        if (words.size() != 5)
            return "segment takes a group, an ID, a start and an end";
        // A segment belongs to the nearest channel line above it.
        if (plant.vChannels.empty())
            return "a segment needs a channel line above it";
        if (!ParseInt(words[1], 0, SimPlant::kMaxGroup, segment.nGroup))
            return "the group must be a whole number from 0 to 12";
        if (!ParseInt(words[2], 0, SimPlant::kMaxId, segment.nId))
            return "the ID must be a whole number from 0 to 1000";
        // START is not required to be before END. ConfigText later drops any segment that is not
        // longer than 0.001.
        if (!ParseReal(words[3], segment.dStart) || !ParseReal(words[4], segment.dEnd))
            return "start and end must be numbers";
        plant.vChannels.back().vSegments.push_back(segment);
        return {};
    }
    return "unknown item (step, channel or segment expected)";
}

} // namespace

// Lines are counted from 1, blank and comment lines included, so the number in an error matches
// the file. Parsing goes into a local plant, so plant changes only on success.
bool SimPlant::FromText(std::string_view text, SimPlant& plant, std::string& strError)
{
    SimPlant read;
    int nLine = 0;
    while (!text.empty()) {
        // A last line with no LF runs to the end of the text, and the min on the next step keeps
        // the prefix removal within range.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++nLine;
        const std::vector<std::string_view> words = Words(line);
        if (words.empty())
            continue;
        const std::string strProblem = PlantLineError(words, read);
        if (!strProblem.empty()) {
            strError = "line " + std::to_string(nLine) + ": " + strProblem + ": '" + std::string(line) + "'";
            return false;
        }
    }
    if (read.vChannels.empty()) {
        strError = "no channel line";
        return false;
    }
    plant = std::move(read);
    return true;
}

// Four channels, numbered 1 to 4, each with a trace length of 2400 and twelve segments. The group
// is c*3+p+1, so the groups run 1 to 12 across the channels, and the IDs run 1 to 4 within each
// group.
SimPlant SimPlant::Demo()
{
    constexpr int kChannels = 4;
    constexpr int kPlanesPerChannel = 3;
    constexpr int kLinesPerPlane = 4;
    SimPlant plant;
    plant.dStep = 0.25;
    for (int c = 0; c < kChannels; ++c) {
        SimChannel channel;
        channel.nChannel = c + 1;
        channel.nTraceLength = 2400;
        int k = 0;
        for (int p = 0; p < kPlanesPerChannel; ++p) {
            for (int l = 0; l < kLinesPerPlane; ++l, ++k) {
                // Each segment is 40 long and starts 42 after the one before it. For example, k =
                // 11 spans 467 to 507.
                const double dStart = 5.0 + 42.0 * k;
                channel.vSegments.push_back({c * kPlanesPerChannel + p + 1, l + 1, dStart, dStart + 40.0});
            }
        }
        plant.vChannels.push_back(std::move(channel));
    }
    return plant;
}

SimPlant SimPlant::Small()
{
    SimPlant plant;
    plant.dStep = 0.25;
    // The initializers are in the order {channel, segments, trace length}, and each segment is
    // {group, ID, start, end}. Group 1 ends up with IDs 1 to 3 and group 2 with IDs 1 to 2.
    plant.vChannels.push_back({1, {{1, 1, 0.0, 10.0}, {1, 2, 10.0, 20.0}, {2, 1, 20.0, 30.0}}, 200});
    plant.vChannels.push_back({2, {{1, 3, 5.0, 15.0}, {2, 2, 15.0, 25.0}}, 200});
    return plant;
}

std::string SimPlant::ConfigText(const std::string& strIp, int nPort, const std::string& strPostPlay) const
{
    // The segments the configuration tool keeps and in the order it keeps them: questions 1..100 only,
    // valid ones inserted before the first kept segment that does not start earlier.
    std::vector<std::vector<SimSegment>> vKept;
    int nPlanes = 0;
    for (const SimChannel& channel : vChannels) {
        std::vector<SimSegment> vSorted;
        // Only each channel's first 100 segments are considered; the rest never reach the output.
        const std::size_t nAsked = std::min<std::size_t>(channel.vSegments.size(), 100);
        for (std::size_t i = 0; i < nAsked; ++i) {
            const SimSegment& seg = channel.vSegments[i];
            // Skips segments with a length of 0.001 or less, which includes reversed ones, and
            // segments with a group or ID of 0, which marks one not in use.
            if (!(seg.dEnd - seg.dStart > 0.001) || seg.nGroup < 1 || seg.nId < 1)
                continue;
            const auto it = std::find_if(vSorted.begin(), vSorted.end(),
                                         [&](const SimSegment& s) { return s.dStart >= seg.dStart; });
            // A new segment goes in front of equal starts, so ties come out newest first. For
            // example, starts 10a, 0, 10b end as [0, 10b, 10a].
            vSorted.insert(it, seg);
            // nPlanes is the highest group kept, not the number of distinct groups. A group in
            // between with no kept segments still gets a Plane line, with 0 lines.
            nPlanes = std::max(nPlanes, seg.nGroup);
        }
        vKept.push_back(std::move(vSorted));
    }
    // Entry g-1 holds the highest ID kept in group g. For Small, that gives 3 for group 1 and 2
    // for group 2.
    std::vector<int> vPlaneLines(static_cast<std::size_t>(nPlanes), 0);
    for (const auto& vSegs : vKept)
        for (const SimSegment& seg : vSegs)
            vPlaneLines[static_cast<std::size_t>(seg.nGroup - 1)] =
                std::max(vPlaneLines[static_cast<std::size_t>(seg.nGroup - 1)], seg.nId);

    std::string strOut = "Dummy=0\nPostPlay=" + strPostPlay + "\nDebug=0\nRestartDevice=1\nScanTimeout=300\n";
    strOut += "IP=" + strIp + "\n";
    AppendFormatted(strOut, "Port=%d\n", nPort);
    AppendFormatted(strOut, "CntChan=%d\n", static_cast<int>(vChannels.size()));
    for (std::size_t c = 0; c < vChannels.size(); ++c) {
        strOut += "// \n";
        const int nSegs = static_cast<int>(vKept[c].size());
        // Only an exact step of 0.25 leaves the step off. Otherwise %g appends it, so a step of
        // 0.5 gives "Chan0=1_3_0.5", while Demo gives "Chan0=1_12".
        if (dStep == 0.25)
            AppendFormatted(strOut, "Chan%d=%d_%d\n", static_cast<int>(c), vChannels[c].nChannel, nSegs);
        else
            AppendFormatted(strOut, "Chan%d=%d_%d_%g\n", static_cast<int>(c), vChannels[c].nChannel, nSegs, dStep);
        for (int s = 0; s < nSegs; ++s) {
            const SimSegment& seg = vKept[c][static_cast<std::size_t>(s)];
            // Positions pass through float, so the text shows single-precision rounding. For
            // example, 0.1 is written as "0.100000". Direction alternates by position in the
            // sorted list: even positions are LtR and odd ones RtL.
            AppendFormatted(strOut, "Seg%d_%d=%d_%d_%f_%f_%s\n", static_cast<int>(c), s, seg.nGroup, seg.nId,
                            static_cast<double>(static_cast<float>(seg.dStart)),
                            static_cast<double>(static_cast<float>(seg.dEnd)), s % 2 == 0 ? "LtR" : "RtL");
        }
    }
    strOut += "// ---------- //\n";
    AppendFormatted(strOut, "CntPlane=%d\n", nPlanes);
    // Plane p describes group p+1. Even indices are DtU and odd ones UtD.
    for (int p = 0; p < nPlanes; ++p)
        AppendFormatted(strOut, "Plane%d=%d_%s\n", p, vPlaneLines[static_cast<std::size_t>(p)],
                        p % 2 == 0 ? "DtU" : "UtD");
    return strOut;
}
