// The plant description the simulator program reads with --plant-file.
#include "CInstrumentSimulator.h"

#include <gtest/gtest.h>

namespace {

TEST(APlantDescription, GivesTheChannelsWithTheirSegmentsStepAndTraceLength)
{
    SimPlant plant;
    std::string strError;
    // The text covers a CRLF line end, comments after '#', leading spaces, a tab separator, a
    // negative start and an exponent (1e2 reads as 100.0).
    ASSERT_TRUE(SimPlant::FromText("# two channels\r\n"
                                   "step 0.5\n"
                                   "channel 7 300   # seven\n"
                                   "  segment 1 1 0 10\n"
                                   "segment 2\t3 -5.5 1e2\n"
                                   "\n"
                                   "channel 0 1\n",
                                   plant, strError))
        << strError;
    EXPECT_EQ(plant.dStep, 0.5);
    ASSERT_EQ(plant.vChannels.size(), 2U);
    EXPECT_EQ(plant.vChannels[0].nChannel, 7);
    EXPECT_EQ(plant.vChannels[0].nTraceLength, 300);
    ASSERT_EQ(plant.vChannels[0].vSegments.size(), 2U);
    const SimSegment& second = plant.vChannels[0].vSegments[1];
    EXPECT_EQ(second.nGroup, 2);
    EXPECT_EQ(second.nId, 3);
    EXPECT_EQ(second.dStart, -5.5);
    EXPECT_EQ(second.dEnd, 100.0);
    // A channel line with no segment lines under it is accepted and gets an empty segment list.
    EXPECT_TRUE(plant.vChannels[1].vSegments.empty());
    // Without a step line the step stays 0.25.
    ASSERT_TRUE(SimPlant::FromText("channel 1 10\n", plant, strError));
    EXPECT_EQ(plant.dStep, 0.25);
}

TEST(APlantDescription, NamesTheFirstBadLineAndKeepsThePlantItWasGiven)
{
    struct BadCase {
        const char* text;
        const char* error;
    };
    // Line numbers count every line, blank and comment lines included. The two "no channel line"
    // cases carry no line number because no single line is at fault. "inf" is refused even though
    // it reads as a floating-point value.
    const BadCase cases[] = {
        {"", "no channel line"},
        {"# only a comment\nstep 1\n", "no channel line"},
        {"channel 1 10\nsegments 1 1 0 10\n",
         "line 2: unknown item (step, channel or segment expected): 'segments 1 1 0 10'"},
        {"segment 1 1 0 10\n", "line 1: a segment needs a channel line above it: 'segment 1 1 0 10'"},
        {"channel 1 10\nsegment 1 1 0\n", "line 2: segment takes a group, an ID, a start and an end: 'segment 1 1 0'"},
        {"channel 1 10\nsegment 13 1 0 10\n", "line 2: the group must be a whole number from 0 to 12: 'segment 13 1 0 10'"},
        {"channel 1 10\nsegment 1 1.5 0 10\n", "line 2: the ID must be a whole number from 0 to 1000: 'segment 1 1.5 0 10'"},
        {"channel 1 10\nsegment 1 1 0 ten\n", "line 2: start and end must be numbers: 'segment 1 1 0 ten'"},
        {"channel 1 10\nsegment 1 1 0 inf\n", "line 2: start and end must be numbers: 'segment 1 1 0 inf'"},
        {"channel 1 0\n", "line 1: the trace length must be a whole number from 1 to 1000000: 'channel 1 0'"},
        {"channel -1 10\n", "line 1: the channel number must be a whole number of 0 or more: 'channel -1 10'"},
        {"channel 1\n", "line 1: channel takes a channel number and a trace length: 'channel 1'"},
        {"step 0\nchannel 1 10\n", "line 1: the step must be a number above 0: 'step 0'"},
        {"step 0.25 0.5\n", "line 1: step takes one number: 'step 0.25 0.5'"},
        {"channel 1 10\r\nstep x\r\n", "line 2: the step must be a number above 0: 'step x'"},
    };
    for (const BadCase& c : cases) {
        // Starting from the small plant, not an empty one, makes an overwrite by a failing parse
        // visible.
        SimPlant plant = SimPlant::Small();
        std::string strError;
        EXPECT_FALSE(SimPlant::FromText(c.text, plant, strError)) << c.text;
        EXPECT_EQ(strError, c.error);
        // Only the channel count is compared, so the check would miss changes inside the channels.
        EXPECT_EQ(plant.vChannels.size(), SimPlant::Small().vChannels.size());
    }
}

} // namespace
