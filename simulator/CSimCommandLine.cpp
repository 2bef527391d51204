// Parsing of the simulator program's switches and the set-up they ask for.
#include "CSimCommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

// Succeeds only when strtoll takes at least one digit, reaches the end of the text with nothing
// left over, reports no overflow and the value lies in [nMin, nMax]. For example, "" and "12x"
// fail, and so does "70000" against a maximum of 65535. strtoll skips leading blanks and takes a
// sign, so " 5" and "-0" pass. On failure nValue still holds whatever strtoll produced.
bool ParseNumber(const std::string& strText, long long nMin, long long nMax, long long& nValue)
{
    char* pEnd = nullptr;
    // strtoll sets errno on overflow but never clears it, so a value left over from an earlier
    // call would otherwise fail a good number.
    errno = 0;
    nValue = std::strtoll(strText.c_str(), &pEnd, 10);
    return errno == 0 && pEnd != strText.c_str() && *pEnd == '\0' && nValue >= nMin && nValue <= nMax;
}

// The faults a person reproduces by hand: an instrument that says nothing, cuts a data block off,
// sends garbage in place of a block, or closes the connection.
bool ParseFault(const std::string& strText, CSimCommandLine::FaultSwitch& fault)
{
    // With no colon, substr(0, npos) takes the whole text as the kind. An unknown kind returns
    // false before the count or prefix is touched.
    const std::size_t colon = strText.find(':');
    const std::string kind = strText.substr(0, colon);
    if (kind == "silence")
        fault.eFault = eSimFault_NoAnswer;
    else if (kind == "cutoff")
        fault.eFault = eSimFault_HugeCount;
    else if (kind == "garbage")
        fault.eFault = eSimFault_BadFirstByte;
    else if (kind == "close")
        fault.eFault = eSimFault_Close;
    else
        return false;
    // A bare kind keeps the FaultSwitch defaults: count -1 and an empty prefix.
    if (colon == std::string::npos)
        return true;
    // When there is no second colon, second - colon - 1 wraps to a huge length and substr takes
    // the rest of the text as the count. For example, "silence:5" gives a count of 5, while
    // "silence:" gives an empty count, which ParseNumber rejects.
    const std::size_t second = strText.find(':', colon + 1);
    long long count = 0;
    if (!ParseNumber(strText.substr(colon + 1, second - colon - 1), 1, 1'000'000'000, count))
        return false;
    // The count fits in an int because its range tops out at 1,000,000,000.
    fault.nCount = static_cast<int>(count);
    // Everything after the second colon is taken as the prefix, colons included. "close:2:"
    // therefore leaves the prefix empty, which matches any question.
    if (second != std::string::npos)
        fault.strPrefix = strText.substr(second + 1);
    return true;
}

} // namespace

const char* CSimCommandLine::Usage()
{
    // The ranges in this text are written out by hand, not taken from the constants the plant
    // parser checks against.
    return "usage: PyrolanInstrumentSim [--port N] [--plant demo|small | --plant-file FILE]\n"
           "                            [--trace-interval-ms N] [--seed N] [--write-config FILE] [--history DIR]\n"
           "                            [--fault KIND[:COUNT[:PREFIX]]]...\n"
           "A plant file holds one item a line ('#' starts a comment):\n"
           "  step S                 sample step, above 0 (default 0.25)\n"
           "  channel C L            channel number C (0 or more), traces of L samples (1 .. 1000000)\n"
           "  segment G I START END  a segment of the channel above: group G (0 .. 12), ID I (0 .. 1000),\n"
           "                         START and END positions; group or ID 0 marks a segment not in use\n"
           "Faults, for the next COUNT questions (default: all) that begin with PREFIX (default: any):\n"
           "  silence                no answer\n"
           "  cutoff                 a data block that announces 999,999,999 values and stops after ten\n"
           "  garbage                a data block that does not begin with '#'\n"
           "  close                  the connection is closed instead of answered\n";
}

// Each switch that takes a value consumes the next argument. A switch in last place, or any
// unknown word, falls to the final else and fails. Repeated scalar switches keep the last value,
// while each --fault adds another entry. Parsing stops at the first bad argument, and fields set
// before it stay changed.
bool CSimCommandLine::Parse(const std::vector<std::string>& vArgs, std::string& strError)
{
    for (std::size_t i = 0; i < vArgs.size(); ++i) {
        // Remembers where this switch started, so the error message can include the value that was
        // consumed after it.
        const std::size_t first = i;
        const std::string& arg = vArgs[i];
        // bOk starts as bHasValue, so branches with no check of their own, such as --plant-file,
        // count as good.
        const bool bHasValue = i + 1 < vArgs.size();
        bool bOk = bHasValue;
        long long value = 0;
        if (arg == "--port" && bHasValue) {
            bOk = ParseNumber(vArgs[++i], 0, 65535, value);
            m_wPort = static_cast<std::uint16_t>(value);
        } else if (arg == "--trace-interval-ms" && bHasValue) {
            bOk = ParseNumber(vArgs[++i], 0, 0xFFFFFFFFLL, value);
            m_dwTraceIntervalMs = static_cast<std::uint32_t>(value);
        } else if (arg == "--seed" && bHasValue) {
            bOk = ParseNumber(vArgs[++i], 0, 0xFFFFFFFFLL, value);
            m_dwSeed = static_cast<std::uint32_t>(value);
        } else if (arg == "--plant" && bHasValue) {
            // The later of --plant and --plant-file decides.
            m_strPlant = vArgs[++i];
            // LoadPlant prefers the file whenever one is set, so this clear is what lets a later
            // --plant override an earlier --plant-file.
            m_strPlantFile.clear();
            bOk = m_strPlant == "demo" || m_strPlant == "small";
        } else if (arg == "--plant-file" && bHasValue) {
            // An empty path here leaves m_strPlantFile empty, so the built-in plant is used.
            m_strPlantFile = vArgs[++i];
        } else if (arg == "--write-config" && bHasValue) {
            m_strConfig = vArgs[++i];
        } else if (arg == "--history" && bHasValue) {
            m_strHistory = vArgs[++i];
        } else if (arg == "--fault" && bHasValue) {
            FaultSwitch fault;
            bOk = ParseFault(vArgs[++i], fault);
            if (bOk)
                m_vFaults.push_back(fault);
        } else {
            bOk = false;
        }
        if (!bOk) {
            // For example, "--port 70000" gives "bad argument '--port 70000'", and a lone trailing
            // "--port" gives "bad argument '--port'".
            strError = "bad argument '" + arg + (i > first ? " " + vArgs[i] : std::string()) + "'";
            return false;
        }
    }
    return true;
}

bool CSimCommandLine::LoadPlant(SimPlant& plant, std::string& strError) const
{
    if (m_strPlantFile.empty()) {
        // Parse only accepts "demo" or "small", so any other value here means the default "demo".
        plant = m_strPlant == "small" ? SimPlant::Small() : SimPlant::Demo();
        return true;
    }
    // The whole file is read in binary mode, and FromText removes a CR at the end of each line.
    std::ifstream file(m_strPlantFile, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // This preset is the message for an open failure; FromText replaces it with its own reason. An
    // empty file reaches FromText and reports "no channel line". On failure plant is left as it
    // was.
    std::string strWhy = "cannot read the file";
    if (!file || !SimPlant::FromText(text.str(), plant, strWhy)) {
        strError = "plant file '" + m_strPlantFile + "': " + strWhy;
        return false;
    }
    return true;
}

void CSimCommandLine::Configure(CInstrumentSimulator& simulator) const
{
    simulator.SetTraceIntervalMs(m_dwTraceIntervalMs);
    // Faults are handed over in the order their switches appeared.
    for (const FaultSwitch& fault : m_vFaults)
        simulator.InjectFault(fault.eFault, fault.strPrefix, fault.nCount);
}

bool CSimCommandLine::WriteConfig(const CInstrumentSimulator& simulator, std::string& strError) const
{
    if (m_strConfig.empty())
        return true;
    // Truncates any existing file. main calls this after Start, so the port written is what Port()
    // reports once listening.
    std::ofstream file(m_strConfig, std::ios::binary | std::ios::trunc);
    file << simulator.Plant().ConfigText("127.0.0.1", simulator.Port(), m_strHistory);
    // Closing before the check makes a failed flush show in the stream state, along with any
    // failure to open.
    file.close();
    if (!file) {
        strError = "cannot write the configuration '" + m_strConfig + "'";
        return false;
    }
    return true;
}
