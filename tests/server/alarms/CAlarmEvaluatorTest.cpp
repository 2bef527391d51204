// The server's cold-area alarms over a run of traces: persistence, deepening, the deadband, following
// an area that moves, merges and splits, restored alarms, "no data" and acknowledgements.
#include "CAlarmEvaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Plane 0 (threshold 2) of 10 x 4 cells, 20 x 8 metres: 2 m x 2 m a cell, 4 square metres.
constexpr int W = 10;
constexpr int H = 4;

// A plane written line 0 first: '.' 10 degrees, '+' 2.3 (above the threshold, within the deadband),
// '#' invalid, a digit d the value -d.
std::vector<float> Plane(const std::vector<std::string>& vLines)
{
    std::vector<float> vCells;
    for (const std::string& line : vLines)
        for (const char c : line)
            vCells.push_back(c == '.' ? 10.0F : c == '+' ? 2.3F : c == '#' ? -300.0F : -static_cast<float>(c - '0'));
    return vCells;
}

// The rows of one trace as "raised 1, deepened 1".
std::string Events(const std::vector<CAlarmRow>& vRows)
{
    std::string text;
    for (const CAlarmRow& row : vRows)
        text += (text.empty() ? "" : ", ") + std::string(AlarmEventName(row.event)) + " "
            + std::to_string(row.nAlarmId);
    return text;
}

CAlarmSettings Rules()
{
    CAlarmSettings settings;
    settings.m_nPersistence = 3;
    settings.m_fDeadband = 0.5F;
    settings.m_fDeepenStep = 1.0F;
    settings.m_fExpandFraction = 0.0F;
    return settings;
}

class AnEvaluator : public ::testing::Test {
protected:
    std::string Judge(const std::vector<std::string>& vLines)
    {
        const std::vector<float> vCells = Plane(vLines);
        vRows.clear();
        evaluator.JudgePlane(1, 0, vCells.data(), W, H, 20, 8, ++ftNow, vRows);
        return Events(vRows);
    }

    CAlarmEvaluator evaluator{Rules()};
    std::vector<CAlarmRow> vRows;
    FILETIME64 ftNow = 1000;
};

const std::vector<std::string> kCold = {"..........", "...11.....", "...1......", ".........."};
const std::vector<std::string> kWarm = {"..........", "..........", "..........", ".........."};

struct Scenario {
    const char* szName;
    // One plane per trace and the rows it must give.
    std::vector<std::pair<std::vector<std::string>, std::string>> vTraces;
};

TEST_F(AnEvaluator, GivesTheRowsOfEachScenario)
{
    const std::vector<std::string> kDeeper2 = {"..........", "...12.....", "...1......", ".........."};
    const std::vector<std::string> kDeeper3 = {"..........", "...13.....", "...1......", ".........."};
    const std::vector<std::string> kWithin = {"..........", "...++.....", "...+......", ".........."};
    const std::vector<std::string> kTwo = {"..........", ".11....11.", "..........", ".........."};
    const Scenario scenarios[] = {
        {"two traces raise nothing", {{kCold, ""}, {kCold, ""}, {kWarm, ""}}},
        {"a gap restarts the count", {{kCold, ""}, {kCold, ""}, {kWarm, ""}, {kCold, ""}, {kCold, ""}}},
        {"the third trace raises", {{kCold, ""}, {kCold, ""}, {kCold, "raised 1"}, {kCold, ""}}},
        {"a fall of the step is no deepening, more is",
            {{kCold, ""}, {kCold, ""}, {kCold, "raised 1"}, {kDeeper2, ""}, {kDeeper3, "deepened 1"},
                {kDeeper3, ""}}},
        {"just above the threshold stays, above the deadband clears",
            {{kCold, ""}, {kCold, ""}, {kCold, "raised 1"}, {kWithin, ""}, {kWithin, ""}, {kWarm, "cleared 1"},
                {kCold, ""}}},
        {"an area that moves a cell each trace is followed",
            {{{"..........", ".11.......", "..........", ".........."}, ""},
                {{"..........", "..11......", "..........", ".........."}, ""},
                {{"..........", "...11.....", "..........", ".........."}, "raised 1"},
                {{"..........", "....11....", "..........", ".........."}, ""},
                {{"..........", ".....11...", "..........", ".........."}, ""}}},
        {"two areas merge: the older alarm goes on, the other clears",
            {{kTwo, ""}, {kTwo, ""}, {kTwo, "raised 1, raised 2"}, {{"..........", ".11111111.", "..........",
                 ".........."}, "cleared 2"}, {{"..........", ".11111111.", "..........", ".........."}, ""}}},
        {"an area splits: the alarm goes on with the part it shares most cells with, the other persists first",
            {{{"..........", ".11111111.", "..........", ".........."}, ""},
                {{"..........", ".11111111.", "..........", ".........."}, ""},
                {{"..........", ".11111111.", "..........", ".........."}, "raised 1"},
                {{"..........", ".13.11111.", "..........", ".........."}, ""},
                {{"..........", ".13.11111.", "..........", ".........."}, ""},
                {{"..........", ".13.11111.", "..........", ".........."}, "raised 2"}}},
        {"invalid cells alone are no area", {{{"..........", "...##.....", "..........", ".........."}, ""},
            {{"..........", "...##.....", "..........", ".........."}, ""},
            {{"..........", "...##.....", "..........", ".........."}, ""}}},
    };
    for (const Scenario& scenario : scenarios) {
        evaluator = CAlarmEvaluator(Rules());
        for (std::size_t i = 0; i < scenario.vTraces.size(); ++i)
            EXPECT_EQ(Judge(scenario.vTraces[i].first), scenario.vTraces[i].second)
                << scenario.szName << ", trace " << i;
    }
}

TEST_F(AnEvaluator, RecordsTheAreaWithItsLowestCellInMetres)
{
    const std::vector<std::string> kPlane = {"..........", "...12.....", "...1......", ".........."};
    Judge(kPlane);
    Judge(kPlane);
    ASSERT_EQ(Judge(kPlane), "raised 1");
    const CAlarmRow& row = vRows[0];
    EXPECT_EQ(row.ftTime, ftNow);
    EXPECT_EQ(row.nTank, 1);
    EXPECT_EQ(row.nPlane, 0);
    EXPECT_EQ(row.type, eAlarmType::Cold);
    EXPECT_FLOAT_EQ(row.fLowest, -2.0F);
    // Cell 4 of line 1: (4 + 0.5) x 2 m along, (1 + 0.5) x 2 m up; three cells of 4 square metres.
    EXPECT_FLOAT_EQ(row.fXMetres, 9.0F);
    EXPECT_FLOAT_EQ(row.fYMetres, 3.0F);
    EXPECT_FLOAT_EQ(row.fAreaM2, 12.0F);
    EXPECT_FLOAT_EQ(row.fThreshold, 2.0F);
    EXPECT_EQ(row.cells, (CAlarmCells{3, 1, 4, 2}));
    ASSERT_EQ(evaluator.Active().size(), 1U);
    EXPECT_EQ(evaluator.Active()[0].ftSince, ftNow);
    EXPECT_FLOAT_EQ(evaluator.Active()[0].fLowest, -2.0F);

    // A deepening moves the recorded lowest value and its place; the clear repeats them.
    Judge({"..........", "...12.....", "...14.....", ".........."});
    ASSERT_EQ(Events(vRows), "deepened 1");
    EXPECT_FLOAT_EQ(vRows[0].fLowest, -4.0F);
    EXPECT_FLOAT_EQ(vRows[0].fYMetres, 5.0F);
    EXPECT_FLOAT_EQ(vRows[0].fAreaM2, 16.0F);
    Judge(kWarm);
    ASSERT_EQ(Events(vRows), "cleared 1");
    EXPECT_FLOAT_EQ(vRows[0].fLowest, -4.0F);
    EXPECT_TRUE(evaluator.Active().empty());
}

TEST_F(AnEvaluator, RaisesWithTheWideningOfTheSettings)
{
    // 0.25 widens by 2 cells sideways and by 1 line, the edge lines left as they are.
    CAlarmSettings settings = Rules();
    settings.m_nPersistence = 1;
    settings.m_fExpandFraction = 0.25F;
    CAlarmEvaluator wide(settings);
    const std::vector<float> vCells = Plane({"..........", "....3.....", "..........", ".........."});
    wide.JudgePlane(1, 0, vCells.data(), W, H, 20, 8, 1, vRows);
    ASSERT_EQ(Events(vRows), "raised 1");
    // Cells 2..6 of lines 1 and 2, and the box widened by the radii once more, within the plane.
    EXPECT_EQ(vRows[0].cells, (CAlarmCells{0, 0, 8, 3}));
    EXPECT_FLOAT_EQ(vRows[0].fAreaM2, 40.0F);
    EXPECT_FLOAT_EQ(vRows[0].fXMetres, 9.0F);

    // At the edge, cell 1 is within the radius and stays warm; cell 2, cold only by the widening, makes
    // an area of its own that holds no cold cell and raises nothing.
    CAlarmEvaluator edge(settings);
    vRows.clear();
    const std::vector<float> vEdge = Plane({"..........", "3.........", "..........", ".........."});
    edge.JudgePlane(1, 0, vEdge.data(), W, H, 20, 8, 1, vRows);
    EXPECT_EQ(Events(vRows), "raised 1");
    // Nor does it take the alarm's place, or end it as if the two had merged.
    vRows.clear();
    edge.JudgePlane(1, 0, vEdge.data(), W, H, 20, 8, 2, vRows);
    EXPECT_EQ(Events(vRows), "");
}

TEST_F(AnEvaluator, ContinuesARestoredAlarmWithoutASecondRaise)
{
    CActiveAlarm restored;
    restored.nAlarmId = 7;
    restored.nTank = 1;
    restored.nPlane = 0;
    restored.fLowest = -1.0F;
    restored.fThreshold = 2.0F;
    restored.cells = {3, 1, 4, 2};
    CActiveAlarm elsewhere = restored;
    elsewhere.nAlarmId = 5;
    elsewhere.cells = {8, 3, 9, 3};
    evaluator.Restore({restored, elsewhere}, 9);
    EXPECT_EQ(evaluator.Active()[0].nAlarmId, 5);

    // The area where alarm 7 was goes on as it, deepens from its recorded value; 5 is not seen again.
    EXPECT_EQ(Judge(kCold), "cleared 5");
    EXPECT_EQ(Judge({"..........", "...13.....", "...1......", ".........."}), "deepened 7");
    // A new area takes the next id given.
    const std::vector<std::string> kNew = {"..........", "...13.....", "...1......", "........1."};
    Judge(kNew);
    Judge(kNew);
    EXPECT_EQ(Judge(kNew), "raised 9");
}

TEST_F(AnEvaluator, RaisesAndClearsNoDataOncePerPlane)
{
    evaluator.JudgeData(1, 5, false, 10, vRows);
    evaluator.JudgeData(1, 5, false, 11, vRows);
    ASSERT_EQ(Events(vRows), "raised 1");
    EXPECT_EQ(vRows[0].type, eAlarmType::NoData);
    EXPECT_EQ(vRows[0].nPlane, 5);
    EXPECT_TRUE(std::isnan(vRows[0].fLowest));
    EXPECT_EQ(vRows[0].ftTime, 10);
    // Another plane's data say nothing about this one.
    evaluator.JudgeData(1, 4, true, 12, vRows);
    evaluator.JudgeData(1, 5, true, 13, vRows);
    evaluator.JudgeData(1, 5, true, 14, vRows);
    EXPECT_EQ(Events(vRows), "raised 1, cleared 1");
    EXPECT_TRUE(evaluator.Active().empty());
}

TEST_F(AnEvaluator, NoDataBreaksTheRunOfTraces)
{
    Judge(kCold);
    Judge(kCold);
    evaluator.JudgeData(1, 0, false, 20, vRows);
    evaluator.JudgeData(1, 0, true, 21, vRows);
    EXPECT_EQ(Judge(kCold), "");
    EXPECT_EQ(Judge(kCold), "");
    EXPECT_EQ(Judge(kCold), "raised 2");
}

TEST_F(AnEvaluator, AcknowledgesOnlyAnActiveAlarm)
{
    evaluator.JudgeData(1, 2, false, 10, vRows);
    vRows.clear();
    EXPECT_FALSE(evaluator.Acknowledge(2, 1000, "operator", "", 11, vRows));
    EXPECT_TRUE(vRows.empty());

    ASSERT_TRUE(evaluator.Acknowledge(1, 1000, "operator", "seen", 12, vRows));
    ASSERT_EQ(Events(vRows), "acknowledged 1");
    EXPECT_EQ(vRows[0].nUid, 1000U);
    EXPECT_EQ(vRows[0].strUser, "operator");
    EXPECT_EQ(vRows[0].strComment, "seen");
    EXPECT_EQ(vRows[0].type, eAlarmType::NoData);
    const CActiveAlarm& alarm = evaluator.Active()[0];
    EXPECT_TRUE(alarm.bAcknowledged);
    EXPECT_EQ(alarm.ftAcknowledged, 12);
    EXPECT_EQ(alarm.nAckUid, 1000U);
    EXPECT_EQ(alarm.strAckUser, "operator");
    EXPECT_EQ(alarm.strAckComment, "seen");

    // Once cleared it is no longer there to acknowledge.
    evaluator.JudgeData(1, 2, true, 13, vRows);
    vRows.clear();
    EXPECT_FALSE(evaluator.Acknowledge(1, 1000, "operator", "", 14, vRows));
    EXPECT_TRUE(vRows.empty());
}

} // namespace
