// The whole register map as 16-bit values, written from a snapshot through the map's table and
// served unchanged to every request until the next image replaces it.
#pragma once

#include "GatewaySnapshot.h"
#include "ModbusRegisterMap.h"

#include <cstdint>
#include <vector>

struct AlarmThresholds {
    float fAlarm4Other = 2.0F;  // planes 0 to 4
    float fAlarm4Top = -26.0F;  // the top plane, plane 5
};

class CRegisterImage {
public:
    // The image without server: every temperature invalid, every count 0, status "no server".
    CRegisterImage();
    explicit CRegisterImage(const GatewaySnapshot& snapshot, const AlarmThresholds& thresholds = {});

    std::uint16_t U16(int nAddress) const { return m_vRegisters[static_cast<std::size_t>(nAddress)]; }
    float F32(int nAddress) const;
    std::uint16_t Get(eMapField eField, int nSlot = 0, int nLine = 0) const
    {
        return U16(ModbusMap::FieldAddress(eField, nSlot, nLine));
    }
    float GetFloat(eMapField eField, int nSlot = 0, int nLine = 0) const
    {
        return F32(ModbusMap::FieldAddress(eField, nSlot, nLine));
    }
    // Registers from address 0 to the end of the map (gaps hold 0 and are never served).
    const std::uint16_t* Data() const { return m_vRegisters.data(); }
    std::size_t Size() const { return m_vRegisters.size(); }

    // Seconds as an age register: negative is unknown, long ages saturate.
    static std::uint16_t AgeRegister(double dSeconds);

private:
    void Set(eMapField eField, int nSlot, int nLine, std::uint16_t nValue);
    void SetFloat(eMapField eField, int nSlot, int nLine, float fValue);
    void Write(const GatewaySnapshot& snapshot, const AlarmThresholds& thresholds);
    // The counts and lowest values of the server's alarms; every one unknown without a list.
    void WriteAlarms(const std::vector<CActiveAlarm>* pAlarms);

    std::vector<std::uint16_t> m_vRegisters;
};
