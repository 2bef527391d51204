// Figures computed from a plane image, the register image written from them and from the server's active
// alarms through the map, and the map's addresses.
#include "CRegisterImage.h"
#include "ModbusRegisterMap.h"
#include "PlaneFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace ModbusMap;

namespace {

// The value of an invalid cell in the images fed to the figures, and also the value each invalid
// float of the figures and of the register image reads back as, so the tests use it both as input
// and as expectation.
constexpr float X = -300.0F;  // an invalid cell

// Lays the cells out line by line, nWidth points per line and nLines lines, computes the figures
// and marks them present, which a default slot such as slot 11 below is not.
PlaneFigures Plane(const std::vector<float>& vCells, int nWidth, int nLines)
{
    PlaneFigures plane;
    plane.ComputeFromImage(vCells, nWidth, nLines);
    plane.bPresent = true;
    return plane;
}

// Builds one server alarm for a tank and plane; the NoData alarms below pass NaN as their lowest
// value.
CActiveAlarm Alarm(std::int32_t nTank, std::int32_t nPlane, eAlarmType type, float fLowest, bool bAcknowledged)
{
    CActiveAlarm alarm;
    alarm.nTank = nTank;
    alarm.nPlane = nPlane;
    alarm.type = type;
    alarm.fLowest = fLowest;
    alarm.bAcknowledged = bAcknowledged;
    return alarm;
}

} // namespace

TEST(PlaneFiguresFromAnImage, FollowTheServersLineStatisticsAndPlaneSummary)
{
    // Three lines of four points: the lowest minimum sits on lines 1 and 2 (line 1 reported), the highest
    // maximum on line 0; invalid cells do not count.
    const PlaneFigures plane = Plane({5, 6, X, 7, /**/ 3, 4, 4, 5, /**/ 9, 3, X, X}, 4, 3);
    ASSERT_EQ(plane.vLines.size(), 3U);
    EXPECT_EQ(plane.vLines[0].fMin, 5.0F);
    EXPECT_EQ(plane.vLines[0].fMax, 7.0F);
    EXPECT_EQ(plane.vLines[0].fAvg, 6.0F);
    EXPECT_EQ(plane.vLines[0].nCount, 3);
    EXPECT_EQ(plane.vLines[2].fAvg, 6.0F);
    EXPECT_EQ(plane.fMin, 3.0F);
    EXPECT_EQ(plane.nLineOfMin, 1);
    EXPECT_EQ(plane.fMax, 9.0F);
    EXPECT_EQ(plane.nLineOfMax, 2);
    // The plane average is the mean of the three line averages, 16 / 3, not the mean of the nine
    // valid cells, 46 / 9.
    EXPECT_EQ(plane.fAvg, (6.0F + 4.0F + 6.0F) / 3.0F);
    // 0xFFFF marks that no line is empty.
    EXPECT_EQ(plane.nFirstEmptyLine, 0xFFFF);

    // With no empty line, the lowest valid value and its line equal the plain lowest.
    EXPECT_EQ(plane.fLowestValid, 3.0F);
    EXPECT_EQ(plane.nLineOfLowestValid, 1);
    EXPECT_EQ(plane.nEmptyLines, 0);

    // A line without values takes part with -300.0 and is the first empty line; the lowest valid value
    // leaves the empty lines out and counts them.
    const PlaneFigures gap = Plane({1, 2, /**/ X, X, /**/ 3, 0.5F, /**/ X, X}, 2, 4);
    EXPECT_EQ(gap.vLines[1].fMin, X);
    EXPECT_EQ(gap.vLines[1].nCount, 0);
    EXPECT_EQ(gap.fMin, X);
    EXPECT_EQ(gap.nLineOfMin, 1);
    EXPECT_EQ(gap.nFirstEmptyLine, 1);
    EXPECT_EQ(gap.fLowestValid, 0.5F);
    EXPECT_EQ(gap.nLineOfLowestValid, 2);
    EXPECT_EQ(gap.nEmptyLines, 2);

    // No lines at all, and an image shorter than its sizes claim: invalid figures, nothing read past it.
    const PlaneFigures none = Plane({}, 10, 0);
    // With zero lines no line can be empty, so the first empty line stays at 0xFFFF while the
    // lowest falls back to the invalid value.
    EXPECT_EQ(none.fMin, X);
    EXPECT_EQ(none.nFirstEmptyLine, 0xFFFF);
    EXPECT_EQ(none.fLowestValid, X);
    // The line of the lowest valid value is negative when there is none.
    EXPECT_LT(none.nLineOfLowestValid, 0);
    const PlaneFigures shortImage = Plane({1, 2, 3}, 2, 2);
    EXPECT_EQ(shortImage.vLines[1].nCount, 0);
}

TEST(ARegisterImage, WritesEveryFieldAtItsAddressWithFloatsHighWordFirst)
{
    GatewaySnapshot snapshot;
    snapshot.eStatus = eGatewayStatus_Live;
    snapshot.nHeartbeat = 4242;
    snapshot.dSecondsSinceTrace = 3.7;
    snapshot.nTanks = 2;
    snapshot.nPlanes = 7;
    snapshot.aSlots[0] = Plane({1.5F, 2.5F, /**/ 0.5F, 3.0F}, 2, 2);
    // An age far beyond what a register holds; it reads back clamped to kMaxSeconds.
    snapshot.aSlots[0].dAgeSeconds = 1e9;
    snapshot.aSlots[5] = Plane({-27.0F, 10.0F}, 2, 1);  // the top plane, below its own threshold
    snapshot.aSlots[6] = Plane({-27.0F, 10.0F}, 2, 1);  // plane 0 of tank 1: below Alarm4Other too
    snapshot.aSlots[7] = Plane({X, X}, 2, 1);           // no values: invalid, no alarm
    snapshot.aSlots[8] = Plane({-25.0F, 10.0F}, 2, 1);
    // A broken fibre section: line 1 has no values, line 2 is cold. The server's lowest is -300.0.
    snapshot.aSlots[9] = Plane({1.0F, 5.0F, /**/ X, X, /**/ -6.9F, 3.0F}, 2, 3);
    // -27 in slots 5 and 6 is below both thresholds, 2.0 and -26.0; -25 in slot 8 is below only
    // 2.0 and still raises the alarm.
    const CRegisterImage image(snapshot, AlarmThresholds{2.0F, -26.0F});

    // The header holds the map version, tank count, plane count, heartbeat and status at addresses
    // 0 to 4, as the snapshot set them.
    EXPECT_EQ(image.U16(0), kVersion);
    EXPECT_EQ(image.U16(1), 2);
    EXPECT_EQ(image.U16(2), 7);
    EXPECT_EQ(image.U16(3), 4242);
    EXPECT_EQ(image.U16(4), eGatewayStatus_Live);
    // 3.7 seconds since the trace is truncated to 3, not rounded to 4.
    EXPECT_EQ(image.U16(5), 3);
    // 0.5 is 0x3F000000: high word first.
    EXPECT_EQ(image.U16(100), 0x3F00);
    EXPECT_EQ(image.U16(101), 0x0000);
    EXPECT_EQ(image.F32(102), 3.0F);
    EXPECT_EQ(image.F32(104), 1.875F);
    EXPECT_EQ(image.U16(106), 1);       // line of the lowest
    EXPECT_EQ(image.U16(107), 1);       // line of the highest
    EXPECT_EQ(image.U16(108), kNoValue);  // every line has values
    EXPECT_EQ(image.U16(109), 1);       // 0.5 is below 2.0
    EXPECT_EQ(image.U16(110), kMaxSeconds);
    // Slot 0's line count: two lines.
    EXPECT_EQ(image.U16(111), 2);
    // The version 2 block for slot 0 starts at 250, apart from the first plane block.
    EXPECT_EQ(image.F32(250), 0.5F);  // lowest valid
    EXPECT_EQ(image.U16(252), 1);     // its line
    EXPECT_EQ(image.U16(253), 0);     // no empty line
    EXPECT_EQ(image.F32(1000), 1.5F);
    EXPECT_EQ(image.F32(1006 + 2), 3.0F);  // line 1's highest
    EXPECT_EQ(image.F32(1012), X);         // beyond the plane's lines

    // Slots 5, 6 and 8 alarm by their lows of -27 and -25; slot 7 has no values, so its invalid
    // lowest raises no alarm.
    EXPECT_EQ(image.Get(eField_PlaneAlarm, 5), 1);
    EXPECT_EQ(image.Get(eField_PlaneAlarm, 6), 1);
    EXPECT_EQ(image.Get(eField_PlaneAlarm, 8), 1);
    EXPECT_EQ(image.Get(eField_PlaneAlarm, 7), 0);
    // Slot 7 is present but wholly invalid: its floats read the invalid value, its lines and age
    // read kNoValue, and its only line counts as empty.
    EXPECT_EQ(image.GetFloat(eField_PlaneLowest, 7), X);
    EXPECT_EQ(image.GetFloat(eField_PlaneAverage, 7), X);
    EXPECT_EQ(image.Get(eField_PlaneLineOfLowest, 7), kNoValue);
    EXPECT_EQ(image.Get(eField_PlaneAge, 7), kNoValue);
    EXPECT_EQ(image.GetFloat(eField_PlaneLowestValid, 7), X);
    EXPECT_EQ(image.Get(eField_PlaneLineOfLowestValid, 7), kNoValue);
    EXPECT_EQ(image.Get(eField_PlaneEmptyLines, 7), 1);

    EXPECT_EQ(image.GetFloat(eField_PlaneLowest, 9), X);
    EXPECT_EQ(image.Get(eField_PlaneLastValidLine, 9), 1);
    EXPECT_EQ(image.Get(eField_PlaneAlarm, 9), 1) << "a broken line hides the cold one";
    EXPECT_EQ(image.GetFloat(eField_PlaneLowestValid, 9), -6.9F);
    EXPECT_EQ(image.Get(eField_PlaneLineOfLowestValid, 9), 2);
    EXPECT_EQ(image.Get(eField_PlaneEmptyLines, 9), 1);
    // A slot without plane.
    EXPECT_EQ(image.GetFloat(eField_PlaneHighest, 11), X);
    EXPECT_EQ(image.Get(eField_PlaneLineCount, 11), 0);
    EXPECT_EQ(image.Get(eField_PlaneEmptyLines, 11), 0);
    EXPECT_EQ(image.GetFloat(eField_PlaneLowestValid, 11), X);
}

TEST(ARegisterImage, WithoutServerReadsInvalidEverywhereAndNeverZero)
{
    GatewaySnapshot snapshot;
    snapshot.nHeartbeat = 9;
    snapshot.nTanks = 1;
    snapshot.aSlots[0] = Plane({1.0F, 2.0F}, 2, 1);  // left over from before: must not show
    // Built with the default thresholds; the snapshot's status keeps its default, which reads as
    // no server.
    const CRegisterImage image(snapshot);
    EXPECT_EQ(image.U16(4), eGatewayStatus_NoServer);
    EXPECT_EQ(image.U16(3), 9);
    // Without a server the tank count reads 0 despite nTanks, while the heartbeat still shows.
    EXPECT_EQ(image.U16(1), 0);
    // The seconds since the trace read as unknown rather than zero.
    EXPECT_EQ(image.U16(5), kNoValue);
    // Every slot, slot 0's left-over plane included, reads invalid floats for the plane and for
    // its first and last line.
    for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot) {
        for (const eMapField eField : {eField_PlaneLowest, eField_PlaneHighest, eField_PlaneAverage})
            EXPECT_EQ(image.GetFloat(eField, nSlot), X);
        for (int nLine : {0, kLinesPerPlane - 1})
            for (const eMapField eField : {eField_LineLowest, eField_LineHighest, eField_LineAverage})
                ASSERT_EQ(image.GetFloat(eField, nSlot, nLine), X);
        // The alarm flag reads 0, but the line of the highest reads kNoValue.
        EXPECT_EQ(image.Get(eField_PlaneAlarm, nSlot), 0);
        EXPECT_EQ(image.Get(eField_PlaneLineOfHighest, nSlot), kNoValue);
        EXPECT_EQ(image.GetFloat(eField_PlaneLowestValid, nSlot), X);
    }
}

TEST(TheRegisterMap, HasNoOverlappingFieldsAndItsZonesCoverEveryField)
{
    // Counts how many fields claim each register below kMapEnd.
    std::vector<int> vUse(kMapEnd, 0);
    for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot)
        for (int nLine = 0; nLine < kLinesPerPlane; ++nLine)
            for (const RegisterField& field : kFields) {
                if ((field.eBlock == eRegisterBlock::Header && (nSlot > 0 || nLine > 0)) ||
                    (field.eBlock != eRegisterBlock::Line && nLine > 0))
                    continue;
                const int nAddress = FieldAddress(field.eField, nSlot, nLine);
                // A field spans Quantity registers for its type, two for a float, and each of them
                // must lie inside a zone.
                for (int i = 0; i < Quantity(field.eType); ++i) {
                    ASSERT_NE(ZoneOf(nAddress + i), nullptr) << nAddress + i;
                    ++vUse[static_cast<std::size_t>(nAddress + i)];
                }
            }
    // Each register inside a zone belongs to exactly one field and each register outside every
    // zone to none, so fields neither overlap nor leave gaps in a zone.
    for (int a = 0; a < kMapEnd; ++a)
        ASSERT_EQ(vUse[static_cast<std::size_t>(a)], ZoneOf(a) != nullptr ? 1 : 0) << "address " << a;
}

TEST(ARegisterImage, CountsTheActiveAlarmsPerPlaneAndForThePlantWhateverTheStatus)
{
    constexpr auto Cold = eAlarmType::Cold;
    constexpr auto NoData = eAlarmType::NoData;
    // NoData alarms carry NaN as their lowest; the image shows the invalid value for it.
    const float fNaN = std::nanf("");
    struct SlotAlarms {
        std::uint16_t nActive;
        std::uint16_t nUnacknowledged;
        float fLowest;
    };
    struct Case {
        const char* szName;
        bool bKnown;
        std::vector<CActiveAlarm> vAlarms;
        std::uint16_t nActive;
        std::uint16_t nUnacknowledged;
        std::map<int, SlotAlarms> mapSlots;  // every other slot: no alarm
    };
    // A slot is the tank times six plus the plane: tank 0 plane 2 is slot 2, tank 1 plane 1 is
    // slot 7 and tank 1 plane 5 is slot 11. In the two-planes case, slot 2 holds two alarms, one
    // of them unacknowledged, with lowest -7.25 of -3.5 and -7.25; slot 7 holds two acknowledged
    // alarms whose lowest, 1.5, leaves the NaN out. A tank 2 alarm counts for the plant but lands
    // in no slot.
    const std::vector<Case> vCases = {
        {"unknown", false, {}, kNoValue, kNoValue, {}},
        {"none", true, {}, 0, 0, {}},
        {"one cold unacknowledged", true, {Alarm(0, 2, Cold, -3.5F, false)}, 1, 1, {{2, {1, 1, -3.5F}}}},
        {"acknowledged", true, {Alarm(0, 2, Cold, -3.5F, true)}, 1, 0, {{2, {1, 0, -3.5F}}}},
        {"no data", true, {Alarm(1, 5, NoData, fNaN, false)}, 1, 1, {{11, {1, 1, X}}}},
        {"two planes",
         true,
         {Alarm(0, 2, Cold, -3.5F, true), Alarm(1, 1, Cold, 1.5F, true), Alarm(0, 2, Cold, -7.25F, false),
          Alarm(1, 1, NoData, fNaN, true)},
         4,
         1,
         {{2, {2, 1, -7.25F}}, {7, {2, 0, 1.5F}}}},
        {"a tank beyond the map", true, {Alarm(2, 0, Cold, -1.0F, false)}, 1, 1, {}},
    };
    for (const Case& test : vCases) {
        // The alarm counts are the same whether or not the server is live.
        for (const eGatewayStatus eStatus : {eGatewayStatus_Live, eGatewayStatus_NoServer}) {
            SCOPED_TRACE(std::string(test.szName) + (eStatus == eGatewayStatus_Live ? ", live" : ", no server"));
            GatewaySnapshot snapshot;
            snapshot.eStatus = eStatus;
            // An unknown case leaves pAlarms empty, and every count then reads kNoValue instead of
            // 0.
            if (test.bKnown)
                snapshot.pAlarms = std::make_shared<const std::vector<CActiveAlarm>>(test.vAlarms);
            const CRegisterImage image(snapshot);
            EXPECT_EQ(image.Get(eField_ActiveAlarms), test.nActive);
            EXPECT_EQ(image.Get(eField_UnacknowledgedAlarms), test.nUnacknowledged);
            for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot) {
                const auto it = test.mapSlots.find(nSlot);
                // Slots without an alarm read 0 when the list is known and kNoValue when it is
                // not; their lowest alarm reads the invalid value either way.
                const std::uint16_t nNone = test.bKnown ? 0 : kNoValue;
                const SlotAlarms expected = it != test.mapSlots.end() ? it->second : SlotAlarms{nNone, nNone, X};
                EXPECT_EQ(image.Get(eField_PlaneActiveAlarms, nSlot), expected.nActive) << "slot " << nSlot;
                EXPECT_EQ(image.Get(eField_PlaneUnacknowledged, nSlot), expected.nUnacknowledged) << "slot " << nSlot;
                EXPECT_EQ(image.GetFloat(eField_PlaneLowestAlarm, nSlot), expected.fLowest) << "slot " << nSlot;
            }
        }
    }
}

TEST(TheRegisterMap, KeepsTheAddressesOfEarlierVersionsAndAddsTheAlarmsBehindThem)
{
    EXPECT_EQ(kVersion, 3);
    struct Pinned {
        eMapField eField;
        int nSlot;
        int nLine;
        int nAddress;
    };
    const Pinned aPinned[] = {
        // Version 1.
        {eField_MapVersion, 0, 0, 0},
        {eField_TankCount, 0, 0, 1},
        {eField_PlaneCount, 0, 0, 2},
        {eField_Heartbeat, 0, 0, 3},
        {eField_Status, 0, 0, 4},
        {eField_SecondsSinceTrace, 0, 0, 5},
        {eField_PlaneLowest, 0, 0, 100},
        {eField_PlaneHighest, 0, 0, 102},
        {eField_PlaneAverage, 0, 0, 104},
        {eField_PlaneLineOfLowest, 0, 0, 106},
        {eField_PlaneLineOfHighest, 0, 0, 107},
        {eField_PlaneLastValidLine, 0, 0, 108},
        {eField_PlaneAlarm, 0, 0, 109},
        {eField_PlaneAge, 0, 0, 110},
        {eField_PlaneLineCount, 11, 0, 243},
        {eField_LineLowest, 0, 0, 1000},
        {eField_LineHighest, 0, 0, 1002},
        {eField_LineAverage, 11, 499, 36998},
        // Version 2.
        {eField_PlaneLowestValid, 0, 0, 250},
        {eField_PlaneLineOfLowestValid, 0, 0, 252},
        {eField_PlaneEmptyLines, 11, 0, 297},
        // Version 3.
        {eField_ActiveAlarms, 0, 0, 6},
        {eField_UnacknowledgedAlarms, 0, 0, 7},
        {eField_PlaneActiveAlarms, 0, 0, 300},
        {eField_PlaneUnacknowledged, 0, 0, 301},
        {eField_PlaneLowestAlarm, 0, 0, 302},
        {eField_PlaneLowestAlarm, 11, 0, 346},
    };
    for (const Pinned& pinned : aPinned)
        EXPECT_EQ(FieldAddress(pinned.eField, pinned.nSlot, pinned.nLine), pinned.nAddress)
            << "field " << pinned.eField;
    // The header is read in one request, the alarm counts with it.
    EXPECT_EQ(ZoneOf(FieldAddress(eField_UnacknowledgedAlarms)), ZoneOf(0));
    // The second register of slot 11's lowest alarm, 347, lies in the same zone as 300, the start
    // of the alarm block.
    EXPECT_EQ(ZoneOf(FieldAddress(eField_PlaneLowestAlarm, 11) + 1), ZoneOf(300));
}
