/*
 * Runs a CQuoraxTestAccess sensor against CInstrumentSimulator over loopback and checks what it
 * decodes, logs and keeps through faults, reconnections and stops. The fixture starts the
 * simulator with the Ramp generator, then StartSensor writes an ini file into a temp dir, builds
 * the sensor and calls InitSensor. The clock is scaled by ScopedTimeSource, so the sensor's pauses
 * and time-outs shrink. Tests poll with WaitUntil and read the captured log, the status snapshot,
 * plane line statistics and the buffer pool counts. AllBuffersKept checks that no buffer was lost
 * along the way.
 */
#include "BacklogFullListener.h"
#include "CInstrumentSimulator.h"
#include "LogCapture.h"
#include "QuoraxTestAccess.h"
#include "SignalInterrupter.h"
#include "TempDir.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Time runs ten times faster: a 10 s poll takes 1 s, a one-second time-out 100 ms.
constexpr double kTimeScale = 10.0;

// Samples 0.1 degree apart from 20 + the trace index: segment 0..10 of trace 1 holds 21.0 .. 24.9.
std::vector<float> Ramp(int, int nIndex)
{
    // The first parameter is ignored; only the trace index shifts the ramp.
    std::vector<float> v(200);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 20.0f + static_cast<float>(nIndex) + 0.1f * static_cast<float>(i);
    return v;
}

// A sensor whose first trace distribution fails as an allocation can.
class CSensorFailingOnce : public CQuoraxTestAccess {
public:
    using CQuoraxTestAccess::CQuoraxTestAccess;

protected:
    void DistributeTrace(const float* pValues, std::int32_t nCount, std::int32_t nChannel, double dStep) override
    {
        // exchange(false) lets exactly one call throw; every later call, from any thread, reaches
        // the base class.
        if (m_bFail.exchange(false))
            throw std::bad_alloc();
        CQuoraxTestAccess::DistributeTrace(pValues, nCount, nChannel, dStep);
    }

private:
    std::atomic<bool> m_bFail{true};
};

// Milliseconds since midnight of a log line's time prefix "HH:MM:SS.mmm: ".
int PrefixMilliseconds(const std::string& line)
{
    // Reads fields at offsets 0, 3, 6 and 9 of "HH:MM:SS.mmm". For example, "09:05:07.042" gives
    // ((9*60+5)*60+7)*1000+42 = 32707042.
    return ((std::stoi(line.substr(0, 2)) * 60 + std::stoi(line.substr(3, 2))) * 60 + std::stoi(line.substr(6, 2))) *
               1000 +
           std::stoi(line.substr(9, 3));
}

class AQuoraxSensorOnTheSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.SetTraceGenerator(Ramp);
        ASSERT_TRUE(sim.Start());
    }
    void TearDown() override
    {
        // sensor is null when StartSensor failed before creating it or when a test already reset
        // it. In the null case, only the simulator is stopped.
        if (sensor)
            sensor->Stop();
        sim.Stop();
    }

    void StartSensor(const std::string& strAddress, bool bRestartDevice = false, const std::string& strExtra = {},
                     int nPort = -1)
    {
        // A negative nPort means the simulator's own port; a test passes another port to aim at a
        // listener that never answers. strExtra goes in before the channel and plane keys, so each
        // of its entries must end with a line feed.
        const std::string text = "IP=" + strAddress + "\nPort=" + std::to_string(nPort < 0 ? sim.Port() : nPort) +
                                 "\nRestartDevice=" + (bRestartDevice ? "1" : "0") + "\n" + strExtra +
                                 "CntChan=1\nChan0=1_2\nSeg0_0=1_1_0_10\nSeg0_1=1_2_10_20_RtL\nCntPlane=1\nPlane0=2\n";
        const std::string path = dir.Write("PyrolanServer.ini", text);
        // The class is chosen here, so bFailFirstTrace has to be set before StartSensor is called.
        if (bFailFirstTrace)
            sensor = std::make_unique<CSensorFailingOnce>(path);
        else
            sensor = std::make_unique<CQuoraxTestAccess>(path);
        ASSERT_EQ(sensor->InitSensor(), S_OK);
    }
    void StartSensor() { StartSensor("127.0.0.1"); }

    CLineStat LineStat(int nLine)
    {
        CLineStat stat;
        sensor->GetLineTemperature(0, 0, nLine, stat.fMin, stat.fMax, stat.fAvg);
        return stat;
    }
    // A line counts as valid only when its minimum is above -299; the expiry and malformed-block
    // tests expect invalid lines to read below that.
    bool LineValid(int nLine) { return LineStat(nLine).fMin > -299.0f; }
    // Counts log lines, not occurrences: a line holding the text twice counts once.
    int Count(const std::string& text) const
    {
        const auto lines = log.Lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    // True when some message, without its time prefix, is exactly the text.
    bool HasMessage(const std::string& text) const
    {
        const auto messages = log.Messages();
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    // The READ loop holds one buffer while it waits in its receive; all others are in the lists.
    bool AllBuffersKept() { return sensor->Buffers().FreeCount() + sensor->Buffers().ReceivedCount() == 9; }

    // Declared first, so it is built before, and destroyed after, every other member. The
    // simulator and sensor therefore live entirely under the scaled clock.
    ScopedTimeSource scoped{std::make_shared<ScaledTimeSource>(kTimeScale)};
    LogCapture log;
    TempDir dir;
    CInstrumentSimulator sim{SimPlant::Small()};
    // Declared after the simulator and temp dir, so it is destroyed before them.
    std::unique_ptr<CQuoraxTestAccess> sensor;
    bool bFailFirstTrace = false;
};

TEST_F(AQuoraxSensorOnTheSimulator, LaysTheTraceOntoThePlaneLines)
{
    // With Debug=1, the log carries the min=..., max=... statistics line checked below.
    StartSensor("127.0.0.1", false, "Debug=1\n");
    ASSERT_TRUE(WaitUntil([&] { return LineValid(0) && LineValid(1); }));
    // Trace 1 carries 21.0 + 0.1 i; line 1 is samples 0..39, line 2 samples 40..79.
    const CLineStat first = LineStat(0);
    EXPECT_FLOAT_EQ(first.fMin, 21.0f);
    EXPECT_FLOAT_EQ(first.fMax, 24.9f);
    // The mean of 21.0, 21.1 ... 24.9 is 22.95. The tolerance leaves room for float rounding in
    // the average.
    EXPECT_NEAR(first.fAvg, 22.95f, 0.1f);
    const CLineStat second = LineStat(1);
    EXPECT_FLOAT_EQ(second.fMin, 25.0f);
    EXPECT_FLOAT_EQ(second.fMax, 28.9f);
    EXPECT_TRUE(sensor->IsAcquiring());
    EXPECT_TRUE(sensor->IsDirty(0));
    const CSensorStatus::Snapshot status = sensor->Status().GetSnapshot();
    EXPECT_TRUE(status.bConnected);
    EXPECT_GE(status.nTracesDecoded, 1U);
    EXPECT_GE(status.dSecondsSinceTrace, 0.0);
    EXPECT_EQ(status.nMalformedBlocks, 0U);
    EXPECT_EQ(status.nConnections, 1U);
    EXPECT_GE(sensor->Status().GetPlaneAge(0), 0.0);
    // The log writes its numbers with a decimal point whatever the locale.
    EXPECT_TRUE(log.Contains("min=21.000, max=24.900, diff=3.900"));
    EXPECT_TRUE(WaitUntil([&] { return AllBuffersKept(); }));
    // Traces alternate between the plant's two channels; trace 3 is channel 1's next one.
    sim.AdvanceTrace();
    sim.AdvanceTrace();
    // Ramp's first sample for trace 3 is 20 + 3 = 23.0.
    EXPECT_TRUE(WaitUntil([&] { return LineStat(0).fMin == 23.0f; }));
    // The loops' own texts carry no line end.
    EXPECT_TRUE(HasMessage("+++ start READ loop +++"));
    EXPECT_TRUE(HasMessage("+++ start SAVE loop +++"));
}

TEST_F(AQuoraxSensorOnTheSimulator, SkipsMalformedBlocksAndKeepsAllItsBuffers)
{
    sim.InjectFault(eSimFault_BadFirstByte);
    sim.InjectFault(eSimFault_BadSecondByte);
    sim.InjectFault(eSimFault_SmallCount);
    sim.InjectFault(eSimFault_HugeCount);
    sim.SetTraceIntervalMs(10000);
    StartSensor();
    const char* const messages[] = {
        "ERROR: read_data() error - wrang data format, first symbol must be # !!!",
        "ERROR: read_data() error - wrang data format, second symbol must be digit !!!",
        "ERROR: read_data() error - wrang data number = 5 !!!",
        "ERROR: read_data() error - data number = 999999999 is above the limit of 1000000 values !!!",
    };
    for (const char* message : messages)
        EXPECT_TRUE(WaitUntil([&] { return log.Contains(message); }, 30s)) << message;
    EXPECT_FALSE(LineValid(0));
    // A plane age of -1.0 means the plane was never renewed.
    EXPECT_EQ(sensor->Status().GetPlaneAge(0), -1.0) << "a malformed block renews nothing";
    EXPECT_EQ(sensor->Status().GetSnapshot().nTracesDecoded, 0U);
    // After the four bad blocks, a good trace arrives over the same connection, so the connection
    // count stays at 1.
    EXPECT_TRUE(WaitUntil([&] { return LineValid(0); }, 30s));
    EXPECT_EQ(sim.ConnectionCount(), 1);
    EXPECT_EQ(sensor->Status().GetSnapshot().nMalformedBlocks, 4U);
    EXPECT_TRUE(WaitUntil([&] { return AllBuffersKept(); }));
}

TEST_F(AQuoraxSensorOnTheSimulator, ReconnectsAfterItsPauseWhenTheInstrumentClosesTheConnection)
{
    StartSensor();
    ASSERT_TRUE(WaitUntil([&] { return LineValid(0); }));
    sim.CloseConnections();
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("PyrolanServer::DeviceLoop ERROR on step 12.\n"); }, 30s));
    EXPECT_TRUE(WaitUntil([&] { return !sensor->Status().GetSnapshot().bConnected; }))
        << "during the pause before the next connection";
    EXPECT_TRUE(WaitUntil([&] { return sim.ConnectionCount() == 2 && sensor->IsAcquiring(); }, 30s));
    EXPECT_TRUE(sensor->Status().GetSnapshot().bConnected);
    EXPECT_EQ(sensor->Status().GetSnapshot().nConnections, 2U);
    EXPECT_TRUE(WaitUntil([&] { return AllBuffersKept(); }));
    // The next connection comes only after the 10 s pause that follows the end of the first.
    const auto lines = log.Lines();
    // Finds the first "#5" line, then the first "#2" line after it. The gap between their time
    // prefixes is the pause between connections.
    const auto end = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.ends_with(": MainLoop #5\n"); });
    ASSERT_NE(end, lines.end());
    const auto next = std::find_if(end, lines.end(),
                                   [](const std::string& line) { return line.ends_with(": MainLoop #2\n"); });
    ASSERT_NE(next, lines.end());
    int nPause = PrefixMilliseconds(*next) - PrefixMilliseconds(*end);
    if (nPause < 0)
        nPause += 24 * 3600 * 1000;  // across midnight
    EXPECT_GE(nPause, 10000);
}

TEST_F(AQuoraxSensorOnTheSimulator, EndsAConnectionThatAnExceptionBrokeOffAndConnectsAgain)
{
    bFailFirstTrace = true;
    StartSensor();
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("MainLoop: connection ended by an exception: std::bad_alloc\n"); }));
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("MainLoop #5\n"); }));
    EXPECT_TRUE(log.Contains("PyrolanServer::DeviceLoop ERROR on step 21.\n"));
    EXPECT_TRUE(HasMessage("--- end READ loop ---"));
    EXPECT_TRUE(WaitUntil([&] { return sim.ConnectionCount() == 2 && LineValid(0); }, 30s));
    EXPECT_TRUE(WaitUntil([&] { return AllBuffersKept(); }));
    const auto start = std::chrono::steady_clock::now();
    sensor->Stop();
    // steady_clock is not scaled, so Stop must return within 2 real seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(AQuoraxSensorOnTheSimulator, EndsPromptlyWhenStoppedWhileConnectingToAnInstrumentThatNeverAnswers)
{
    // The listener's backlog is full, so a connect to it never completes. Stop must break off that
    // wait without logging a connect error or reaching the next step.
    BacklogFullListener silent;
    ASSERT_TRUE(silent.IsFull());
    StartSensor("127.0.0.1", false, {}, silent.Port());
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("MainLoop #1\n"); }));
    const auto start = std::chrono::steady_clock::now();
    sensor->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(log.Contains("MainLoop #2\n"));
    EXPECT_FALSE(log.Contains("ERROR: connect() error"));
    // Resetting here destroys the sensor while the listener still exists; TearDown then finds
    // sensor null and skips Stop.
    sensor.reset();
}

TEST_F(AQuoraxSensorOnTheSimulator, EndsPromptlyWhenStoppedDuringABlockCollection)
{
    // 805 bytes in pieces of 16, 500 ms apart: the block would take 25 s.
    sim.SetDataChunkSize(16, 500);
    StartSensor();
    ASSERT_TRUE(WaitUntil([&] {
        const auto commands = sim.ReceivedCommands();
        // Waits until the data query is the last command sent, so Stop lands in the middle of the
        // slow block.
        return !commands.empty() && commands.back().starts_with(":READ:TRAC:THER:DATA?");
    }));
    const auto start = std::chrono::steady_clock::now();
    sensor->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(log.Contains("PyrolanServer::DeviceLoop ERROR on step 21.\n"));
    EXPECT_TRUE(HasMessage("--- end READ loop ---"));
    EXPECT_TRUE(HasMessage("--- end SAVE loop ---"));
    sensor.reset();
}

TEST_F(AQuoraxSensorOnTheSimulator, ExpiresLinesThatNoLongerGetData)
{
    // One plane and ScanTimeout 1: a line is stale one second after its data; the next poll clears it.
    StartSensor("127.0.0.1", false, "ScanTimeout=1\n");
    ASSERT_TRUE(WaitUntil([&] { return LineValid(0); }));
    EXPECT_TRUE(WaitUntil([&] { return !LineValid(0) && !LineValid(1); }, 30s));
    EXPECT_TRUE(sensor->IsDirty(0));
    // An expired line has its tick reset to 0 and leaves its plane marked dirty.
    EXPECT_EQ(sensor->LineTicks()[0][0], 0U);
}

TEST_F(AQuoraxSensorOnTheSimulator, RestartsTheMeasurementSequenceFirstWhenAskedTo)
{
    StartSensor("127.0.0.1", true);
    // With RestartDevice=1, the sequence is switched off and on before its state is first queried.
    ASSERT_TRUE(WaitUntil([&] { return sim.ReceivedCommands().size() >= 3; }));
    const auto commands = sim.ReceivedCommands();
    EXPECT_EQ(commands[0], ":MEAS:SEQ OFF\n");
    EXPECT_EQ(commands[1], ":MEAS:SEQ ON\n");
    EXPECT_EQ(commands[2], ":MEAS:SEQ:STAT?\n");
}

TEST_F(AQuoraxSensorOnTheSimulator, FailsTheSequenceCheckAfterTenAttempts)
{
    sim.SetSequenceState(0, true);
    StartSensor();
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("PyrolanServer::DeviceLoop ERROR on step 3.\n"); }, 30s));
    const auto commands = sim.ReceivedCommands();
    // Each attempt sends one ON and one STAT? query, so ten attempts leave exactly ten of each.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ":MEAS:SEQ:STAT?\n"), 10);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ":MEAS:SEQ ON\n"), 10);
}

TEST_F(AQuoraxSensorOnTheSimulator, NeverConnectsToTheAddressOfAnEmptyIpButKeepsRetrying)
{
    StartSensor("");
    EXPECT_TRUE(WaitUntil([&] { return Count("ERROR: connect() error") >= 3; }));
    EXPECT_TRUE(log.Contains("MainLoop 255.255.255.255:"));
    EXPECT_EQ(sim.ConnectionCount(), 0);
}

TEST_F(AQuoraxSensorOnTheSimulator, TakesTheFirstPartOfASplitAnswerAndDiscardsTheRestAsStale)
{
    // The answer to the index query is split; the sensor must still decode traces and get every
    // buffer back.
    sim.InjectFault(eSimFault_SplitAnswer, ":READ:TRAC:IND?", 1, 5);
    StartSensor();
    ASSERT_TRUE(WaitUntil([&] { return LineValid(0); }, 30s));
    EXPECT_TRUE(WaitUntil([&] { return AllBuffersKept(); }));
}

TEST(AQuoraxSensorReconnectingOften, StillHasAllTenBuffersAfterTenReconnections)
{
    // A hundred times faster: the 10 s pause between connections takes 100 ms.
    ScopedTimeSource scoped{std::make_shared<ScaledTimeSource>(100.0)};
    LogCapture log;
    TempDir dir;
    CInstrumentSimulator sim{SimPlant::Small()};
    ASSERT_TRUE(sim.Start());
    CQuoraxTestAccess sensor(dir.Write("PyrolanServer.ini", "IP=127.0.0.1\nPort=" + std::to_string(sim.Port()) +
                                                                "\nCntChan=1\nChan0=1_1\nSeg0_0=1_1_0_10\n"
                                                                "CntPlane=1\nPlane0=1\n"));
    ASSERT_EQ(sensor.InitSensor(), S_OK);
    // The instrument closes every connection it sees until the eleventh.
    EXPECT_TRUE(WaitUntil(
        [&] {
            // Each poll closes the open connections until more than ten have been seen.
            if (sim.ConnectionCount() > 10)
                return true;
            sim.CloseConnections();
            return false;
        },
        60s));
    // Connected again: the READ loop holds one buffer, the lists the other nine.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return sensor.IsAcquiring() && sensor.Buffers().FreeCount() + sensor.Buffers().ReceivedCount() == 9;
        },
        30s));
    sensor.Stop();
}

TEST(AReadLoop, GoesOnReceivingWhenASignalInterruptsItsReceive)
{
    // Interrupt signals the reader thread, which can cut its receive short. ReadLoop must go on
    // and still queue the packet sent afterwards.
    CSignalInterrupter signals;
    ASSERT_TRUE(signals.Installed());
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    CQuoraxTestAccess sensor("/nonexistent/PyrolanServer.ini");
    // InitSensor is not called, so Build with no planes or channels is what allocates the buffers
    // ReadLoop takes.
    sensor.Build({}, {});
    std::thread reader([&] { sensor.ReadLoop(fds[0]); });
    EXPECT_TRUE(signals.Interrupt(reader.native_handle()));
    ASSERT_EQ(::send(fds[1], "1\r\n", 3, 0), 3);
    EXPECT_TRUE(WaitUntil([&] { return sensor.Buffers().ReceivedCount() == 1; }));
    // The cancel flag is set first, then shutdown makes the blocked receive return, so the loop
    // sees the flag and the join can finish.
    sensor.SetCancel(true);
    ::shutdown(fds[0], SHUT_RDWR);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
