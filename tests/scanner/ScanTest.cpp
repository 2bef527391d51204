/*
 * Drives CScanner against a CInstrumentSimulator on the loopback address, with a recording view in
 * place of the scan dialog. The AScan fixture starts the simulator and allocates the scanner's
 * buffers; RunScan presses Scan and calls OnScanTimer back to back until the view's timer stops. A
 * scan asks whether the measurement sequence runs, reads the channel list, then reads each
 * channel's segments; a failure ends in one "ERROR on step a/b/c #code!" message, a blank status
 * and a closed connection. The file from Save is compared with the simulator's ConfigText, and
 * RunHeadlessScan does the same on streams with an exit code.
 */
#include "BacklogFullListener.h"
#include "CInstrumentSimulator.h"
#include "CScanner.h"
#include "ConfigurationWriter.h"
#include "HeadlessScan.h"
#include "TempDir.h"
#include "TimeSource.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace {

// Records what the scan shows; a message box can run a nested tick as the dialog's event loop would.
class CRecordingView : public IScanView {
public:
    void SetStatusText(const std::string& strText) override { m_vStatus.push_back(strText); }
    // Besides recording, runs two ticks of the nested scanner from inside the box, as a modal
    // dialog's event loop would, and notes whether the scan timer was still marked busy at that
    // moment.
    void ShowMessage(const std::string& strText, eScanMessage eIcon) override
    {
        m_vMessages.push_back(strText);
        m_vIcons.push_back(eIcon);
        if (m_pNested != nullptr) {
            m_bBusyInBox = IsScanTimerBusy();
            m_pNested->OnScanTimer();
            m_pNested->OnScanTimer();
        }
    }
    void StartScanTimer() override { m_bTimer = true; }
    void StopScanTimer() override { m_bTimer = false; }
    void EnableAllControls() override { m_bEnabled = true; }
    // Each connect wait counts up first, so the first wait is 1 and the default 0 never matches; a
    // match returns true, and the scan then gives up connecting.
    bool ConnectWaiting() override { return ++m_nConnectWaits == m_nCancelAtWait; }

    std::vector<std::string> m_vStatus;
    std::vector<std::string> m_vMessages;
    std::vector<eScanMessage> m_vIcons;
    bool m_bTimer = false;
    bool m_bEnabled = false;
    CScanner* m_pNested = nullptr;
    bool m_bBusyInBox = false;
    int m_nConnectWaits = 0;
    int m_nCancelAtWait = 0;  // 0: never cancels
};

class AScan : public ::testing::Test {
protected:
    // Takes the plant by value so a derived fixture can pass its own; the small plant is the
    // default.
    explicit AScan(SimPlant plant = SimPlant::Small()) : m_sim(std::move(plant)) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start());
        // Buffers must be allocated before any scan; a failed start ends the test before its body
        // runs.
        ASSERT_TRUE(m_scanner.AllocateBuffers());
    }

    // Presses Scan and runs the timer until it stops; the ticks follow each other without the period.
    bool RunScan()
    {
        // Scan returns false when it cannot connect, and no timer is started then.
        if (!m_scanner.Scan(u"127.0.0.1", m_sim.Port()))
            return false;
        // At most 10000 ticks, so a scan that never stops its timer ends the loop and RunScan
        // returns false.
        for (int nTicks = 0; m_view.m_bTimer && nTicks < 10000; ++nTicks)
            m_scanner.OnScanTimer();
        return !m_view.m_bTimer;
    }

    // at() throws for a channel index the table does not have.
    std::vector<ScanSegment> Segments(std::size_t nChannel) const { return m_scanner.Channels().at(nChannel).vSegments; }

    CInstrumentSimulator m_sim;
    CRecordingView m_view;
    // Declared after m_view so that the view it references is already built; members are
    // constructed in declaration order.
    CScanner m_scanner{m_view};
};

TEST_F(AScan, FindsThePlantsSegmentsAndWritesTheFileTheInstrumentDescribes)
{
    ASSERT_TRUE(RunScan());
    EXPECT_TRUE(m_view.m_vMessages.empty());
    EXPECT_TRUE(m_view.m_bEnabled);
    EXPECT_FALSE(m_scanner.IsConnected());
    // The small plant yields 5 valid segments over its two channels.
    EXPECT_EQ(m_scanner.ValidSegments(), 5);
    // All 10 receive buffers are back, free or holding an answer, once the scan has ended.
    EXPECT_EQ(m_scanner.Link().Buffers().FreeCount() + m_scanner.Link().Buffers().ReceivedCount(), 10U);

    const auto& status = m_view.m_vStatus;
    ASSERT_GE(status.size(), 4U);
    EXPECT_EQ(status[2], "Obtain chanel list");  // after the two texts of the StopScan that starts a scan
    // Counters start at 1: channel 1 of 2, segment 1 of 100, before any segment has been found.
    EXPECT_EQ(status[3], "Scan channel 1 [1/2]  segment 1/100\r\nDetected 0 valid segments");
    EXPECT_NE(std::find(status.begin(), status.end(), "Scan channel 2 [2/2]  segment 100/100\r\nDetected 5 valid segments"),
              status.end());
    EXPECT_EQ(status.back(), "Scan finished successfully\r\nDetected 5 valid segments");

    TempDir dir;
    const std::string path = dir.File("PyrolanServer.ini");
    std::string strError;
    ASSERT_TRUE(m_scanner.Save(path, strError)) << strError;
    // The saved file matches the text the simulator derives from its plant, address and port.
    EXPECT_EQ(ReadWholeFile(path), m_sim.Plant().ConfigText("127.0.0.1", m_sim.Port(), "PostPlay"));
}

TEST_F(AScan, ReadsAnswersEndedByAZeroByte)
{
    // Each answer ends in a single zero byte instead of the usual ending.
    m_sim.SetAnswerEnding(std::string(1, '\0'));
    ASSERT_TRUE(RunScan());
    EXPECT_TRUE(m_view.m_vMessages.empty());
    EXPECT_EQ(m_scanner.ValidSegments(), 5);
}

struct SequenceCase {
    const char* name;
    const char* answer;
    std::vector<std::int32_t> channels;  // empty: the scan fails with code 6
    friend void PrintTo(const SequenceCase& value, std::ostream* os) { *os << value.name; }
};

class ASequenceAnswer : public AScan, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ASequenceAnswer, GivesTheChannelTableInTheListedOrder)
{
    m_sim.SetChannelListAnswer(GetParam().answer);
    RunScan();
    std::vector<std::int32_t> channels;
    for (const auto& channel : m_scanner.Channels())
        channels.push_back(channel.nChannel);
    EXPECT_EQ(channels, GetParam().channels);
    // An answer that yields no channel fails the first step with code 6.
    if (GetParam().channels.empty())
        EXPECT_EQ(m_view.m_vMessages, std::vector<std::string>{"ERROR on step 1/0/0 #6!"});
    else
        EXPECT_TRUE(m_view.m_vMessages.empty());
}

// Commas and semicolons both separate items; an empty item is skipped and a repeated channel is
// kept; -1 and 0 are dropped, while a leading blank is allowed and the 1 of 1x is read; 0 alone or
// letters alone leave no channel.
INSTANTIATE_TEST_SUITE_P(
    Separators, ASequenceAnswer,
    ::testing::Values(SequenceCase{"CommaThenSemicolon", "1,2;3", {1, 2, 3}}, SequenceCase{"TwoCommas", "2,,2", {2, 2}},
                      SequenceCase{"MixedRunsAndBlanks", ";; 3 ,;-1,0, 1x", {3, 1}}, SequenceCase{"ZeroOnly", "0", {}},
                      SequenceCase{"LettersOnly", "abc", {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AScan, StopsAtOnceWhenTheMeasurementSequenceIsNotRunning)
{
    // Channel 0's sequence is marked as not running, so the first question fails with code 3.
    m_sim.SetSequenceState(0, true);
    RunScan();
    EXPECT_EQ(m_view.m_vMessages, std::vector<std::string>{"ERROR on step 1/0/0 #3!"});
    EXPECT_EQ(m_view.m_vIcons, std::vector<eScanMessage>{eScanMessage_Warning});
    // The controls are not enabled again after this failure, and the status is cleared to a single
    // blank.
    EXPECT_FALSE(m_view.m_bEnabled);
    EXPECT_FALSE(m_scanner.IsConnected());
    EXPECT_EQ(m_view.m_vStatus.back(), " ");
}

TEST_F(AScan, ShowsOneErrorBoxWhateverTicksFallWhileItIsOpen)
{
    m_sim.SetSequenceState(0, true);
    // Ticks now run from inside the error box.
    m_view.m_pNested = &m_scanner;
    RunScan();
    // The box opens while the failing tick still counts as busy, so the nested ticks return at
    // once: one message, and the sequence question is the only command sent.
    EXPECT_TRUE(m_view.m_bBusyInBox);
    // The busy mark is cleared once the outer tick returns.
    EXPECT_FALSE(IsScanTimerBusy());
    EXPECT_EQ(m_view.m_vMessages, std::vector<std::string>{"ERROR on step 1/0/0 #3!"});
    EXPECT_EQ(m_sim.ReceivedCommands(), std::vector<std::string>{":MEAS:SEQ:STAT?\n"});
}

class AScanOfAnOddPlant : public AScan {
protected:
    static SimPlant Plant()
    {
        // Each segment is group, ID, start and end; only three of these ten are kept.
        const double inf = std::numeric_limits<double>::infinity();
        SimPlant plant;
        plant.vChannels.push_back({4,
                                   {{1, 1, 10.0, 20.0},
                                    {0, 1, 0.0, 5.0},       // no group
                                    {1, 0, 0.0, 5.0},       // no ID
                                    {1, 2, 30.0, 30.0005},  // not longer than 0.001
                                    {2, 1, 10.0, 15.0},     // same start as the first: placed before it
                                    {1, 3, 5.0, 8.0},
                                    {13, 1, 40.0, 50.0},    // beyond the twelve planes
                                    {1, 1001, 40.0, 50.0},  // beyond the server's lines per plane
                                    {1, 4, 0.0, inf},       // no position the file can carry
                                    {2, 2, 1e39, 2e39}},
                                   200});
        return plant;
    }
    AScanOfAnOddPlant() : AScan(Plant()) {}
};

TEST_F(AScanOfAnOddPlant, KeepsValidSegmentsByStartAndPlacesALaterEqualStartFirst)
{
    ASSERT_TRUE(RunScan());
    // Sorted by start: 1/3 at 5, then 2/1 and 1/1, both at 10, with 2/1, listed later, placed
    // first; every other segment, including the one between 1e39 and 2e39, is dropped.
    const auto vSegments = Segments(0);
    ASSERT_EQ(vSegments.size(), 3U);
    EXPECT_EQ(vSegments[0].nGroup, 1);
    EXPECT_EQ(vSegments[0].nId, 3);
    EXPECT_EQ(vSegments[1].nGroup, 2);
    EXPECT_EQ(vSegments[1].nId, 1);
    EXPECT_EQ(vSegments[2].nGroup, 1);
    EXPECT_EQ(vSegments[2].nId, 1);
    EXPECT_EQ(m_scanner.ValidSegments(), 3);
}

struct SilenceCase {
    const char* question;
    int code;
    friend void PrintTo(const SilenceCase& value, std::ostream* os) { *os << value.question; }
};

class AnInstrumentThatFallsSilent : public AScan, public ::testing::WithParamInterface<SilenceCase> {
protected:
    // FindAnswer's second passes in a tenth of it; the answers that do come are still prompt.
    ScopedTimeSource m_time{std::make_shared<ScaledTimeSource>(10.0)};
};

TEST_P(AnInstrumentThatFallsSilent, FailsTheStepWithTheCodeOfTheUnansweredQuestion)
{
    // Segment 6 of sensor 1 never answers this one question; the 5 in step 3/0/5 is that segment
    // counted from 0.
    m_sim.InjectFault(eSimFault_NoAnswer, std::string(":CONF:CALC:SENS1:SEGM6:") + GetParam().question, -1);
    RunScan();
    // Each question has its own code: 12, 14, 16 and 18 for group, ID, start and end.
    EXPECT_EQ(m_view.m_vMessages, std::vector<std::string>{"ERROR on step 3/0/5 #" + std::to_string(GetParam().code) + "!"});
    EXPECT_EQ(m_view.m_vStatus.back(), " ");
    EXPECT_FALSE(m_scanner.IsConnected());
}

// Names each instance by its code.
INSTANTIATE_TEST_SUITE_P(Questions, AnInstrumentThatFallsSilent,
                         ::testing::Values(SilenceCase{"GROU?", 12}, SilenceCase{"ID?", 14}, SilenceCase{"START?", 16},
                                           SilenceCase{"END?", 18}),
                         [](const auto& testInfo) { return std::to_string(testInfo.param.code); });

class AScanOfAClosingInstrument : public AScan {
protected:
    ScopedTimeSource m_time{std::make_shared<ScaledTimeSource>(10.0)};
};

TEST_F(AScanOfAClosingInstrument, FailsAtTheQuestionThatFindsNoAnswerAndEndsItsReceiveThread)
{
    // The simulator closes the connection on segment 3's group question, which then fails like an
    // unanswered one, with code 12 at step 3/0/2.
    m_sim.InjectFault(eSimFault_Close, ":CONF:CALC:SENS1:SEGM3:GROU?");
    RunScan();
    EXPECT_EQ(m_view.m_vMessages, std::vector<std::string>{"ERROR on step 3/0/2 #12!"});
    EXPECT_FALSE(m_scanner.IsConnected());
    // All 10 buffers are accounted for after the connection closed in the middle of the scan.
    EXPECT_EQ(m_scanner.Link().Buffers().FreeCount() + m_scanner.Link().Buffers().ReceivedCount(), 10U);
}

TEST_F(AScan, ThatCannotConnectKeepsTheEarlierTableButSavesTheNewAddressAndPort)
{
    ASSERT_TRUE(RunScan());
    const std::uint16_t wClosedPort = m_sim.Port();
    // The port is closed now, so the next connect is refused.
    m_sim.Stop();

    EXPECT_FALSE(m_scanner.Scan(u"127.0.0.1", wClosedPort));
    EXPECT_FALSE(m_scanner.Scan(u"localhost", 31850));
    ASSERT_EQ(m_view.m_vMessages.size(), 2U);
    // 111 is the connection-refused error number on Linux.
    EXPECT_EQ(m_view.m_vMessages[0], "Can't connect socket, ERROR = 111.");
    EXPECT_EQ(m_view.m_vMessages[1].rfind("Can't connect socket, ERROR = ", 0), 0U);  // names are not resolved
    EXPECT_FALSE(m_view.m_bTimer);
    EXPECT_EQ(m_view.m_vStatus.back(), " ");
    // The failed scans leave the earlier scan's table in place.
    EXPECT_EQ(m_scanner.ValidSegments(), 5);

    TempDir dir;
    std::string strError;
    ASSERT_TRUE(m_scanner.Save(dir.File("f.ini"), strError));
    const std::string text = ReadWholeFile(dir.File("f.ini"));
    // Save still writes the address and port of the last attempt, localhost and 31850, together
    // with the earlier table's two channels.
    EXPECT_NE(text.find("IP=localhost\nPort=31850\nCntChan=2\n"), std::string::npos);
    EXPECT_NE(text.find("CntPlane=2\n"), std::string::npos);
}

TEST_F(AScan, GivesUpConnectingWhenItsWindowCancelsAndShowsNoMessage)
{
    // A listener whose backlog is full, so a connect to it neither completes nor is refused.
    BacklogFullListener silent;
    ASSERT_TRUE(silent.IsFull());
    // The view cancels on its fifth connect wait.
    m_view.m_nCancelAtWait = 5;
    EXPECT_FALSE(m_scanner.Scan(u"127.0.0.1", silent.Port()));
    EXPECT_EQ(m_view.m_nConnectWaits, 5);
    EXPECT_EQ(m_view.m_vMessages, std::vector<std::string>{});
    EXPECT_FALSE(m_view.m_bTimer);
    EXPECT_FALSE(m_scanner.IsConnected());
}

class AHeadlessScan : public ::testing::Test {
protected:
    // The 10 ms timer between steps passes ten times faster.
    ScopedTimeSource m_time{std::make_shared<ScaledTimeSource>(10.0)};
    CInstrumentSimulator m_sim{SimPlant::Small()};
    TempDir m_dir;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(AHeadlessScan, PrintsTheStatusTextsAndWritesTheFile)
{
    ASSERT_TRUE(m_sim.Start());
    const std::string path = m_dir.File("PyrolanServer.ini");
    // Exit code 0 and nothing on the error stream; the status texts end their lines with \n where
    // the view gets \r\n.
    EXPECT_EQ(RunHeadlessScan("127.0.0.1:" + std::to_string(m_sim.Port()), path, m_out, m_err), 0);
    EXPECT_EQ(m_err.str(), "");
    EXPECT_NE(m_out.str().find("Obtain chanel list\nScan channel 1 [1/2]  segment 1/100\nDetected 0 valid segments\n"),
              std::string::npos);
    const std::string strEnd = "Scan finished successfully\nDetected 5 valid segments\n";
    EXPECT_EQ(m_out.str().substr(m_out.str().size() - strEnd.size()), strEnd);
    // The same file that the dialog's scan writes.
    EXPECT_EQ(ReadWholeFile(path), m_sim.Plant().ConfigText("127.0.0.1", m_sim.Port(), "PostPlay"));
}

TEST_F(AHeadlessScan, EndsWithTheDialogsMessageAndExitCodeOneOnFailures)
{
    ASSERT_TRUE(m_sim.Start());
    const std::string strTarget = "127.0.0.1:" + std::to_string(m_sim.Port());
    // A file in a missing folder fails with exit code 1 and the file error text for ENOENT.
    EXPECT_EQ(RunHeadlessScan(strTarget, m_dir.File("no/folder/f.ini"), m_out, m_err), 1);
    EXPECT_EQ(m_err.str(), FileErrorText(m_dir.File("no/folder/f.ini"), ENOENT, true) + "\n");

    m_err.str("");
    m_sim.SetSequenceState(0, true);
    EXPECT_EQ(RunHeadlessScan(strTarget, m_dir.File("f.ini"), m_out, m_err), 1);
    // A stopped sequence prints the same step error that the dialog shows.
    EXPECT_EQ(m_err.str(), "ERROR on step 1/0/0 #3!\n");

    m_err.str("");
    const std::uint16_t wClosedPort = m_sim.Port();
    m_sim.Stop();
    EXPECT_EQ(RunHeadlessScan("127.0.0.1:" + std::to_string(wClosedPort), m_dir.File("f.ini"), m_out, m_err), 1);
    // A refused connect prints its message and leaves no file behind.
    EXPECT_EQ(m_err.str(), "Can't connect socket, ERROR = 111.\n");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("f.ini")));

    // A target without a port returns 2.
    EXPECT_EQ(RunHeadlessScan("127.0.0.1", m_dir.File("f.ini"), m_out, m_err), 2);
}


} // namespace
