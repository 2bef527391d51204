// One table of broker cases, run against the broker in the process and through the bus with the
// client proxy, so that the two implementations of the interfaces answer alike.
#pragma once

#include "IPyrolanBroker.h"
#include "SharedRegionLayout.h"
#include "TempDir.h"

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The plants the cases run on, each made by a configuration file the server reads.
enum class eTestPlant {
    Dummy,        // Dummy=1 with a CSV picture of 3 lines x 3 points: 12 planes
    NoConfig,     // no configuration file: one tank without planes
    SevenPlanes,  // the instrument sensor with seven planes of 4 lines
    NoRegions,    // Dummy=1, but the HISTORY region's name is too long to be created: both sizes stay 0
};

// The length the run's region suffix is padded to for the plant; 0: left as it is. With this
// padding the LIVE name has the 255 characters a file name may have, the HISTORY name one more.
inline std::size_t TestPlantRegionSuffixLength(eTestPlant plant)
{
    // sizeof counts the base name's terminating null, hence the minus one. For a 20-character base
    // name the suffix is padded to 235 characters, giving the live name 255.
    return plant == eTestPlant::NoRegions ? 255 - (sizeof(kLiveRegionBaseName) - 1) : 0;
}

inline std::string PaddedRegionSuffix(std::string strSuffix, std::size_t nLength)
{
    // The suffix is padded with 'x' and never shortened. "ab" with length 5 becomes "abxxx", while
    // a length of 0, or one no longer than the suffix, leaves it as it is.
    if (strSuffix.size() < nLength)
        strSuffix.append(nLength - strSuffix.size(), 'x');
    return strSuffix;
}

// Writes the plant's configuration into the folder and answers the path for PYROLAN_SERVER_INI.
inline std::string WriteTestPlant(eTestPlant plant, const TempDir& dir)
{
    switch (plant) {
    case eTestPlant::Dummy:
    case eTestPlant::NoRegions:
        dir.Write("PyrolanServer.csv", "5;6;7\n3;9;4\n3;8;5\n");
        return dir.Write("PyrolanServer.ini", "Dummy=1\n");
    case eTestPlant::NoConfig:
        // NoConfig writes nothing and answers only the path, so the server is given a file that
        // does not exist.
        return dir.File("PyrolanServer.ini");
    case eTestPlant::SevenPlanes:
        return dir.Write("PyrolanServer.ini", "CntPlane=7\nPlane0=4\nPlane1=4\nPlane2=4\nPlane3=4\nPlane4=4\n"
                                              "Plane5=4\nPlane6=4\n");
    }
    // Reached only for a value outside the enumeration; it answers an empty path.
    return {};
}

// Renders a result and the [out] values: untouched outputs keep their start values 77 and 7.5, a
// null pointer shows as '-'. Region names are shown without the suffix of the test run.
class CaseOut {
public:
    explicit CaseOut(std::string strSuffix) : m_strSuffix(std::move(strSuffix)) {}

    // n holds integer outputs and f float outputs. A case passes &o.n[i] or &o.f[i] and reads the
    // value back with N(i) or F(i). Six slots cover the widest call, GetPlaneTemperature.
    std::int32_t n[6] = {77, 77, 77, 77, 77, 77};
    float f[6] = {7.5f, 7.5f, 7.5f, 7.5f, 7.5f, 7.5f};
    // "unset" shows that a failing call left the name untouched.
    std::string str = "unset";

    // The result's name comes first, then each value after one space. Show(S_OK, {"2"}) gives
    // "S_OK 2", and no values give just the name.
    std::string Show(HRESULT hr, const std::vector<std::string>& vValues) const
    {
        std::string text = Name(hr);
        for (const auto& value : vValues)
            text += " " + value;
        return text;
    }
    // Integer outputs print in decimal, so an untouched one shows as 77.
    std::string N(int i) const { return std::to_string(n[i]); }
    // %.9g prints as many digits as a float needs to survive a round trip, so 16/3 shows as
    // 5.33333349, while 7.5 and -300 stay short.
    std::string F(int i) const
    {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.9g", static_cast<double>(f[i]));
        return buffer;
    }
    // The suffix is cut only when str ends with it. With an empty suffix, a shorter string or
    // another ending, str comes back unchanged. With suffix "-run", "PRLNSharedRegion2-run" shows
    // as "PRLNSharedRegion2".
    std::string S() const
    {
        if (m_strSuffix.empty() || str.size() < m_strSuffix.size() ||
            str.compare(str.size() - m_strSuffix.size(), m_strSuffix.size(), m_strSuffix) != 0)
            return str;
        return str.substr(0, str.size() - m_strSuffix.size());
    }

private:
    static std::string Name(HRESULT hr)
    {
        // The HRESULTs the table expects by name are spelled out, and any other prints as 0x with
        // eight upper-case hex digits. The cast to unsigned prints a negative HRESULT by its bit
        // pattern, and 16 bytes hold those 10 characters and the null.
        switch (hr) {
        case S_OK: return "S_OK";
        case S_FALSE: return "S_FALSE";
        case E_POINTER: return "E_POINTER";
        case E_INVALIDARG: return "E_INVALIDARG";
        case E_ACCESSDENIED: return "E_ACCESSDENIED";
        case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
        default: {
            char buffer[16];
            std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<unsigned>(hr));
            return buffer;
        }
        }
    }
    // Empty when no suffix is given, in which case S never cuts anything.
    std::string m_strSuffix;
};

// One case: its name for failure messages, the plant it runs on, the call that renders its
// outcome, and the exact text expected.
struct BrokerCase {
    const char* szName;
    eTestPlant plant;
    // Receives the broker, its history interface and a fresh CaseOut, and returns the text that
    // Show renders.
    std::function<std::string(IPyrolanBroker&, IPyrolanBrokerHistory&, CaseOut&)> call;
    const char* szExpected;
};

inline const std::vector<BrokerCase>& BrokerCases()
{
    using B = IPyrolanBroker;
    using H = IPyrolanBrokerHistory;
    using O = CaseOut;
    // The same time, split into its high and low parts, is passed to every history call of the
    // table.
    constexpr std::int32_t ftH = 0x01D00000;
    constexpr std::int32_t ftL = 0;
    // A function-local static is built on the first call only, so the lambdas and their list are
    // made once per process and shared by every later call.
    static const std::vector<BrokerCase> cases = {
        // Counts and layout of the simulated sensor's twelve planes.
        {"tank count", eTestPlant::Dummy, [](B& b, H&, O& o) { const HRESULT hr = b.get_TankNumber(&o.n[0]);
        return o.Show(hr, {o.N(0)}); },
         "S_OK 2"},
        {"tank count without pointer", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.get_TankNumber(nullptr);
             return o.Show(hr, {});
         },
         "E_POINTER"},
        {"planes of tank 1", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.get_PlaneNumber(1, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "S_OK 6"},
        {"planes of tank 2", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // An out-of-range tank leaves the output untouched, so it shows the start value 77.
             const HRESULT hr = b.get_PlaneNumber(2, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "E_INVALIDARG 77"},
        {"planes of tank -1", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.get_PlaneNumber(-1, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "E_INVALIDARG 77"},
        {"plane count pointer before tank", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // The null pointer is reported before the invalid tank: E_POINTER, not E_INVALIDARG.
             const HRESULT hr = b.get_PlaneNumber(-1, nullptr);
             return o.Show(hr, {});
         }, "E_POINTER"},
        {"lines of a plane", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.get_LinesNumber(1, 5, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "S_OK 3"},
        {"lines of plane 6", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // Plane 6 is one past the six planes of tank 0.
             const HRESULT hr = b.get_LinesNumber(0, 6, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "E_INVALIDARG 77"},
        {"line of a refreshed plane", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.GetLineTemperature(0, 0, 1, &o.f[0], &o.f[1], &o.f[2]);
             return o.Show(hr, {o.F(0), o.F(1), o.F(2)});
         },
         "S_OK 3 9 5.33333349"},
        {"line with only the average asked", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.GetLineTemperature(0, 0, 2, nullptr, nullptr, &o.f[2]);
             return o.Show(hr, {o.F(0), o.F(1), o.F(2)});
         },
         "S_OK 7.5 7.5 5.33333349"},
        {"line pointers before indexes", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // With every pointer null the answer is E_POINTER, even though all three indexes are
             // out of range.
             const HRESULT hr = b.GetLineTemperature(9, 9, 9, nullptr, nullptr, nullptr);
             return o.Show(hr, {});
         },
         "E_POINTER"},
        {"line beyond the plane", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // Lines run from 0 to 2, so 3 is refused and all three outputs keep 7.5.
             const HRESULT hr = b.GetLineTemperature(0, 0, 3, &o.f[0], &o.f[1], &o.f[2]);
             return o.Show(hr, {o.F(0), o.F(1), o.F(2)});
         },
         "E_INVALIDARG 7.5 7.5 7.5"},
        {"line of a plane not refreshed yet", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // Tank 1's planes have not been refreshed when the table runs, and their line values
             // show as -300 with S_OK.
             const HRESULT hr = b.GetLineTemperature(1, 0, 0, &o.f[0], &o.f[1], &o.f[2]);
             return o.Show(hr, {o.F(0), o.F(1), o.F(2)});
         },
         "S_OK -300 -300 -300"},
        {"summary of a plane with all lines valid", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.GetPlaneTemperature(0, 0, &o.f[0], &o.n[0], &o.f[1], &o.n[1], &o.f[2], &o.n[2]);
             return o.Show(hr,
                           {o.F(0), o.N(0), o.F(1), o.N(1), o.F(2), o.N(2)});
         },
         "S_OK 3 1 9 1 5.55555582 65535"},
        {"summary of a plane without values", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // Without values, each value slot shows -300 and each index 0.
             const HRESULT hr = b.GetPlaneTemperature(1, 0, &o.f[0], &o.n[0], &o.f[1], &o.n[1], &o.f[2], &o.n[2]);
             return o.Show(hr,
                           {o.F(0), o.N(0), o.F(1), o.N(1), o.F(2), o.N(2)});
         },
         "S_OK -300 0 -300 0 -300 0"},
        {"summary with only the last valid line", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // Only the last output is asked for; one non-null pointer is enough for S_OK.
             const HRESULT hr = b.GetPlaneTemperature(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &o.n[2]);
             return o.Show(hr,
                           {o.N(2)});
         },
         "S_OK 65535"},
        {"summary without pointers", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // With all pointers null the answer is E_POINTER, even with an invalid tank and
             // plane.
             const HRESULT hr = b.GetPlaneTemperature(7, 7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
             return o.Show(hr, {});
         },
         "E_POINTER"},
        {"summary of tank 2", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // Only the first two outputs are shown, and both keep their start values.
             const HRESULT hr = b.GetPlaneTemperature(2, 0, &o.f[0], &o.n[0], &o.f[1], &o.n[1], &o.f[2], &o.n[2]);
             return o.Show(hr,
                           {o.F(0), o.N(0)});
         },
         "E_INVALIDARG 7.5 77"},
        {"info of a bottom plane", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // Plane 0 of tank 0 and plane 1 of tank 1 differ in their first two values, while
             // both have 3 and 3 as the last two.
             const HRESULT hr = b.GetPlaneInfo(0, 0, &o.n[0], &o.n[1], &o.n[2], &o.n[3]);
             return o.Show(hr, {o.N(0), o.N(1), o.N(2), o.N(3)});
         },
         "S_OK 137 40 3 3"},
        {"info of a west plane", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.GetPlaneInfo(1, 1, &o.n[0], &o.n[1], &o.n[2], &o.n[3]);
             return o.Show(hr, {o.N(0), o.N(1), o.N(2), o.N(3)});
         },
         "S_OK 40 24 3 3"},
        {"info of a south plane, sizes only", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // The two null pointers are skipped, and the third slot, never written, still shows
             // 77.
             const HRESULT hr = b.GetPlaneInfo(0, 4, &o.n[0], &o.n[1], nullptr, nullptr);
             return o.Show(hr, {o.N(0), o.N(1), o.N(2)});
         },
         "S_OK 137 24 77"},
        {"info of plane -1", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.GetPlaneInfo(0, -1, &o.n[0], &o.n[1], &o.n[2], &o.n[3]);
             return o.Show(hr, {o.N(0)});
         },
         "E_INVALIDARG 77"},
        {"live region", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // The name is shown through S, without this run's suffix; the size is the second
             // output.
             const HRESULT hr = b.GetSharedName(&o.str, &o.n[0]);
             return o.Show(hr, {o.S(), o.N(0)});
         },
         "S_OK PRLNSharedRegion2 4096"},
        {"live region size only", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.GetSharedName(nullptr, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "S_OK 4096"},
        {"live region without pointers", eTestPlant::Dummy,
         [](B& b, H&, O& o) {
             // With both outputs null the answer is E_POINTER, while a single non-null one is
             // still filled.
             const HRESULT hr = b.GetSharedName(nullptr, nullptr);
             return o.Show(hr, {});
         }, "E_POINTER"},
        // The simulated sensor has no history.
        {"history region", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             // The history region exists for the Dummy plant even though it has no history, and
             // the searches below find nothing in it.
             const HRESULT hr = h.GetSharedName4History(&o.str, &o.n[0]);
             return o.Show(hr, {o.S(), o.N(0)});
         },
         "S_OK PRLNSharedHistory2 1000076"},
        {"history search finds nothing", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             // S_FALSE leaves all four outputs at their start values.
             const HRESULT hr = h.FindHistory(0, 0, ftH, ftL, 1, -10.0f, 50.0f, &o.n[0], &o.n[1], &o.f[0], &o.f[1]);
             return o.Show(hr,
                           {o.N(0), o.N(1), o.F(0), o.F(1)});
         },
         "S_FALSE 77 77 7.5 7.5"},
        {"history search without pointers", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             // The null pointers are reported even though tank 5 and plane 5 are both out of
             // range.
             const HRESULT hr = h.FindHistory(5, 5, ftH, ftL, 0, 0.0f, 0.0f, nullptr, nullptr, nullptr, nullptr);
             return o.Show(hr, {});
         },
         "E_POINTER"},
        {"history search of tank 2", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             const HRESULT hr = h.FindHistory(2, 0, ftH, ftL, 1, -10.0f, 50.0f, &o.n[0], &o.n[1], &o.f[0], &o.f[1]);
             return o.Show(hr, {});
         },
         "E_INVALIDARG"},
        {"error interval finds nothing", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             // Plane 5 of tank 1, its last, is valid, but nothing is found and the four outputs
             // stay 77.
             const HRESULT hr = h.GetErrorInterval(1, 5, ftH, ftL, 0, -10.0f, 50.0f, &o.n[0], &o.n[1], &o.n[2], &o.n[3]);
             return o.Show(hr,
                           {o.N(0), o.N(1), o.N(2), o.N(3)});
         },
         "S_FALSE 77 77 77 77"},
        {"error interval of plane 6", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             const HRESULT hr = h.GetErrorInterval(0, 6, ftH, ftL, 0, -10.0f, 50.0f, &o.n[0], &o.n[1], &o.n[2], &o.n[3]);
             return o.Show(hr,
                           {});
         },
         "E_INVALIDARG"},
        {"history image not found", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             const HRESULT hr = h.FillHistoryData(0, 0, ftH, ftL, &o.n[0], &o.n[1]);
             return o.Show(hr, {o.N(0), o.N(1)});
         },
         "S_FALSE 77 77"},
        {"history image needs both pointers", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             // Both outputs are needed. With only one, E_POINTER comes back and that one stays 77.
             const HRESULT hr = h.FillHistoryData(0, 0, ftH, ftL, &o.n[0], nullptr);
             return o.Show(hr, {o.N(0)});
         },
         "E_POINTER 77"},
        {"history image of plane 9", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             // Plane 9 is beyond the six planes of tank 0.
             const HRESULT hr = h.FillHistoryData(0, 9, ftH, ftL, &o.n[0], &o.n[1]);
             return o.Show(hr, {});
         },
         "E_INVALIDARG"},
        {"history state", eTestPlant::Dummy,
         [](B&, H& h, O& o) {
             // The history state reads 0 for the simulated sensor.
             const HRESULT hr = h.GetHistoryState(&o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "S_OK 0"},
        {"history state without pointer", eTestPlant::Dummy,
         [](B&, H& h, O& o) { const HRESULT hr = h.GetHistoryState(nullptr); return o.Show(hr, {}); }, "E_POINTER"},
        // Without a configuration file: one tank without planes, both regions still there.
        {"tank count without configuration", eTestPlant::NoConfig,
         [](B& b, H&, O& o) { const HRESULT hr = b.get_TankNumber(&o.n[0]); return o.Show(hr, {o.N(0)}); }, "S_OK 1"},
        {"planes without configuration", eTestPlant::NoConfig,
         [](B& b, H&, O& o) {
             // Without a configuration file, tank 0 exists with zero planes, so plane 0 and its
             // lines are refused below.
             const HRESULT hr = b.get_PlaneNumber(0, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "S_OK 0"},
        {"plane 0 without configuration", eTestPlant::NoConfig,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.GetPlaneInfo(0, 0, &o.n[0], &o.n[1], &o.n[2], &o.n[3]); return o.Show(hr, {o.N(0)});
         },
         "E_INVALIDARG 77"},
        {"lines without configuration", eTestPlant::NoConfig,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.get_LinesNumber(0, 0, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "E_INVALIDARG 77"},
        {"live region without planes", eTestPlant::NoConfig,
         [](B& b, H&, O& o) {
             // Both regions keep their names and sizes even without any plane.
             const HRESULT hr = b.GetSharedName(&o.str, &o.n[0]);
             return o.Show(hr, {o.S(), o.N(0)});
         },
         "S_OK PRLNSharedRegion2 4096"},
        {"history region without planes", eTestPlant::NoConfig,
         [](B&, H& h, O& o) {
             const HRESULT hr = h.GetSharedName4History(nullptr, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         },
         "S_OK 1000076"},
        // Seven planes: the second tank has one, global plane 6.
        {"tanks of seven planes", eTestPlant::SevenPlanes,
         [](B& b, H&, O& o) { const HRESULT hr = b.get_TankNumber(&o.n[0]); return o.Show(hr, {o.N(0)}); }, "S_OK 2"},
        {"first tank of seven planes", eTestPlant::SevenPlanes,
         [](B& b, H&, O& o) {
             // Six planes go to tank 0 and the seventh to tank 1, so tank 1's plane 0 is global
             // plane 6.
             const HRESULT hr = b.get_PlaneNumber(0, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "S_OK 6"},
        {"second tank of seven planes", eTestPlant::SevenPlanes,
         [](B& b, H&, O& o) {
             const HRESULT hr = b.get_PlaneNumber(1, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "S_OK 1"},
        {"plane 0 of tank 1 is global plane 6", eTestPlant::SevenPlanes,
         [](B& b, H&, O& o) {
             // The fourth output matches Plane6=4; the third output is skipped with a null
             // pointer.
             const HRESULT hr = b.GetPlaneInfo(1, 0, &o.n[0], &o.n[1], nullptr, &o.n[3]);
             return o.Show(hr, {o.N(0), o.N(1), o.N(3)});
         },
         "S_OK 137 40 4"},
        {"plane 1 of tank 1 with seven planes", eTestPlant::SevenPlanes,
         [](B& b, H&, O& o) {
             // Tank 1 has only plane 0.
             const HRESULT hr = b.get_LinesNumber(1, 1, &o.n[0]);
             return o.Show(hr, {o.N(0)});
         }, "E_INVALIDARG 77"},
        // Without regions the layout still answers; the region names do not, nor the history image.
        {"tank count without regions", eTestPlant::NoRegions,
         [](B& b, H&, O& o) { const HRESULT hr = b.get_TankNumber(&o.n[0]); return o.Show(hr, {o.N(0)}); }, "S_OK 2"},
        {"plane info without regions", eTestPlant::NoRegions,
         [](B& b, H&, O& o) {
             // Layout calls answer as for Dummy, even though neither region was created.
             const HRESULT hr = b.GetPlaneInfo(0, 0, &o.n[0], &o.n[1], &o.n[2], &o.n[3]);
             return o.Show(hr, {o.N(0), o.N(1), o.N(2), o.N(3)});
         },
         "S_OK 137 40 3 3"},
        {"live region missing", eTestPlant::NoRegions,
         [](B& b, H&, O& o) {
             // The live region's absence is reported as E_OUTOFMEMORY after the pointers are
             // checked; str stays "unset" and the size stays 77.
             const HRESULT hr = b.GetSharedName(&o.str, &o.n[0]);
             return o.Show(hr, {o.S(), o.N(0)});
         },
         "E_OUTOFMEMORY unset 77"},
        {"live region missing, pointers checked first", eTestPlant::NoRegions,
         [](B& b, H&, O& o) { const HRESULT hr = b.GetSharedName(nullptr, nullptr); return o.Show(hr, {}); },
         "E_POINTER"},
        {"history region missing", eTestPlant::NoRegions,
         [](B&, H& h, O& o) {
             // The history region's absence is reported as E_ACCESSDENIED and is checked before
             // the pointers, the opposite order to the live region.
             const HRESULT hr = h.GetSharedName4History(&o.str, &o.n[0]);
             return o.Show(hr, {o.S(), o.N(0)});
         },
         "E_ACCESSDENIED unset 77"},
        {"history region missing, checked before the pointers", eTestPlant::NoRegions,
         [](B&, H& h, O& o) { const HRESULT hr = h.GetSharedName4History(nullptr, nullptr); return o.Show(hr, {}); },
         "E_ACCESSDENIED"},
        {"history image without region", eTestPlant::NoRegions,
         [](B&, H& h, O& o) {
             // The image also needs the history region, which is checked before its pointers.
             const HRESULT hr = h.FillHistoryData(0, 0, ftH, ftL, &o.n[0], &o.n[1]);
             return o.Show(hr, {o.N(0), o.N(1)});
         },
         "E_ACCESSDENIED 77 77"},
        {"history image without region, checked before the pointers", eTestPlant::NoRegions,
         [](B&, H& h, O& o) {
             const HRESULT hr = h.FillHistoryData(0, 0, ftH, ftL, &o.n[0], nullptr);
             return o.Show(hr, {});
         },
         "E_ACCESSDENIED"},
        {"history state without region", eTestPlant::NoRegions,
         [](B&, H& h, O& o) {
             // The history state checks its pointer first and the region after it.
             const HRESULT hr = h.GetHistoryState(&o.n[0]);
             return o.Show(hr, {o.N(0)});
         },
         "E_ACCESSDENIED 77"},
        {"history state pointer checked before the region", eTestPlant::NoRegions,
         [](B&, H& h, O& o) { const HRESULT hr = h.GetHistoryState(nullptr); return o.Show(hr, {}); }, "E_POINTER"},
        {"history search without region", eTestPlant::NoRegions,
         [](B&, H& h, O& o) {
             // The history search gives S_FALSE, the same as with a region, rather than
             // E_ACCESSDENIED.
             const HRESULT hr = h.FindHistory(0, 0, ftH, ftL, 1, -10.0f, 50.0f, &o.n[0], &o.n[1], &o.f[0], &o.f[1]);
             return o.Show(hr, {o.N(0), o.N(1), o.F(0), o.F(1)});
         },
         "S_FALSE 77 77 7.5 7.5"},
    };
    // Callers get a reference to the one static list.
    return cases;
}
