// Writing the register image from a snapshot, field by field through the map's table.
#include "CRegisterImage.h"

#include "PlantTypes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

using namespace ModbusMap;

namespace {

// Negative values become 0 and large ones become 0xFFFF, e.g. -1 gives 0 and 70000 gives 65535.
std::uint16_t Clamp16(std::int32_t nValue) { return static_cast<std::uint16_t>(std::clamp(nValue, 0, 0xFFFF)); }

// A count saturates below the value that stands for unknown.
std::uint16_t Count16(std::size_t nCount)
{
    // A count of kNoValue or more is written as kNoValue - 1, so a real count never reads as
    // unknown.
    return static_cast<std::uint16_t>(std::min<std::size_t>(nCount, kNoValue - 1));
}

} // namespace

// The default snapshot's status is NoServer, so Write sets every count to 0 and every figure to
// unknown or invalid.
CRegisterImage::CRegisterImage() : CRegisterImage(GatewaySnapshot{}) {}

CRegisterImage::CRegisterImage(const GatewaySnapshot& snapshot, const AlarmThresholds& thresholds)
    : m_vRegisters(static_cast<std::size_t>(kMapEnd), 0)
{
    // The vector is sized to kMapEnd and zero-filled first, so addresses Write never sets, such as
    // the gaps, stay 0.
    Write(snapshot, thresholds);
}

float CRegisterImage::F32(int nAddress) const
{
    // The high word sits at nAddress and the low word at nAddress + 1, the same order SetFloat
    // writes.
    const std::uint32_t nBits = (static_cast<std::uint32_t>(U16(nAddress)) << 16) | U16(nAddress + 1);
    return std::bit_cast<float>(nBits);
}

std::uint16_t CRegisterImage::AgeRegister(double dSeconds)
{
    // Written as a negated comparison so that NaN, like a negative age, becomes kNoValue.
    if (!(dSeconds >= 0.0))
        return kNoValue;
    // Ages at or above kMaxSeconds saturate at it. Smaller ages are truncated, e.g. 12.9 s gives
    // 12.
    if (dSeconds >= kMaxSeconds)
        return kMaxSeconds;
    return static_cast<std::uint16_t>(dSeconds);
}

void CRegisterImage::Set(eMapField eField, int nSlot, int nLine, std::uint16_t nValue)
{
    m_vRegisters[static_cast<std::size_t>(FieldAddress(eField, nSlot, nLine))] = nValue;
}

// High word first: register n holds bits 31..16.
void CRegisterImage::SetFloat(eMapField eField, int nSlot, int nLine, float fValue)
{
    const std::size_t nAddress = static_cast<std::size_t>(FieldAddress(eField, nSlot, nLine));
    // Any value IsValidTemperature rejects is written as kInvalidValue, so clients see a single
    // encoding for invalid.
    const std::uint32_t nBits = std::bit_cast<std::uint32_t>(IsValidTemperature(fValue) ? fValue : kInvalidValue);
    m_vRegisters[nAddress] = static_cast<std::uint16_t>(nBits >> 16);
    m_vRegisters[nAddress + 1] = static_cast<std::uint16_t>(nBits & 0xFFFFU);
}

void CRegisterImage::Write(const GatewaySnapshot& snapshot, const AlarmThresholds& thresholds)
{
    // Without a server, every count is 0 and every age and figure is unknown, whatever the rest of
    // the snapshot holds.
    const bool bServer = snapshot.eStatus != eGatewayStatus_NoServer;
    Set(eField_MapVersion, 0, 0, kVersion);
    Set(eField_TankCount, 0, 0, bServer ? Clamp16(snapshot.nTanks) : 0);
    Set(eField_PlaneCount, 0, 0, bServer ? Clamp16(snapshot.nPlanes) : 0);
    // Heartbeat and status are copied whatever the status, unlike the fields gated by bServer.
    Set(eField_Heartbeat, 0, 0, snapshot.nHeartbeat);
    Set(eField_Status, 0, 0, snapshot.eStatus);
    Set(eField_SecondsSinceTrace, 0, 0, bServer ? AgeRegister(snapshot.dSecondsSinceTrace) : kNoValue);

    for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot) {
        const PlaneFigures& plane = snapshot.aSlots[static_cast<std::size_t>(nSlot)];
        const bool bPresent = bServer && plane.bPresent;
        const bool bValidMin = bPresent && IsValidTemperature(plane.fMin);
        // A line without values (a broken fibre) must not hide a cold spot on the others.
        const bool bValidLowest = bPresent && plane.nLineOfLowestValid >= 0 && IsValidTemperature(plane.fLowestValid);
        // A slot is tank × ePlaneMax + plane, so nSlot % ePlaneMax gives the plane. Only ePlaneTop
        // is compared against fAlarm4Top.
        const float fThreshold = nSlot % ePlaneMax == ePlaneTop ? thresholds.fAlarm4Top : thresholds.fAlarm4Other;
        SetFloat(eField_PlaneLowest, nSlot, 0, bPresent ? plane.fMin : kInvalidValue);
        SetFloat(eField_PlaneHighest, nSlot, 0, bPresent ? plane.fMax : kInvalidValue);
        // The server averages the line averages with -300.0 for a line without values; that is no temperature.
        const bool bAllLines = plane.nFirstEmptyLine == kNoValue;
        SetFloat(eField_PlaneAverage, nSlot, 0, bPresent && bAllLines ? plane.fAvg : kInvalidValue);
        // A plane whose lowest value is invalid has no figures to point at.
        Set(eField_PlaneLineOfLowest, nSlot, 0, bValidMin ? Clamp16(plane.nLineOfMin) : kNoValue);
        Set(eField_PlaneLineOfHighest, nSlot, 0,
            bPresent && IsValidTemperature(plane.fMax) ? Clamp16(plane.nLineOfMax) : kNoValue);
        Set(eField_PlaneLastValidLine, nSlot, 0, bPresent ? Clamp16(plane.nFirstEmptyLine) : kNoValue);
        // The comparison is strict and uses the lowest valid value. With fAlarm4Other at 2.0, a
        // plane whose lowest is 1.9 gives 1, and one at exactly 2.0 gives 0.
        Set(eField_PlaneAlarm, nSlot, 0, bValidLowest && plane.fLowestValid < fThreshold ? 1 : 0);
        Set(eField_PlaneAge, nSlot, 0, bPresent ? AgeRegister(plane.dAgeSeconds) : kNoValue);
        Set(eField_PlaneLineCount, nSlot, 0, bPresent ? Clamp16(plane.nLines) : 0);
        SetFloat(eField_PlaneLowestValid, nSlot, 0, bValidLowest ? plane.fLowestValid : kInvalidValue);
        Set(eField_PlaneLineOfLowestValid, nSlot, 0, bValidLowest ? Clamp16(plane.nLineOfLowestValid) : kNoValue);
        Set(eField_PlaneEmptyLines, nSlot, 0, bPresent ? Clamp16(plane.nEmptyLines) : 0);
        // Lines past kLinesPerPlane are not served. Line slots past the plane's lines get a
        // default LineFigures, and SetFloat turns any invalid value in it into kInvalidValue.
        const std::size_t nServed = bPresent ? std::min<std::size_t>(plane.vLines.size(), kLinesPerPlane) : 0;
        for (int nLine = 0; nLine < kLinesPerPlane; ++nLine) {
            const bool bLine = static_cast<std::size_t>(nLine) < nServed;
            const LineFigures line = bLine ? plane.vLines[static_cast<std::size_t>(nLine)] : LineFigures{};
            SetFloat(eField_LineLowest, nSlot, nLine, line.fMin);
            SetFloat(eField_LineHighest, nSlot, nLine, line.fMax);
            SetFloat(eField_LineAverage, nSlot, nLine, line.fAvg);
        }
    }
    WriteAlarms(snapshot.pAlarms.get());
}

void CRegisterImage::WriteAlarms(const std::vector<CActiveAlarm>* pAlarms)
{
    // A null list means the alarms are unknown, so every alarm field reads unknown. An empty list
    // instead gives counts of 0 and kInvalidValue lowest values.
    if (pAlarms == nullptr) {
        Set(eField_ActiveAlarms, 0, 0, kNoValue);
        Set(eField_UnacknowledgedAlarms, 0, 0, kNoValue);
        for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot) {
            Set(eField_PlaneActiveAlarms, nSlot, 0, kNoValue);
            Set(eField_PlaneUnacknowledged, nSlot, 0, kNoValue);
            SetFloat(eField_PlaneLowestAlarm, nSlot, 0, kInvalidValue);
        }
        return;
    }
    struct SlotAlarms {
        std::size_t nActive = 0;
        bool bUnacknowledged = false;
        float fLowest = kInvalidValue;
    };
    std::array<SlotAlarms, kPlaneSlots> aSlots{};
    std::size_t nUnacknowledged = 0;
    for (const CActiveAlarm& alarm : *pAlarms) {
        if (!alarm.bAcknowledged)
            ++nUnacknowledged;
        // Alarms of planes beyond the map's slots count for the plant alone.
        if (alarm.nTank < 0 || alarm.nTank * ePlaneMax >= kPlaneSlots || alarm.nPlane < 0 || alarm.nPlane >= ePlaneMax)
            continue;
        SlotAlarms& slot = aSlots[static_cast<std::size_t>(alarm.nTank * ePlaneMax + alarm.nPlane)];
        ++slot.nActive;
        // Per slot this is a flag, not a count: two unacknowledged alarms still write 1.
        slot.bUnacknowledged = slot.bUnacknowledged || !alarm.bAcknowledged;
        // No-data alarms carry no value (NaN).
        if (alarm.type == eAlarmType::Cold && IsValidTemperature(alarm.fLowest) &&
            (!IsValidTemperature(slot.fLowest) || alarm.fLowest < slot.fLowest))
            slot.fLowest = alarm.fLowest;
    }
    // The plant total is the list's whole size, including alarms that have no slot.
    Set(eField_ActiveAlarms, 0, 0, Count16(pAlarms->size()));
    Set(eField_UnacknowledgedAlarms, 0, 0, Count16(nUnacknowledged));
    for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot) {
        const SlotAlarms& slot = aSlots[static_cast<std::size_t>(nSlot)];
        Set(eField_PlaneActiveAlarms, nSlot, 0, Count16(slot.nActive));
        Set(eField_PlaneUnacknowledged, nSlot, 0, slot.bUnacknowledged ? 1 : 0);
        SetFloat(eField_PlaneLowestAlarm, nSlot, 0, slot.fLowest);
    }
}
