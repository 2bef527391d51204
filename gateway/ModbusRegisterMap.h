// The gateway's Modbus register map: one table from which the register image is written and
// docs/modbus.md is generated, so that the document cannot drift from the code.
#pragma once

#include <array>
#include <cstdint>
#include <string>

enum class eRegisterType { U16, F32 };
// Header: once; Plane: one block per plane slot (tank × 6 + plane); PlaneValid: one block per slot, the
// plane's figures over its lines with values; PlaneAlarms: one block per slot, the server's active alarms
// of the plane; Line: one block per line of a slot.
enum class eRegisterBlock { Header, Plane, PlaneValid, PlaneAlarms, Line };

enum eMapField {
    eField_MapVersion,
    eField_TankCount,
    eField_PlaneCount,
    eField_Heartbeat,
    eField_Status,
    eField_SecondsSinceTrace,
    eField_PlaneLowest,
    eField_PlaneHighest,
    eField_PlaneAverage,
    eField_PlaneLineOfLowest,
    eField_PlaneLineOfHighest,
    eField_PlaneLastValidLine,
    eField_PlaneAlarm,
    eField_PlaneAge,
    eField_PlaneLineCount,
    eField_LineLowest,
    eField_LineHighest,
    eField_LineAverage,
    eField_PlaneLowestValid,
    eField_PlaneLineOfLowestValid,
    eField_PlaneEmptyLines,
    eField_ActiveAlarms,
    eField_UnacknowledgedAlarms,
    eField_PlaneActiveAlarms,
    eField_PlaneUnacknowledged,
    eField_PlaneLowestAlarm,
    eField_Count
};

struct RegisterField {
    eMapField eField;
    eRegisterBlock eBlock;
    int nOffset;  // registers from the start of its block
    eRegisterType eType;
    const char* szUnit;
    const char* szMeaning;
};

// What the status register says.
enum eGatewayStatus : std::uint16_t {
    eGatewayStatus_NoServer = 0,      // no server: every value but the alarms' reads invalid
    eGatewayStatus_Live = 1,          // the server answers and traces arrive
    eGatewayStatus_NotConnected = 2,  // the server answers, the instrument is not connected
    eGatewayStatus_Stale = 3,         // the server answers, no trace for kStaleSeconds or longer
    eGatewayStatus_NoTraceYet = 4,    // the server answers, no trace since it started
};

struct StatusCode {
    eGatewayStatus eStatus;
    const char* szMeaning;
};

namespace ModbusMap {

inline constexpr std::uint16_t kVersion = 3;
inline constexpr int kHeaderBase = 0;
inline constexpr int kPlaneBase = 100;
// Added in version 2 behind the plane blocks, so that no address of version 1 moved.
inline constexpr int kPlaneValidBase = 250;
// Added in version 3 behind those.
inline constexpr int kPlaneAlarmsBase = 300;
inline constexpr int kLineBase = 1000;
// Slots of the plane blocks: two tanks of six planes, slot = tank × 6 + plane.
inline constexpr int kPlaneSlots = 12;
// Lines of a plane that the map carries; further lines are not served.
inline constexpr int kLinesPerPlane = 500;
// A temperature without a valid value, as the server marks it.
inline constexpr float kInvalidValue = -300.0F;
// An integer without a value (no line, age not known).
inline constexpr std::uint16_t kNoValue = 0xFFFF;
// Ages and times saturate here.
inline constexpr std::uint16_t kMaxSeconds = 0xFFFE;
// The status turns stale after three instrument polls without a trace.
inline constexpr int kStaleSeconds = 30;

inline constexpr std::array<RegisterField, eField_Count> kFields = {{
    {eField_MapVersion, eRegisterBlock::Header, 0, eRegisterType::U16, "",
     "version of this register map (3); a client can refuse a map it does not know"},
    {eField_TankCount, eRegisterBlock::Header, 1, eRegisterType::U16, "", "number of tanks (1 or 2; 0 without server)"},
    {eField_PlaneCount, eRegisterBlock::Header, 2, eRegisterType::U16, "",
     "number of planes of all tanks (0 without server)"},
    {eField_Heartbeat, eRegisterBlock::Header, 3, eRegisterType::U16, "",
     "counts up by one every second while the gateway's data side runs (wraps after 65535)"},
    {eField_Status, eRegisterBlock::Header, 4, eRegisterType::U16, "", "status code, see the table below"},
    {eField_SecondsSinceTrace, eRegisterBlock::Header, 5, eRegisterType::U16, "s",
     "seconds since the last trace from the instrument (65534 = that long or longer, 65535 = unknown)"},
    {eField_PlaneLowest, eRegisterBlock::Plane, 0, eRegisterType::F32, "°C",
     "lowest temperature of the plane, as the server answers it: -300.0 when a line has no valid value (the "
     "block at 250 + 4 × s leaves such lines out)"},
    {eField_PlaneHighest, eRegisterBlock::Plane, 2, eRegisterType::F32, "°C", "highest temperature of the plane"},
    {eField_PlaneAverage, eRegisterBlock::Plane, 4, eRegisterType::F32, "°C",
     "average of the line averages of the plane; -300.0 when a line has no valid value"},
    {eField_PlaneLineOfLowest, eRegisterBlock::Plane, 6, eRegisterType::U16, "",
     "line (from 0) of the lowest temperature (65535 = none)"},
    {eField_PlaneLineOfHighest, eRegisterBlock::Plane, 7, eRegisterType::U16, "",
     "line (from 0) of the highest temperature (65535 = none)"},
    {eField_PlaneLastValidLine, eRegisterBlock::Plane, 8, eRegisterType::U16, "",
     "first line without any valid value; 65535 when every line has values"},
    {eField_PlaneAlarm, eRegisterBlock::Plane, 9, eRegisterType::U16, "",
     "1 when the plane's lowest valid temperature (address 250 + 4 × s) is below the plane's alarm threshold "
     "(Alarm4Top for the top plane, plane 5; Alarm4Other for planes 0 to 4), else 0; "
     "lines without values do not hold it back"},
    {eField_PlaneAge, eRegisterBlock::Plane, 10, eRegisterType::U16, "s",
     "seconds since the plane's data were last renewed (65534 = that long or longer, 65535 = unknown)"},
    {eField_PlaneLineCount, eRegisterBlock::Plane, 11, eRegisterType::U16, "",
     "number of lines of the plane (0 for a slot without plane)"},
    {eField_LineLowest, eRegisterBlock::Line, 0, eRegisterType::F32, "°C", "lowest temperature of the line"},
    {eField_LineHighest, eRegisterBlock::Line, 2, eRegisterType::F32, "°C", "highest temperature of the line"},
    {eField_LineAverage, eRegisterBlock::Line, 4, eRegisterType::F32, "°C", "average temperature of the line"},
    {eField_PlaneLowestValid, eRegisterBlock::PlaneValid, 0, eRegisterType::F32, "°C",
     "lowest temperature of the lines that have values; -300.0 when no line has any"},
    {eField_PlaneLineOfLowestValid, eRegisterBlock::PlaneValid, 2, eRegisterType::U16, "",
     "line (from 0) of that temperature (65535 = none)"},
    {eField_PlaneEmptyLines, eRegisterBlock::PlaneValid, 3, eRegisterType::U16, "",
     "number of lines without any valid value (a broken or unconfigured fibre section); 0 for a slot without "
     "plane"},
    {eField_ActiveAlarms, eRegisterBlock::Header, 6, eRegisterType::U16, "",
     "number of the plant's active alarms, cold areas and planes without data (65535 = unknown)"},
    {eField_UnacknowledgedAlarms, eRegisterBlock::Header, 7, eRegisterType::U16, "",
     "number of those not acknowledged yet (65535 = unknown)"},
    {eField_PlaneActiveAlarms, eRegisterBlock::PlaneAlarms, 0, eRegisterType::U16, "",
     "number of the plane's active alarms: its cold areas and its no-data alarm (65535 = unknown)"},
    {eField_PlaneUnacknowledged, eRegisterBlock::PlaneAlarms, 1, eRegisterType::U16, "",
     "1 when one of them is not acknowledged yet, else 0 (65535 = unknown)"},
    {eField_PlaneLowestAlarm, eRegisterBlock::PlaneAlarms, 2, eRegisterType::F32, "°C",
     "lowest value among the plane's active cold alarms, as the server recorded it (at the raise or the last "
     "deepening); -300.0 when it has none or they are unknown"},
}};

inline constexpr std::array<StatusCode, 5> kStatusCodes = {{
    {eGatewayStatus_NoServer, "no server: it has gone (the gateway is creating it anew) or has not answered for 10 s; "
                              "every value but the alarms' reads invalid"},
    {eGatewayStatus_Live, "live: the server answers and traces arrive"},
    {eGatewayStatus_NotConnected, "the server answers but the instrument is not connected"},
    {eGatewayStatus_Stale, "the server answers but no trace came for 30 s or longer"},
    {eGatewayStatus_NoTraceYet, "the server answers but no trace came since it started"},
}};

constexpr int Quantity(eRegisterType eType) { return eType == eRegisterType::F32 ? 2 : 1; }

constexpr const RegisterField& Field(eMapField eField) { return kFields[static_cast<std::size_t>(eField)]; }

// Registers of one block: the end of its last field.
constexpr int BlockSize(eRegisterBlock eBlock)
{
    int nSize = 0;
    for (const RegisterField& field : kFields)
        if (field.eBlock == eBlock && field.nOffset + Quantity(field.eType) > nSize)
            nSize = field.nOffset + Quantity(field.eType);
    return nSize;
}

inline constexpr int kHeaderSize = BlockSize(eRegisterBlock::Header);
inline constexpr int kPlaneBlockSize = BlockSize(eRegisterBlock::Plane);
inline constexpr int kLineBlockSize = BlockSize(eRegisterBlock::Line);
inline constexpr int kPlaneValidBlockSize = BlockSize(eRegisterBlock::PlaneValid);
inline constexpr int kPlaneAlarmsBlockSize = BlockSize(eRegisterBlock::PlaneAlarms);
inline constexpr int kPlaneAreaSize = kPlaneSlots * kPlaneBlockSize;
inline constexpr int kPlaneValidAreaSize = kPlaneSlots * kPlaneValidBlockSize;
inline constexpr int kPlaneAlarmsAreaSize = kPlaneSlots * kPlaneAlarmsBlockSize;
inline constexpr int kLineAreaSizePerPlane = kLinesPerPlane * kLineBlockSize;
inline constexpr int kLineAreaSize = kPlaneSlots * kLineAreaSizePerPlane;
// Registers from address 0 up to the end of the map, gaps included.
inline constexpr int kMapEnd = kLineBase + kLineAreaSize;

static_assert(kHeaderBase + kHeaderSize <= kPlaneBase, "the header runs into the plane blocks");
static_assert(kPlaneBase + kPlaneAreaSize <= kPlaneValidBase, "the plane blocks run into the blocks behind them");
static_assert(kPlaneValidBase + kPlaneValidAreaSize <= kPlaneAlarmsBase, "the plane blocks run into the alarm blocks");
static_assert(kPlaneAlarmsBase + kPlaneAlarmsAreaSize <= kLineBase, "the alarm blocks run into the line blocks");
static_assert(kMapEnd <= 0x10000, "the map does not fit Modbus addresses");

constexpr int FieldAddress(eMapField eField, int nSlot = 0, int nLine = 0)
{
    const RegisterField& field = Field(eField);
    switch (field.eBlock) {
    case eRegisterBlock::Header:
        return kHeaderBase + field.nOffset;
    case eRegisterBlock::Plane:
        return kPlaneBase + nSlot * kPlaneBlockSize + field.nOffset;
    case eRegisterBlock::PlaneValid:
        return kPlaneValidBase + nSlot * kPlaneValidBlockSize + field.nOffset;
    case eRegisterBlock::PlaneAlarms:
        return kPlaneAlarmsBase + nSlot * kPlaneAlarmsBlockSize + field.nOffset;
    case eRegisterBlock::Line:
        return kLineBase + nSlot * kLineAreaSizePerPlane + nLine * kLineBlockSize + field.nOffset;
    }
    return -1;
}

// A stretch of addresses without gaps; a read must lie wholly within one.
struct Zone {
    int nStart;
    int nCount;
};
inline constexpr std::array<Zone, 5> kZones = {{
    {kHeaderBase, kHeaderSize},
    {kPlaneBase, kPlaneAreaSize},
    {kPlaneValidBase, kPlaneValidAreaSize},
    {kPlaneAlarmsBase, kPlaneAlarmsAreaSize},
    {kLineBase, kLineAreaSize},
}};

// The zone that holds the address, or nullptr when it lies in a gap or beyond the map.
const Zone* ZoneOf(int nAddress);

// docs/modbus.md as generated from the tables above.
std::string Markdown();

} // namespace ModbusMap
