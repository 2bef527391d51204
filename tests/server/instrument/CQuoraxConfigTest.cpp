/*
 * Checks how CQuoraxConfig reads configuration lines and how CTermoSensor4Quorax::InitSensor reads
 * a whole file. HandleLine takes one line and its number at a time, matches keys by their
 * beginning without regard to case, and fills simple settings, the plane table and the channel
 * tables with their segments; index lines outside those tables are dropped with a log line quoting
 * the line number and text. After all lines, CompletePlanes and then SizeLines derive each plane's
 * points per line, cell count and image buffer from its widest segment. NormalisedPostPlay and
 * ParsedAddress turn the history folder text and the IP text into a path and an address. The
 * sensor cases read the same file as UTF-8, UTF-8 with a BOM and UTF-16 in both byte orders,
 * compare the start-up log, and check the answer for files that cannot be opened.
 */
#include "CQuoraxConfig.h"
#include "CTermoSensor4Quorax.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The file the configuration tool writes for two channels, with its comment lines.
const char* const kToolFile =
    "Dummy=0\nPostPlay=PostPlay\nDebug=0\nRestartDevice=1\nScanTimeout=300\nIP=127.0.0.1\nPort=31850\nCntChan=2\n"
    "// \nChan0=1_2\nSeg0_0=1_1_10.000000_35.000000_LtR\nSeg0_1=1_2_40.000000_165.000000_RtL\n"
    "// \nChan1=2_1\nSeg1_0=2_1_0.000000_237.500000_LtR\n"
    "// ---------- //\nCntPlane=2\nPlane0=2_DtU\nPlane1=1_UtD\n";

// Lines are numbered from 1, as the log messages quote them.
CQuoraxConfig ReadLines(std::initializer_list<const char16_t*> lines)
{
    CQuoraxConfig config;
    int number = 0;
    for (const char16_t* line : lines)
        config.HandleLine(line, ++number);
    return config;
}

TEST(AQuoraxConfig, ReadsSimpleKeysByTheirBeginningWithoutRegardToCase)
{
    const auto config = ReadLines({u"ip=127.0.0.13", u"IP 127.0.0.11", u"port = 31850", u"ScanTimeout=12x",
                                   u"PostPlay= Z:/PostPlay ", u"RestartDevice=7", u"Debug=0", u"Port=31850x"});
    // The line without '=' does not replace the address taken from the line before it.
    EXPECT_EQ(config.m_strIP, u"127.0.0.13");
    // Spaces around '=' are allowed, and trailing non-digits are dropped, so 31850x and 12x still
    // read as numbers.
    EXPECT_EQ(config.m_wPort, 31850);
    EXPECT_EQ(config.m_nScanTimeout, 12);
    // The folder value keeps its spaces here; NormalisedPostPlay trims them.
    EXPECT_EQ(config.m_strPostPlay, u" Z:/PostPlay ");
    // Any non-zero number counts as true.
    EXPECT_TRUE(config.m_bRestartDevice);
    EXPECT_FALSE(config.m_bDebug);
    // An empty value gives 0, and 65537 is kept modulo 65536, giving 1.
    EXPECT_EQ(ReadLines({u"Port="}).m_wPort, 0);
    EXPECT_EQ(ReadLines({u"Port=65537"}).m_wPort, 1);
    // "IPAddress" begins with "IP" and is read as that key.
    EXPECT_EQ(ReadLines({u"IPAddress=1.2.3.4"}).m_strIP, u"1.2.3.4");
    EXPECT_EQ(ReadLines({}).m_nScanTimeout, 300);
}

TEST(AQuoraxConfig, ReadsPlaneLinesWithTheirDirection)
{
    // A plane line gives the line count and then an optional direction, read without regard to
    // case. "utd" turns the plane upside down, while "DtU" or no direction leaves it upright. "x"
    // has no count, so entry 0 stays empty.
    const auto config = ReadLines({u"CntPlane=4", u"Plane3=5", u"Plane2=5_utd", u"Plane1=5_DtU", u"Plane0=x"});
    ASSERT_EQ(config.m_vPlanes.size(), 4U);
    EXPECT_FALSE(config.m_vPlanes[0]);
    EXPECT_FALSE(config.m_vPlanes[1]->m_bUpsideDown);
    EXPECT_TRUE(config.m_vPlanes[2]->m_bUpsideDown);
    EXPECT_FALSE(config.m_vPlanes[3]->m_bUpsideDown);
    EXPECT_EQ(config.m_vPlanes[3]->m_nLines, 5);
    EXPECT_EQ(config.m_vPlanes[3]->m_nDXmeter, 137);
    EXPECT_EQ(config.m_vPlanes[3]->m_nDYmeter, 24);
}

TEST(AQuoraxConfig, ReadsChannelStepsWithinTheirLimits)
{
    struct StepCase {
        const char16_t* line;
        float step;
    };
    // A channel line gives the channel, the segment count and an optional step. No step gives
    // 0.25, 20 is cut to 10, and 0.01 is raised to 0.1.
    for (const StepCase c : {StepCase{u"Chan0=7_4", 0.25f}, StepCase{u"Chan0=7_4_20", 10.0f},
                             StepCase{u"Chan0=7_4_0.01", 0.1f}, StepCase{u"Chan0=7_4_2.5", 2.5f}}) {
        const auto config = ReadLines({u"CntChan=1", c.line});
        EXPECT_EQ(config.m_vChannels[0].nChannel, 7);
        EXPECT_EQ(config.m_vChannels[0].fStep, c.step);
        EXPECT_EQ(config.m_vChannels[0].vSegments.size(), 4U);
    }
    // With no segment count, or with a key that has no index, the channel stays 0.
    EXPECT_EQ(ReadLines({u"CntChan=1", u"Chan0=7"}).m_vChannels[0].nChannel, 0);
    EXPECT_EQ(ReadLines({u"CntChan=1", u"Channel=7_4"}).m_vChannels[0].nChannel, 0);
}

TEST(AQuoraxConfig, ReadsSegmentsAndTheirDirection)
{
    // Segment fields are plane, line, start, end and an optional direction. "rtl" in any case
    // means right to left, and no direction means left to right.
    const auto config = ReadLines({u"CntChan=1", u"Chan0=7_3", u"Seg0_1=2_3_10.5_20.5", u"Seg0_2=2_4_1_2_rtl"});
    const CSegmentInfo& forward = config.m_vChannels[0].vSegments[1];
    EXPECT_EQ(forward.nPlane, 2);
    EXPECT_EQ(forward.nLine, 3);
    EXPECT_EQ(forward.dStart, 10.5);
    EXPECT_EQ(forward.dEnd, 20.5);
    EXPECT_FALSE(forward.bRightToLeft);
    EXPECT_TRUE(config.m_vChannels[0].vSegments[2].bRightToLeft);
    // A segment that no line set keeps plane -1.
    EXPECT_EQ(config.m_vChannels[0].vSegments[0].nPlane, -1);
}

TEST(AQuoraxConfig, IgnoresIndexLinesOutsideTheirTablesWithALogLine)
{
    LogCapture log;
    // Six lines are ignored. Plane0 and Seg0_0 come before their counts, Plane1 and Chan1 lie past
    // counts of one, Seg0_1 lies past the single segment from Chan0=1_1, and Seg-1_0 has a
    // negative index.
    const auto config = ReadLines({u"Plane0=3", u"Seg0_0=1_1_0_10", u"CntPlane=1", u"Plane1=3", u"CntChan=1",
                                   u"Chan1=1_1", u"Chan0=1_1", u"Seg0_1=1_1_0_10", u"Seg-1_0=1_1_0_10"});
    // A CntPlane line read later does not recover the earlier Plane0 line.
    EXPECT_FALSE(config.m_vPlanes[0]);
    EXPECT_EQ(config.m_vChannels[0].vSegments.size(), 1U);
    EXPECT_EQ(config.m_vChannels[0].vSegments[0].nPlane, -1);
    int ignored = 0;
    for (const auto& line : log.Messages())
        ignored += line.find("ignored") != std::string::npos;
    EXPECT_EQ(ignored, 6);
    EXPECT_TRUE(log.Contains("line 4 ignored (plane index outside CntPlane): 'Plane1=3'"));
}

TEST(AQuoraxConfig, NamesEachIgnoredIndexLineAsWritten)
{
    struct IgnoredCase {
        const char16_t* line;
        const char* message;
    };
    const IgnoredCase cases[] = {
        {u"Plane0=x", "line 4 ignored (too few fields for PlaneN=L_W): 'Plane0=x'"},
        {u"plane0", "line 4 ignored (too few fields for PlaneN=L_W): 'plane0'"},
        {u"chan0=7", "line 4 ignored (too few fields for ChanN=C_S_F): 'chan0=7'"},
        {u"Channel=7_4", "line 4 ignored (too few fields for ChanN=C_S_F): 'Channel=7_4'"},
        {u"Seg0_0=1_1_0", "line 4 ignored (too few fields for SegN_M=P_L_start_end_W): 'Seg0_0=1_1_0'"},
        {u"SEG0_0=1_1_a_10", "line 4 ignored (too few fields for SegN_M=P_L_start_end_W): 'SEG0_0=1_1_a_10'"},
        {u"seg0_9=1_1_0_10", "line 4 ignored (segment index outside the channel's segment count): 'seg0_9=1_1_0_10'"},
        {u"CHAN5=1_1", "line 4 ignored (channel index outside CntChan): 'CHAN5=1_1'"},
        {u"pLaNe5=1", "line 4 ignored (plane index outside CntPlane): 'pLaNe5=1'"},
    };
    for (const IgnoredCase& c : cases) {
        LogCapture log;
        const auto config = ReadLines({u"CntPlane=1", u"CntChan=1", u"Chan0=1_2", c.line});
        ASSERT_EQ(log.Messages().size(), 1U) << c.message;
        // The message carries the "InitSensor: " prefix and ends with a newline.
        EXPECT_EQ(log.Messages()[0], std::string("InitSensor: ") + c.message + "\n");
    }
}

TEST(AQuoraxConfig, LimitsCountsThatWouldExhaustMemory)
{
    LogCapture log;
    // Counts are capped. CntPlane is cut to 12 planes, so Plane12 falls outside. A plane's lines,
    // CntChan and a channel's segments are cut to the class limits.
    const auto config = ReadLines({u"CntPlane=99999", u"Plane11=2000000000", u"Plane12=1", u"CntChan=2000000000",
                                   u"Chan0=1_2000000000"});
    EXPECT_EQ(config.m_vPlanes.size(), 12U);
    EXPECT_EQ(config.m_vPlanes[11]->m_nLines, CQuoraxConfig::kMaxLinesPerPlane);
    EXPECT_EQ(config.m_vChannels.size(), static_cast<std::size_t>(CQuoraxConfig::kMaxChannels));
    EXPECT_EQ(config.m_vChannels[0].vSegments.size(), static_cast<std::size_t>(CQuoraxConfig::kMaxSegmentsPerChannel));
    EXPECT_TRUE(log.Contains("CntPlane=99999 limited to 12 planes"));
}

TEST(AQuoraxConfig, SizesLinesFromTheWidestSegmentOfEachPlane)
{
    struct WidthCase {
        const char16_t* segment;
        int points;
    };
    // Step 1.0: the sample count is end - start.
    for (const WidthCase c : {WidthCase{u"Seg0_0=1_1_0_50", 108}, WidthCase{u"Seg0_0=1_1_0_500", 548},
                              WidthCase{u"Seg0_0=1_1_0_950", 1000}, WidthCase{u"Seg0_0=1_1_50_0", 108},
                              WidthCase{u"Seg0_0=1_1_0_1e30", 1000}, WidthCase{u"Seg0_0=9_1_0_500", 108}}) {
        // With one plane of two lines and a step of 1, a 50-sample segment, a reversed 50-to-0
        // segment and a segment on plane 9, which is not configured, all give 108 points. 500
        // samples give 548, and 950 and 1e30 both give 1000.
        auto config = ReadLines({u"CntPlane=1", u"Plane0=2", u"CntChan=1", u"Chan0=1_1_1", c.segment});
        // Lines are sized only after the planes are completed.
        config.CompletePlanes();
        config.SizeLines();
        EXPECT_EQ(config.m_vPlanes[0]->m_nPointsPerLine, c.points) << std::string(c.segment, c.segment + 16);
        // The cell count and the image buffer are lines × points, here 2 × points.
        EXPECT_EQ(config.m_vPlanes[0]->m_nCells, 2 * c.points);
        EXPECT_EQ(config.m_vPlanes[0]->m_vImage.size(), static_cast<std::size_t>(2 * c.points));
    }
}

TEST(AQuoraxConfig, NormalisesTheHistoryFolderAndParsesTheAddress)
{
    CQuoraxConfig config;
    config.m_strPostPlay = u" Z:\\Data/PostPlay ";
    // Spaces are trimmed, backslashes become slashes, a relative folder is placed under the
    // configuration folder, and a trailing slash is added.
    EXPECT_EQ(config.NormalisedPostPlay("/etc/plant/"), "/etc/plant/Z:/Data/PostPlay/");
    config.m_strPostPlay = u"/var/lib/pyrolan/";
    // An absolute folder is kept as it stands, whether or not the configuration folder ends in a
    // slash.
    EXPECT_EQ(config.NormalisedPostPlay("/etc/plant"), "/var/lib/pyrolan/");
    config.m_strPostPlay = u"   ";
    // A blank folder gives an empty path.
    EXPECT_EQ(config.NormalisedPostPlay("/etc"), "");

    for (const char16_t* bad : {u"", u"host.example", u"1.2.3", u"1.2.3.256", u"255.255.255.255"}) {
        config.m_strIP = bad;
        EXPECT_EQ(config.ParsedAddress(), CQuoraxConfig::kNoAddress);
    }
    // Surrounding spaces are trimmed, and the address comes back in network byte order.
    config.m_strIP = u" 127.0.0.1 ";
    EXPECT_EQ(config.ParsedAddress(), htonl(0x7F000001U));
}

// Writes the byte-order mark first, then each ASCII character as two bytes in the chosen order,
// with each newline written as CR LF.
std::string Utf16(const std::string& ascii, bool bigEndian)
{
    std::string bytes = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char c : ascii) {
        if (c == '\n')
            bytes += bigEndian ? std::string("\0\r\0\n", 4) : std::string("\r\0\n\0", 4);
        else
            bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

// Parameter 0 is plain UTF-8, 1 is UTF-8 with a BOM, 2 is UTF-16 little-endian and 3 is UTF-16
// big-endian.
class ASensorConfigFile : public ::testing::TestWithParam<int> {};

TEST_P(ASensorConfigFile, ReadsTheToolsFileTheSameInEveryEncoding)
{
    TempDir dir;
    // The tool's file and one line outside its tables, whose message must follow "InitSensor #2".
    const std::string text = std::string(kToolFile) + "Plane7=1\n";
    std::string bytes;
    switch (GetParam()) {
    case 0: bytes = text; break;
    case 1: bytes = std::string("\xEF\xBB\xBF") + text; break;
    case 2: bytes = Utf16(text, false); break;
    default: bytes = Utf16(text, true); break;
    }
    const std::string path = dir.Write("PyrolanServer.ini", bytes);
    LogCapture log;
    CTermoSensor4Quorax sensor(path);
    ASSERT_EQ(sensor.InitSensor(), S_OK);
    // Plane0=2_DtU gives 2 lines, and Plane1=1_UtD gives 1.
    EXPECT_EQ(sensor.GetTankCount(), 1);
    EXPECT_EQ(sensor.GetPlaneCount(0), 2);
    EXPECT_EQ(sensor.GetLineCount(0, 0), 2);
    EXPECT_EQ(sensor.GetLineCount(0, 1), 1);
    // Widest segment of plane 1: (165 - 40) / 0.25 = 500 samples; of plane 2: 950 samples.
    EXPECT_EQ(sensor.GetPointsPerLine(0, 0), 548);
    EXPECT_EQ(sensor.GetPointsPerLine(0, 1), 1000);
    ASSERT_EQ(sensor.GetChannels().size(), 2U);
    // Chan0=1_2 names no step, so it takes 0.25.
    EXPECT_EQ(sensor.GetChannels()[0].fStep, 0.25f);
    EXPECT_TRUE(sensor.GetChannels()[0].vSegments[1].bRightToLeft);
    // The relative PostPlay is placed under the folder of the configuration file.
    EXPECT_EQ(sensor.GetPostPlay(), dir.Path() + "/PostPlay/");
    EXPECT_EQ(sensor.GetMainLoopArgs().dwAddress, htonl(0x7F000001U));
    EXPECT_EQ(sensor.GetMainLoopArgs().wPort, 31850);
    EXPECT_TRUE(sensor.GetMainLoopArgs().bRestartDevice);
    EXPECT_EQ(sensor.GetMainLoopArgs().nScanTimeout, 300);
    // The main loop started by InitSensor logs on its own thread; only the start-up lines are compared.
    std::vector<std::string> messages;
    for (const auto& message : log.Messages())
        if (message.starts_with("InitSensor"))
            messages.push_back(message);
    // The start-up lines run from #1 to #9, and the ignored Plane7 line is logged between #2 and
    // #3.
    ASSERT_GE(messages.size(), 6U);
    EXPECT_EQ(messages[0], "InitSensor #1\n");
    EXPECT_EQ(messages[1], "InitSensor #2\n");
    EXPECT_EQ(messages[2], "InitSensor: line 20 ignored (plane index outside CntPlane): 'Plane7=1'\n");
    EXPECT_EQ(messages[3], "InitSensor #3\n");
    EXPECT_EQ(messages.back(), "InitSensor #9\n");
    EXPECT_TRUE(log.Contains("InitSensor #5  PostPlay='" + dir.Path() + "/PostPlay/'\n"));
    // Ends the main loop that InitSensor started.
    sensor.Stop();
}

INSTANTIATE_TEST_SUITE_P(Encodings, ASensorConfigFile, ::testing::Values(0, 1, 2, 3));

TEST(AQuoraxSensor, AsksForTheSimulatedSensorOnANonZeroDummyLine)
{
    TempDir dir;
    // Dummy=1 comes first and the tool's own Dummy=0 follows, yet InitSensor still answers 1.
    CTermoSensor4Quorax dummy(dir.Write("a.ini", std::string("Dummy=1\n") + kToolFile));
    EXPECT_EQ(dummy.InitSensor(), 1);
    CTermoSensor4Quorax real(dir.Write("b.ini", std::string("Dummy=0\n") + kToolFile));
    EXPECT_EQ(real.InitSensor(), S_OK);
    real.Stop();
}

TEST(AQuoraxSensor, AnswersAndLogsFileNotFoundWithoutPlanesForAFileItCannotOpen)
{
    TempDir dir;
    const std::string fifo = dir.File("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO without writer would block an ordinary open; a directory would read as an empty file.
    const std::pair<std::string, const char*> cases[] = {
        {"/nonexistent/PyrolanServer.ini", "No such file or directory"},
        {dir.Path(), "Is a directory"},
        {fifo, "Invalid argument"},
        {"/dev/null", "Invalid argument"},
    };
    // Each failure is logged with the system's error text, while InitSensor answers
    // HRESULT_FILE_NOT_FOUND for all four.
    for (const auto& [path, error] : cases) {
        LogCapture log;
        CTermoSensor4Quorax sensor(path);
        EXPECT_EQ(sensor.InitSensor(), HRESULT_FILE_NOT_FOUND) << path;
        // Even then, the sensor reports one tank with no planes.
        EXPECT_EQ(sensor.GetTankCount(), 1);
        EXPECT_EQ(sensor.GetPlaneCount(0), 0);
        EXPECT_TRUE(log.Contains("InitSensor: can't read the configuration file '" + path + "': " + error +
                                 " (0x80070002) !!!\n"))
            << path;
        sensor.Stop();
    }
}

TEST(AQuoraxConfig, TakesAScanTimeoutThatIsNotPositiveAsTheDefault)
{
    for (const char16_t* line : {u"ScanTimeout=0", u"ScanTimeout=-5"}) {
        LogCapture log;
        EXPECT_EQ(ReadLines({u"Port=1", line}).m_nScanTimeout, 300);
        EXPECT_TRUE(log.Contains("InitSensor: line 2: ScanTimeout="));
        EXPECT_TRUE(log.Contains(" is not positive, taken as 300\n"));
    }
    LogCapture log;
    // A positive value is kept and logs nothing.
    EXPECT_EQ(ReadLines({u"ScanTimeout=1"}).m_nScanTimeout, 1);
    EXPECT_FALSE(log.Contains("ScanTimeout"));
}

TEST(AQuoraxSensor, KeepsAPlaneEntryWithoutPlaneLineAsAPlaneWithoutLines)
{
    TempDir dir;
    CTermoSensor4Quorax sensor(dir.Write("c.ini", "CntPlane=3\nPlane2=4\n"));
    ASSERT_EQ(sensor.InitSensor(), S_OK);
    EXPECT_EQ(sensor.GetPlaneCount(0), 3);
    // Planes 0 and 1 exist without lines, since only Plane2 is given.
    EXPECT_EQ(sensor.GetLineCount(0, 0), 0);
    EXPECT_EQ(sensor.GetLineCount(0, 2), 4);
    float mn = 0, mx = 0, avg = 0;
    std::int32_t a = 0, b = 0, empty = 0;
    // For a plane without lines, the minimum reads -300 and empty reads 65535.
    sensor.GetPlaneTemperature(0, 1, mn, a, mx, b, avg, empty);
    EXPECT_EQ(mn, -300.0f);
    EXPECT_EQ(empty, 65535);
    sensor.Stop();
}

} // namespace
