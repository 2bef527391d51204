// The simulator program's command line: switches, their errors, and the faults they set on a simulator.
#include "CSimCommandLine.h"
#include "SimTestClient.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

struct ParseCase {
    std::vector<std::string> vArgs;
    const char* szError;  // nullptr: accepted
};

} // namespace

// Each case parses on a fresh object. An accepted case has a null szError, and a rejected case
// gives the exact error text. The seed case shows that the largest 32-bit unsigned value,
// 4294967295, is accepted while -1 is rejected. The port case shows that 65536, one past the
// 16-bit range, is rejected.
TEST(ASimulatorCommandLine, AcceptsItsSwitchesAndNamesTheFirstBadOne)
{
    const ParseCase cases[] = {
        {{}, nullptr},
        {{"--port", "31850", "--trace-interval-ms", "0", "--seed", "4294967295"}, nullptr},
        {{"--plant", "small", "--write-config", "a.ini", "--history", "h"}, nullptr},
        {{"--fault", "silence", "--fault", "cutoff:2", "--fault", "close:1::READ:TRAC:IND?"}, nullptr},
        {{"--port", "65536"}, "bad argument '--port 65536'"},
        {{"--port", "12x"}, "bad argument '--port 12x'"},
        {{"--seed", "-1"}, "bad argument '--seed -1'"},
        {{"--port"}, "bad argument '--port'"},
        {{"--plant", "large"}, "bad argument '--plant large'"},
        {{"--fault", "smoke"}, "bad argument '--fault smoke'"},
        {{"--fault", "silence:0"}, "bad argument '--fault silence:0'"},
        {{"--fault", "garbage:x"}, "bad argument '--fault garbage:x'"},
        {{"--verbose"}, "bad argument '--verbose'"},
    };
    for (const ParseCase& c : cases) {
        CSimCommandLine commandLine;
        std::string error;
        const bool bOk = commandLine.Parse(c.vArgs, error);
        // The streamed text names the first argument and the error, because several cases begin
        // with the same switch.
        EXPECT_EQ(bOk, c.szError == nullptr) << (c.vArgs.empty() ? "" : c.vArgs[0]) << " " << error;
        // Accepted cases don't check the error text, so they hold no rule about what Parse leaves
        // there on success.
        if (c.szError != nullptr) {
            EXPECT_EQ(error, c.szError);
        }
    }

    // A second parse checks the stored values rather than only the accept or reject result.
    CSimCommandLine commandLine;
    std::string error;
    ASSERT_TRUE(commandLine.Parse({"--port", "31850", "--trace-interval-ms", "0", "--seed", "7", "--fault",
                                   "close:1::READ:TRAC:IND?", "--fault", "garbage"},
                                  error));
    EXPECT_EQ(commandLine.m_wPort, 31850);
    EXPECT_EQ(commandLine.m_dwTraceIntervalMs, 0U);
    EXPECT_EQ(commandLine.m_dwSeed, 7U);
    ASSERT_EQ(commandLine.m_vFaults.size(), 2U);
    // In "close:1::READ:TRAC:IND?" the text after "close:1:" becomes the prefix, leading colon
    // included: ":READ:TRAC:IND?".
    EXPECT_EQ(commandLine.m_vFaults[0].eFault, eSimFault_Close);
    EXPECT_EQ(commandLine.m_vFaults[0].nCount, 1);
    EXPECT_EQ(commandLine.m_vFaults[0].strPrefix, ":READ:TRAC:IND?");
    // A fault named without a count ("garbage") is stored with nCount -1.
    EXPECT_EQ(commandLine.m_vFaults[1].eFault, eSimFault_BadFirstByte);
    EXPECT_EQ(commandLine.m_vFaults[1].nCount, -1);
}

// Both switches parse in either order. LoadPlant applies whichever of --plant and --plant-file
// came last, and only LoadPlant reads the file.
TEST(ASimulatorCommandLine, TakesTheLaterOfPlantAndPlantFileAndNamesABadPlantFile)
{
    TempDir dir;
    const std::string good = dir.Write("good.plant", "channel 3 10\nsegment 1 1 0 1\n");
    const std::string bad = dir.Write("bad.plant", "channel 3 10\nsegment 1 x 0 1\n");
    SimPlant plant = SimPlant::Demo();
    std::string error;

    CSimCommandLine fileLast;
    ASSERT_TRUE(fileLast.Parse({"--plant", "small", "--plant-file", good}, error));
    ASSERT_TRUE(fileLast.LoadPlant(plant, error)) << error;
    // "Chan0=3_" in the configuration text shows that channel 3 from the file replaced the demo
    // plant.
    EXPECT_NE(plant.ConfigText("127.0.0.1", 1, "").find("Chan0=3_"), std::string::npos);

    CSimCommandLine plantLast;
    // The bad file is never read here, because the later --plant small wins.
    ASSERT_TRUE(plantLast.Parse({"--plant-file", bad, "--plant", "small"}, error));
    EXPECT_TRUE(plantLast.LoadPlant(plant, error));
    EXPECT_EQ(plant.ConfigText("127.0.0.1", 1, ""), SimPlant::Small().ConfigText("127.0.0.1", 1, ""));

    CSimCommandLine badFile;
    ASSERT_TRUE(badFile.Parse({"--plant-file", bad}, error));
    EXPECT_FALSE(badFile.LoadPlant(plant, error));
    // rfind with position 0 is a prefix test: the message starts with the file name and the
    // failing line, and the detail after it is left open.
    EXPECT_EQ(error.rfind("plant file '" + bad + "': line 2: ", 0), 0U) << error;
    CSimCommandLine missing;
    // Parse accepts a path that does not exist, and the missing file only shows up in LoadPlant.
    ASSERT_TRUE(missing.Parse({"--plant-file", dir.File("none.plant")}, error));
    EXPECT_FALSE(missing.LoadPlant(plant, error));
    EXPECT_EQ(error, "plant file '" + dir.File("none.plant") + "': cannot read the file");
}

TEST(ASimulatorCommandLine, SetsTheFaultsOfItsSwitchesOnTheSimulator)
{
    CSimCommandLine commandLine;
    std::string error;
    ASSERT_TRUE(commandLine.Parse({"--trace-interval-ms", "0", "--fault", "silence:1::MEAS:SEQ:STAT?", "--fault",
                                   "garbage:1", "--fault", "cutoff:1", "--fault", "close:1::READ:TRAC:IND?"},
                                  error));
    // Configure runs before Start so the faults are in place before the first client connects.
    CInstrumentSimulator simulator(SimPlant::Small());
    commandLine.Configure(simulator);
    // A constant trace of 200 floats makes the block sizes known. 200 times 4 bytes is 800, and
    // the "#3200" header adds 5, giving the 805 bytes received below.
    simulator.SetTraceGenerator([](int, int) { return std::vector<float>(200, 25.0f); });
    ASSERT_TRUE(simulator.Start());
    TestClient client(simulator.Port());
    // Silence: the first state question goes unanswered, the second is answered.
    client.Send(":MEAS:SEQ:STAT?\n");
    // Both questions go out before the read. Receive(3) then gets only the one answer "1\r\n"
    // because silence:1 swallowed the first question.
    client.Send(":MEAS:SEQ:STAT?\n");
    EXPECT_EQ(client.Receive(3), "1\r\n");
    // Garbage, then a block cut off after ten of the values it announces, then a whole block.
    client.Send(":READ:TRAC:THER:DATA? 1\n");
    EXPECT_EQ(client.Receive(805).substr(0, 5), "X3200");
    client.Send(":READ:TRAC:THER:DATA? 1\n");
    // The header "#9999999999" is 11 characters, and the 40 bytes after it are ten of the
    // four-byte values.
    const std::string cut = client.Receive(11 + 40);
    EXPECT_EQ(cut.substr(0, 11), "#9999999999");
    // The size check shows that nothing follows the ten values on the connection.
    EXPECT_EQ(cut.size(), 51U);
    client.Send(":READ:TRAC:THER:DATA? 1\n");
    EXPECT_EQ(client.Receive(805).substr(0, 5), "#3200");
    // Close: the trace index question closes the connection.
    client.Send(":READ:TRAC:IND?\n");
    EXPECT_TRUE(client.WaitForClose());
    simulator.Stop();
}

TEST(ASimulatorCommandLine, WritesTheConfigurationOfTheRunningSimulatorOrNamesTheFileItCannotWrite)
{
    TempDir dir;
    CInstrumentSimulator simulator(SimPlant::Small());
    ASSERT_TRUE(simulator.Start());
    std::string error;
    CSimCommandLine none;
    // WriteConfig with no --write-config switch succeeds without writing anything.
    EXPECT_TRUE(none.WriteConfig(simulator, error));

    CSimCommandLine good;
    ASSERT_TRUE(good.Parse({"--write-config", dir.File("s.ini"), "--history", "/h"}, error));
    ASSERT_TRUE(good.WriteConfig(simulator, error)) << error;
    std::ifstream file(dir.File("s.ini"));
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), simulator.Plant().ConfigText("127.0.0.1", simulator.Port(), "/h"));

    CSimCommandLine bad;
    // A folder's path cannot be opened as a file, so this writing fails.
    ASSERT_TRUE(bad.Parse({"--write-config", dir.Path()}, error));
    EXPECT_FALSE(bad.WriteConfig(simulator, error));
    EXPECT_EQ(error, "cannot write the configuration '" + dir.Path() + "'");
    simulator.Stop();
}
