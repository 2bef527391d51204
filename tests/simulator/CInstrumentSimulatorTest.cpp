// The simulated instrument over a real loopback socket: framing, answers, data blocks and faults.
#include "CInstrumentSimulator.h"
#include "SimTestClient.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <bit>
#include <cstring>
#include <set>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// Writes each float's bit pattern most significant byte first, four bytes per value. The data
// blocks sent by the simulator are compared against this layout.
std::string BigEndianBytes(const std::vector<float>& vValues)
{
    std::string strOut;
    for (float f : vValues) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
        for (int shift = 24; shift >= 0; shift -= 8)
            strOut.push_back(static_cast<char>(bits >> shift));
    }
    return strOut;
}

class ASimulatedInstrument : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which Port() then reports. A failed start fails
    // the test before its body runs.
    void SetUp() override { ASSERT_TRUE(m_simulator.Start(0)); }
    void TearDown() override { m_simulator.Stop(); }

    // Uses the two-channel small plant. Its defaults answer the questions below, e.g. trace index
    // 1 and sequence state 1.
    CInstrumentSimulator m_simulator{SimPlant::Small()};
};

} // namespace

TEST_F(ASimulatedInstrument, ListensOnlyOnLoopbackAtTheEphemeralPortItReports)
{
    ASSERT_NE(m_simulator.Port(), 0);
    TestClient client(m_simulator.Port());
    EXPECT_TRUE(client.Connected());
    // The count rises only once the simulator has accepted the client, which may lag behind the
    // client's connect.
    EXPECT_TRUE(WaitUntil([&] { return m_simulator.ConnectionCount() == 1; }));
}

TEST_F(ASimulatedInstrument, AnswersEachCommandOfOneCoalescedSendInOrder)
{
    m_simulator.SetTraceIndex(7);
    TestClient client(m_simulator.Port());
    // Each command ends with a newline and a zero byte. Three commands sent in one write must give
    // three answers in order, each ending in "\r\n": "1", the index 7 set above, and the step
    // 0.25, 12 bytes in all.
    client.SendRaw(":MEAS:SEQ:STAT?\n\0:READ:TRAC:IND?\n\0:READ:TRAC:STEP? 7\n\0"s);
    EXPECT_EQ(client.Receive(12), "1\r\n7\r\n0.25\r\n");
}

TEST_F(ASimulatedInstrument, WaitsForTheZeroByteOfACommandSplitOverSeveralSends)
{
    TestClient client(m_simulator.Port());
    client.SendRaw(":READ:TR");
    client.SendRaw("AC:IND?\n");
    // Without its zero byte the command is incomplete, so nothing is answered and nothing is
    // recorded.
    EXPECT_EQ(client.ReceiveAll(), "");
    EXPECT_TRUE(m_simulator.ReceivedCommands().empty());
    client.SendRaw(std::string(1, '\0'));
    EXPECT_EQ(client.Receive(3), "1\r\n");
    // Recorded commands keep their newline but drop the zero byte.
    EXPECT_EQ(m_simulator.ReceivedCommands(), std::vector<std::string>{":READ:TRAC:IND?\n"});
}

TEST_F(ASimulatedInstrument, SwitchesItsSequenceSilentlyAndRecordsEveryCommand)
{
    TestClient client(m_simulator.Port());
    // Setting commands get no answer; only the queries produce the "0" and "1" read below.
    client.Send(":MEAS:SEQ OFF\n");
    client.Send(":MEAS:SEQ:STAT?\n");
    EXPECT_EQ(client.Receive(3), "0\r\n");
    client.Send(":MEAS:SEQ ON\n");
    client.Send(":MEAS:SEQ:STAT?\n");
    EXPECT_EQ(client.Receive(3), "1\r\n");
    EXPECT_EQ(m_simulator.ReceivedCommands(),
              (std::vector<std::string>{":MEAS:SEQ OFF\n", ":MEAS:SEQ:STAT?\n", ":MEAS:SEQ ON\n", ":MEAS:SEQ:STAT?\n"}));
}

TEST_F(ASimulatedInstrument, KeepsAHeldSequenceStateWhateverTheServerSwitches)
{
    // A held state answers 0 whatever ON or OFF the client sends.
    m_simulator.SetSequenceState(0, true);
    TestClient client(m_simulator.Port());
    client.Send(":MEAS:SEQ ON\n");
    client.Send(":MEAS:SEQ:STAT?\n");
    EXPECT_EQ(client.Receive(3), "0\r\n");
}

TEST_F(ASimulatedInstrument, AnswersTheQuestionsOfServerAndToolWithOnePacketEach)
{
    // With ";" as separator, the sequence list of the two channels reads "1;2". Questions outside
    // the plant, such as segment 4 of a three-segment channel, segment 100, channel 9 or segment
    // 0, all answer "0".
    m_simulator.SetChannelListSeparator(";");
    const struct {
        const char* pszQuestion;
        const char* pszAnswer;
    } cases[] = {
        {":READ:TRAC:SIND? 3\n", "1"},  // two channels: traces 1, 3, 5 … are set 1
        {":READ:TRAC:SIND? 4\n", "2"},
        {":CONF:MEAS:SET:CHAN? 2\n", "2"},
        {":CONF:MEAS:SET:CHAN? 3\n", "0"},
        {":CONF:SEQ:SEQ?\n", "1;2"},
        {":CONF:CALC:SENS1:SEGM3:GROU?\n", "2"},
        {":CONF:CALC:SENS1:SEGM3:ID?\n", "1"},
        {":CONF:CALC:SENS2:SEGM1:START?\n", "5"},
        {":CONF:CALC:SENS2:SEGM2:END?\n", "25"},
        {":CONF:CALC:SENS1:SEGM4:GROU?\n", "0"},    // beyond the channel's segments
        {":CONF:CALC:SENS1:SEGM100:END?\n", "0"},
        {":CONF:CALC:SENS9:SEGM1:ID?\n", "0"},      // a channel the plant lacks
        {":CONF:CALC:SENS1:SEGM0:START?\n", "0"},
    };
    TestClient client(m_simulator.Port());
    for (const auto& c : cases) {
        client.Send(c.pszQuestion);
        const std::string strExpected = std::string(c.pszAnswer) + "\r\n";
        EXPECT_EQ(client.Receive(strExpected.size()), strExpected) << c.pszQuestion;
    }
    // The answer ending and the channel list can both be replaced. Here the list is sent as given,
    // empty element included, and ends with a zero byte instead of "\r\n".
    m_simulator.SetAnswerEnding(std::string(1, '\0'));
    m_simulator.SetChannelListAnswer("2,,2");
    client.Send(":CONF:SEQ:SEQ?\n");
    EXPECT_EQ(client.Receive(5), "2,,2\0"s);
}

TEST_F(ASimulatedInstrument, SendsTheTraceAsACountedBlockOfBigEndianFloats)
{
    // The generator marks its output: value 1 holds the channel and value 2 the trace index, so
    // the block shows which trace was served on which channel.
    m_simulator.SetTraceGenerator([](int nChannel, int nIndex) {
        std::vector<float> v(12, 25.0f);
        v[1] = static_cast<float>(nChannel);
        v[2] = static_cast<float>(nIndex);
        return v;
    });
    TestClient client(m_simulator.Port());
    client.Send(":READ:TRAC:THER:DATA? 4\n");
    // A counted block is '#', the number of count digits, the count of floats, then four bytes per
    // float. "#212" announces 12 values, which is 48 bytes. The eight bytes checked below are this
    // header plus the first value, 25.0f.
    const std::string strBlock = client.Receive(4 + 48);
    ASSERT_EQ(strBlock.size(), 4u + 48u);
    EXPECT_EQ(strBlock.substr(0, 8), "#212\x41\xC8\x00\x00"s);
    // Trace 4 is even, so it belongs to channel 2, giving {25, 2, 4, ...}.
    EXPECT_EQ(strBlock.substr(4), BigEndianBytes({25, 2, 4, 25, 25, 25, 25, 25, 25, 25, 25, 25}));
    EXPECT_EQ(client.ReceiveAll(), "") << "a block carries no line end";
}

TEST_F(ASimulatedInstrument, ServesTheModelTraceOfTheChannelOfEachTrace)
{
    TestClient client(m_simulator.Port());
    client.Send(":READ:TRAC:THER:DATA? 2\n");
    // A model trace of the small plant has 200 values, so the header is "#3200" and 800 data bytes
    // follow.
    const std::string strBlock = client.Receive(5 + 800);
    EXPECT_EQ(strBlock.substr(0, 5), "#3200");
    EXPECT_EQ(strBlock.substr(5), BigEndianBytes(m_simulator.ModelTrace(2, 2)));
    // Trace 2 is served from the model of its own channel, ChannelOfTrace(2).
    EXPECT_EQ(m_simulator.TraceValues(2), m_simulator.ModelTrace(m_simulator.ChannelOfTrace(2), 2));
}

TEST(AnInstrumentModel, IsReproducibleFromItsSeedAndShowsColdSpotsThatComeAndGo)
{
    // Two models with the same plant and seed give the same traces, while consecutive indices
    // differ.
    const CInstrumentSimulator a(SimPlant::Demo(), 7);
    const CInstrumentSimulator b(SimPlant::Demo(), 7);
    EXPECT_EQ(a.ModelTrace(3, 100), b.ModelTrace(3, 100));
    EXPECT_NE(a.ModelTrace(3, 100), a.ModelTrace(3, 101));
    // Channel 3 of the demo plant has 2400 values per trace. Channel 5 is not in that plant, so
    // its trace is empty.
    ASSERT_EQ(a.ModelTrace(3, 100).size(), 2400u);
    EXPECT_TRUE(a.ModelTrace(5, 1).empty());

    // Over a simulated day: a sample is cold (far below the ~20 °C base) in some traces and not in others,
    // and the coldest place moves.
    int nColdTraces = 0;
    int nWarmTraces = 0;
    std::set<long> coldPlaces;
    // Takes every 40th trace of 8640 indices, 216 traces in all.
    for (int nIndex = 1; nIndex <= 8640; nIndex += 40) {
        const std::vector<float> v = a.ModelTrace(1, nIndex);
        const auto itMin = std::min_element(v.begin(), v.end());
        ASSERT_GT(*itMin, -50.0f);
        ASSERT_LT(*std::max_element(v.begin(), v.end()), 30.0f);
        // The gap between 13 and 15 °C leaves borderline traces counted as neither cold nor warm.
        if (*itMin < 13.0f) {
            ++nColdTraces;
            // Dividing the position by 40 groups neighbouring samples, so a minimum that moves by
            // a few samples still counts as the same place.
            coldPlaces.insert((itMin - v.begin()) / 40);
        } else if (*itMin > 15.0f) {
            ++nWarmTraces;
        }
    }
    EXPECT_GT(nColdTraces, 5);
    EXPECT_GT(nWarmTraces, 5);
    EXPECT_GT(coldPlaces.size(), 3u);
}

TEST(AnInstrumentTraceIndex, AdvancesWithTheTimeSourceAndOnRequest)
{
    auto pTime = std::make_shared<ManualTimeSource>();
    ScopedTimeSource scope(pTime);
    CInstrumentSimulator simulator(SimPlant::Small());
    EXPECT_EQ(simulator.TraceIndex(), 1);
    // With a 1000 ms interval, 3500 ms on the manual clock adds three whole intervals to the
    // starting index 1, giving 4. AdvanceTrace then steps to 5 at once.
    simulator.SetTraceIntervalMs(1000);
    pTime->Advance(3500);
    EXPECT_EQ(simulator.TraceIndex(), 4);
    EXPECT_EQ(simulator.AdvanceTrace(), 5);
    // SetTraceIndex restarts the count from the given value, so one more interval turns 0 into 1.
    simulator.SetTraceIndex(0);
    EXPECT_EQ(simulator.TraceIndex(), 0);
    pTime->Advance(1000);
    EXPECT_EQ(simulator.TraceIndex(), 1);
    // Odd traces belong to channel 1 and even ones, 0 included, to channel 2; -1 counts as odd.
    EXPECT_EQ(simulator.ChannelOfTrace(1), 1);
    EXPECT_EQ(simulator.ChannelOfTrace(0), 2);
    EXPECT_EQ(simulator.ChannelOfTrace(-1), 1);
}

TEST_F(ASimulatedInstrument, LeavesAQuestionUnansweredOnlyWhileTheFaultLasts)
{
    // The fault applies to commands starting with the given text and swallows 2 of them. The first
    // IND? goes unanswered and STAT? is answered. The second IND? is swallowed and the third is
    // answered, giving two "1\r\n" and nothing more.
    m_simulator.InjectFault(eSimFault_NoAnswer, ":READ:TRAC:IND?", 2);
    TestClient client(m_simulator.Port());
    client.Send(":READ:TRAC:IND?\n");
    client.Send(":MEAS:SEQ:STAT?\n");
    client.Send(":READ:TRAC:IND?\n");
    client.Send(":READ:TRAC:IND?\n");
    EXPECT_EQ(client.Receive(6), "1\r\n1\r\n");
    EXPECT_EQ(client.ReceiveAll(), "");
}

TEST_F(ASimulatedInstrument, StopsAnsweringForGoodWithAnEndlessFault)
{
    // A count of -1 keeps the fault until ClearFaults. The prefix catches every segment question
    // of channel 1.
    m_simulator.InjectFault(eSimFault_NoAnswer, ":CONF:CALC:SENS1:SEGM", -1);
    TestClient client(m_simulator.Port());
    for (int i = 0; i < 3; ++i)
        client.Send(":CONF:CALC:SENS1:SEGM1:GROU?\n");
    EXPECT_EQ(client.ReceiveAll(), "");
    m_simulator.ClearFaults();
    client.Send(":CONF:CALC:SENS1:SEGM1:GROU?\n");
    EXPECT_EQ(client.Receive(3), "1\r\n");
}

TEST(AnInstrumentWithSlowAnswers, SendsALateAnswerAfterItsDelayInTimeSourceTime)
{
    // Time runs through a ScaledTimeSource. The 1500 ms delay is counted in its ticks, and the
    // check reads the same source.
    ScopedTimeSource scope(std::make_shared<ScaledTimeSource>(10.0));
    CInstrumentSimulator simulator(SimPlant::Small());
    ASSERT_TRUE(simulator.Start());
    simulator.InjectFault(eSimFault_LateAnswer, ":MEAS:SEQ:STAT?", 1, 1500);
    TestClient client(simulator.Port());
    const std::uint32_t dwSent = TimeSource().TickCount();
    client.Send(":MEAS:SEQ:STAT?\n");
    EXPECT_EQ(client.Receive(3), "1\r\n");
    EXPECT_GE(TimeSource().TickCount() - dwSent, 1500u);
}

TEST(AnInstrumentWithSlowAnswers, SplitsAnAnswerIntoTwoPackets)
{
    ScopedTimeSource scope(std::make_shared<ScaledTimeSource>(10.0));
    CInstrumentSimulator simulator(SimPlant::Small());
    ASSERT_TRUE(simulator.Start());
    simulator.InjectFault(eSimFault_SplitAnswer, ":CONF:SEQ:SEQ?", 1, 2000);
    TestClient client(simulator.Port());
    client.Send(":CONF:SEQ:SEQ?\n");
    // Receive(1) returns the whole first packet, "1,", which shows where the answer was cut. The
    // rest arrives in a second packet.
    EXPECT_EQ(client.Receive(1), "1,");
    EXPECT_EQ(client.Receive(3), "2\r\n");
}

TEST(AnInstrumentWithSlowAnswers, SpreadsADataBlockOverManyPacketsWithTheSameBytes)
{
    ScopedTimeSource scope(std::make_shared<ScaledTimeSource>(10.0));
    CInstrumentSimulator simulator(SimPlant::Small());
    ASSERT_TRUE(simulator.Start());
    // Data blocks go out in 100-byte pieces. The 805 bytes must arrive unchanged, spread over at
    // least four receives.
    simulator.SetDataChunkSize(100, 100);
    TestClient client(simulator.Port());
    client.Send(":READ:TRAC:THER:DATA? 1\n");
    const std::string strBlock = client.Receive(805);
    EXPECT_EQ(strBlock, "#3200" + BigEndianBytes(simulator.ModelTrace(1, 1)));
    EXPECT_GE(client.Receives(), 4);
}

TEST(AnInstrumentWithSlowAnswers, StopsPromptlyDuringALongLateAnswer)
{
    CInstrumentSimulator simulator(SimPlant::Small());
    ASSERT_TRUE(simulator.Start());
    // With no command text, the fault catches the next command of any kind. Its hour-long delay
    // must not hold up Stop, and the client must see its connection close.
    simulator.InjectFault(eSimFault_LateAnswer, {}, 1, 3600000);
    TestClient client(simulator.Port());
    client.Send(":MEAS:SEQ:STAT?\n");
    ASSERT_TRUE(WaitUntil([&] { return simulator.ReceivedCommands().size() == 1; }));
    simulator.Stop();
    EXPECT_TRUE(client.WaitForClose());
}

TEST_F(ASimulatedInstrument, MalformsOnlyTheDataBlocksAskedFor)
{
    // Holds five 25.0f values; every malformed block must still start its data with them.
    const std::string strFiveValues = BigEndianBytes(std::vector<float>(5, 25.0f));
    const struct {
        eSimFault fault;
        std::string strHeader;
        std::size_t nDataBytes;
    } cases[] = {
        {eSimFault_BadFirstByte, "X3200", 800},
        {eSimFault_BadSecondByte, "#X200", 800},
        {eSimFault_SmallCount, "#15", 20},
        {eSimFault_HugeCount, "#9999999999", 40},
    };
    // 200 values of 25.0f make a correct block "#3200" plus 800 bytes. A bad first or second byte
    // replaces the '#' or the digit count. SmallCount announces and sends 5 values. HugeCount
    // announces a nine-digit count but sends 10 values.
    m_simulator.SetTraceGenerator([](int, int) { return std::vector<float>(200, 25.0f); });
    TestClient client(m_simulator.Port());
    for (const auto& c : cases) {
        m_simulator.InjectFault(c.fault);
        // A text question in between must not use up the block fault.
        client.Send(":MEAS:SEQ:STAT?\n");
        EXPECT_EQ(client.Receive(3), "1\r\n") << "a text question takes no block fault";
        client.Send(":READ:TRAC:THER:DATA? 1\n");
        const std::string strBlock = client.Receive(c.strHeader.size() + c.nDataBytes);
        EXPECT_EQ(strBlock.substr(0, c.strHeader.size()), c.strHeader);
        EXPECT_EQ(strBlock.size(), c.strHeader.size() + c.nDataBytes);
        EXPECT_EQ(strBlock.substr(c.strHeader.size(), 20), strFiveValues);
        client.Send(":READ:TRAC:THER:DATA? 1\n");
        EXPECT_EQ(client.Receive(805).substr(0, 5), "#3200") << "the fault lasts one block";
    }
}

TEST_F(ASimulatedInstrument, ClosesTheConnectionInsteadOfAnsweringAndAcceptsTheNext)
{
    // With no count given, the fault closes the connection instead of answering one IND?. A new
    // connection afterwards is answered normally.
    m_simulator.InjectFault(eSimFault_Close, ":READ:TRAC:IND?");
    {
        TestClient client(m_simulator.Port());
        client.Send(":MEAS:SEQ:STAT?\n");
        EXPECT_EQ(client.Receive(3), "1\r\n");
        client.Send(":READ:TRAC:IND?\n");
        EXPECT_TRUE(client.WaitForClose());
    }
    // Leaving the scope closed the first client, and the simulator must notice this before the
    // next client connects. ConnectionCount keeps counting every connection accepted.
    EXPECT_TRUE(WaitUntil([&] { return m_simulator.OpenConnections() == 0; }));
    TestClient again(m_simulator.Port());
    again.Send(":READ:TRAC:IND?\n");
    EXPECT_EQ(again.Receive(3), "1\r\n");
    EXPECT_EQ(m_simulator.ConnectionCount(), 2);
}

TEST_F(ASimulatedInstrument, DropsEveryOpenConnectionOnRequest)
{
    TestClient first(m_simulator.Port());
    TestClient second(m_simulator.Port());
    ASSERT_TRUE(WaitUntil([&] { return m_simulator.OpenConnections() == 2; }));
    // Closes both open connections from the simulator's side, so each client sees its connection
    // close.
    m_simulator.CloseConnections();
    EXPECT_TRUE(first.WaitForClose());
    EXPECT_TRUE(second.WaitForClose());
}

TEST_F(ASimulatedInstrument, DiscardsAnEndlessCommandAndStaysUsable)
{
    TestClient client(m_simulator.Port());
    // 200000 bytes with no terminator run into the command that follows and are dropped together
    // with it. The next command is answered and is the only one recorded.
    client.Send(std::string(200000, 'A') + ":MEAS:SEQ:STAT?\n");
    client.Send(":READ:TRAC:IND?\n");
    EXPECT_EQ(client.Receive(3), "1\r\n");
    EXPECT_EQ(client.ReceiveAll(), "") << "the overlong command is not answered";
    EXPECT_EQ(m_simulator.ReceivedCommands(), std::vector<std::string>{":READ:TRAC:IND?\n"});
}

TEST(ASimulatedPlant, WritesTheConfigurationTheToolWouldWrite)
{
    SimPlant plant = SimPlant::Small();
    plant.vChannels[1].vSegments.push_back({3, 1, 1.0, 1.0005});  // too short: not kept
    // The text gives the channel count, then for each channel its number and segment count, then
    // each segment as group, id, start, end and direction with six decimals, then the planes. It
    // must match ConfigText character for character.
    const std::string strExpected =
        "Dummy=0\nPostPlay=/var/hist\nDebug=0\nRestartDevice=1\nScanTimeout=300\nIP=127.0.0.1\nPort=4242\n"
        "CntChan=2\n"
        "// \nChan0=1_3\n"
        "Seg0_0=1_1_0.000000_10.000000_LtR\nSeg0_1=1_2_10.000000_20.000000_RtL\nSeg0_2=2_1_20.000000_30.000000_LtR\n"
        "// \nChan1=2_2\n"
        "Seg1_0=1_3_5.000000_15.000000_LtR\nSeg1_1=2_2_15.000000_25.000000_RtL\n"
        "// ---------- //\nCntPlane=2\nPlane0=3_DtU\nPlane1=2_UtD\n";
    EXPECT_EQ(plant.ConfigText("127.0.0.1", 4242, "/var/hist"), strExpected);
}

TEST(AnInstrumentModel, TakesWallsBelow2AndTopsBelowMinus26AtTimes)
{
    // Channel 2 of the demo plant carries groups 4, 5 and 6 (the first tank's top), 4 segments each.
    const CInstrumentSimulator model(SimPlant::Demo(), 1);
    const SimChannel& channel = model.Plant().vChannels[1];
    int nWallAlarms = 0;
    int nTopAlarms = 0;
    int nTopWarm = 0;
    // Uses indices -8640 to 0, every 30th; the model produces traces for negative indices too.
    for (int nIndex = -8640; nIndex <= 0; nIndex += 30) {
        const std::vector<float> v = model.ModelTrace(channel.nChannel, nIndex);
        float fWall = 100.0f;
        float fTop = 100.0f;
        // Each segment covers samples dStart/0.25 up to dEnd/0.25, at 0.25 per sample. Points of
        // group 6 feed the top minimum and all others the wall minimum; the conditional picks
        // which variable std::min updates.
        for (const SimSegment& seg : channel.vSegments)
            for (auto i = static_cast<std::size_t>(seg.dStart / 0.25); i < static_cast<std::size_t>(seg.dEnd / 0.25); ++i)
                (seg.nGroup == 6 ? fTop : fWall) = std::min(seg.nGroup == 6 ? fTop : fWall, v[i]);
        nWallAlarms += fWall < 2.0f ? 1 : 0;
        nTopAlarms += fTop < -26.0f ? 1 : 0;
        nTopWarm += fTop > -22.0f ? 1 : 0;
    }
    // Each kind of alarm, and a warm top as well, must occur more than three times.
    EXPECT_GT(nWallAlarms, 3);
    EXPECT_GT(nTopAlarms, 3);
    EXPECT_GT(nTopWarm, 3);
}
