// Figures computed from a plane image, and the register image written from them through the map.
#include "CRegisterImage.h"
#include "ModbusRegisterMap.h"
#include "PlaneFigures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ModbusMap;

namespace {

constexpr float X = -300.0F;  // an invalid cell

PlaneFigures Plane(const std::vector<float>& vCells, int nWidth, int nLines)
{
    PlaneFigures plane;
    plane.ComputeFromImage(vCells, nWidth, nLines);
    plane.bPresent = true;
    return plane;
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
    EXPECT_EQ(plane.fAvg, (6.0F + 4.0F + 6.0F) / 3.0F);
    EXPECT_EQ(plane.nFirstEmptyLine, 0xFFFF);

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
    EXPECT_EQ(none.fMin, X);
    EXPECT_EQ(none.nFirstEmptyLine, 0xFFFF);
    EXPECT_EQ(none.fLowestValid, X);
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
    snapshot.aSlots[0].dAgeSeconds = 1e9;
    snapshot.aSlots[5] = Plane({-27.0F, 10.0F}, 2, 1);  // the top plane, below its own threshold
    snapshot.aSlots[6] = Plane({-27.0F, 10.0F}, 2, 1);  // plane 0 of tank 1: below Alarm4Other too
    snapshot.aSlots[7] = Plane({X, X}, 2, 1);           // no values: invalid, no alarm
    snapshot.aSlots[8] = Plane({-25.0F, 10.0F}, 2, 1);
    // A broken fibre section: line 1 has no values, line 2 is cold. The server's lowest is -300.0.
    snapshot.aSlots[9] = Plane({1.0F, 5.0F, /**/ X, X, /**/ -6.9F, 3.0F}, 2, 3);
    const CRegisterImage image(snapshot, AlarmThresholds{2.0F, -26.0F});

    EXPECT_EQ(image.U16(0), kVersion);
    EXPECT_EQ(image.U16(1), 2);
    EXPECT_EQ(image.U16(2), 7);
    EXPECT_EQ(image.U16(3), 4242);
    EXPECT_EQ(image.U16(4), eGatewayStatus_Live);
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
    EXPECT_EQ(image.U16(111), 2);
    EXPECT_EQ(image.F32(250), 0.5F);  // lowest valid
    EXPECT_EQ(image.U16(252), 1);     // its line
    EXPECT_EQ(image.U16(253), 0);     // no empty line
    EXPECT_EQ(image.F32(1000), 1.5F);
    EXPECT_EQ(image.F32(1006 + 2), 3.0F);  // line 1's highest
    EXPECT_EQ(image.F32(1012), X);         // beyond the plane's lines

    EXPECT_EQ(image.Get(eField_PlaneAlarm, 5), 1);
    EXPECT_EQ(image.Get(eField_PlaneAlarm, 6), 1);
    EXPECT_EQ(image.Get(eField_PlaneAlarm, 8), 1);
    EXPECT_EQ(image.Get(eField_PlaneAlarm, 7), 0);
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
    const CRegisterImage image(snapshot);
    EXPECT_EQ(image.U16(4), eGatewayStatus_NoServer);
    EXPECT_EQ(image.U16(3), 9);
    EXPECT_EQ(image.U16(1), 0);
    EXPECT_EQ(image.U16(5), kNoValue);
    for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot) {
        for (const eMapField eField : {eField_PlaneLowest, eField_PlaneHighest, eField_PlaneAverage})
            EXPECT_EQ(image.GetFloat(eField, nSlot), X);
        for (int nLine : {0, kLinesPerPlane - 1})
            for (const eMapField eField : {eField_LineLowest, eField_LineHighest, eField_LineAverage})
                ASSERT_EQ(image.GetFloat(eField, nSlot, nLine), X);
        EXPECT_EQ(image.Get(eField_PlaneAlarm, nSlot), 0);
        EXPECT_EQ(image.Get(eField_PlaneLineOfHighest, nSlot), kNoValue);
        EXPECT_EQ(image.GetFloat(eField_PlaneLowestValid, nSlot), X);
    }
}

TEST(TheRegisterMap, HasNoOverlappingFieldsAndItsZonesCoverEveryField)
{
    std::vector<int> vUse(kMapEnd, 0);
    for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot)
        for (int nLine = 0; nLine < kLinesPerPlane; ++nLine)
            for (const RegisterField& field : kFields) {
                if ((field.eBlock == eRegisterBlock::Header && (nSlot > 0 || nLine > 0)) ||
                    (field.eBlock != eRegisterBlock::Line && nLine > 0))
                    continue;
                const int nAddress = FieldAddress(field.eField, nSlot, nLine);
                for (int i = 0; i < Quantity(field.eType); ++i) {
                    ASSERT_NE(ZoneOf(nAddress + i), nullptr) << nAddress + i;
                    ++vUse[static_cast<std::size_t>(nAddress + i)];
                }
            }
    for (int a = 0; a < kMapEnd; ++a)
        ASSERT_EQ(vUse[static_cast<std::size_t>(a)], ZoneOf(a) != nullptr ? 1 : 0) << "address " << a;
}
