// The simulator program's command line: its switches, the plant they choose and the faults they set.
#pragma once

#include "CInstrumentSimulator.h"

#include <cstdint>
#include <string>
#include <vector>

class CSimCommandLine {
public:
    // One --fault switch: KIND[:COUNT[:PREFIX]].
    struct FaultSwitch {
        eSimFault eFault = eSimFault_NoAnswer;
        int nCount = -1;         // questions that get it; -1: every one from the start
        std::string strPrefix;   // only questions beginning with this text; empty: any
    };

    // The arguments after the program name. False with strError naming the bad argument.
    bool Parse(const std::vector<std::string>& vArgs, std::string& strError);
    static const char* Usage();

    // The plant the switches chose: built in, or read from the plant file. False with strError.
    bool LoadPlant(SimPlant& plant, std::string& strError) const;
    // Sets the trace interval and the faults of the switches.
    void Configure(CInstrumentSimulator& simulator) const;
    // Writes the server configuration of --write-config for the running simulator; true without the switch.
    bool WriteConfig(const CInstrumentSimulator& simulator, std::string& strError) const;

    std::uint16_t m_wPort = 0;
    std::uint32_t m_dwTraceIntervalMs = 10000;
    std::uint32_t m_dwSeed = 1;
    std::string m_strPlant = "demo";
    std::string m_strPlantFile;
    std::string m_strConfig;
    std::string m_strHistory;
    std::vector<FaultSwitch> m_vFaults;
};
