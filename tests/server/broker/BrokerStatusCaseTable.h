// One table of status cases, run against the broker in the process and through the bus with the
// client proxy: the freshness answers and the error rows of planes that do not exist.
#pragma once

#include "BrokerCaseTable.h"
#include "IPyrolanBrokerStatus.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct BrokerStatusCase {
    const char* szName;
    eTestPlant plant;
    std::function<std::string(IPyrolanBrokerStatus&)> call;
    const char* szExpected;
};

// An age as the table shows it: "never", "fresh" (0 up to a minute), or the value.
inline std::string ShowAge(HRESULT hr, double dSeconds)
{
    std::string text = CaseOut("").Show(hr, {});
    if (hr != S_OK)
        return text + (dSeconds == 7.5 ? " untouched" : " changed");
    if (dSeconds == -1.0)
        return text + " never";
    if (dSeconds >= 0.0 && dSeconds < 60.0)
        return text + " fresh";
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), " %.3f", dSeconds);
    return text + buffer;
}

inline std::string PlaneAge(IPyrolanBrokerStatus& status, std::int32_t nTank, std::int32_t nPlane)
{
    double dSeconds = 7.5;
    const HRESULT hr = status.GetPlaneAge(nTank, nPlane, &dSeconds);
    return ShowAge(hr, dSeconds);
}

inline std::string InstrumentStatus(IPyrolanBrokerStatus& status)
{
    bool bConnected = false;
    double dSeconds = 7.5;
    std::uint64_t nTraces = 77, nMalformed = 77, nConnections = 77;
    const HRESULT hr = status.GetInstrumentStatus(&bConnected, &dSeconds, &nTraces, &nMalformed, &nConnections);
    if (hr != S_OK)
        return CaseOut("").Show(hr, {});
    // The update thread may have renewed more planes by now: only "some traces" is certain.
    return ShowAge(hr, dSeconds) + (bConnected ? " connected" : " not connected") +
           (nTraces > 0 ? " traces" : " no traces") + " malformed " + std::to_string(nMalformed) + " connections " +
           std::to_string(nConnections);
}

// Every plane's age at once: the count, then the first and the last plane's age as ShowAge shows them
// (the simulated sensor renews one plane every 30 s, the last one after the tests' time).
inline std::string PlaneAges(IPyrolanBrokerStatus& status)
{
    std::vector<double> vSeconds = {7.5};
    const HRESULT hr = status.GetPlaneAges(&vSeconds);
    if (hr != S_OK)
        return CaseOut("").Show(hr, {}) + (vSeconds == std::vector<double>{7.5} ? " untouched" : " changed");
    std::string text = "S_OK " + std::to_string(vSeconds.size());
    if (!vSeconds.empty())
        text += ShowAge(S_OK, vSeconds.front()).substr(4) + ShowAge(S_OK, vSeconds.back()).substr(4);
    return text;
}

inline const std::vector<BrokerStatusCase>& BrokerStatusCases()
{
    using S = IPyrolanBrokerStatus;
    static const std::vector<BrokerStatusCase> cases = {
        // The simulated sensor renews plane 0 on the update thread's first turn, the others later.
        {"simulated instrument", eTestPlant::Dummy, [](S& s) { return InstrumentStatus(s); },
         "S_OK fresh connected traces malformed 0 connections 1"},
        {"plane renewed first", eTestPlant::Dummy, [](S& s) { return PlaneAge(s, 0, 0); }, "S_OK fresh"},
        {"plane not renewed yet", eTestPlant::Dummy, [](S& s) { return PlaneAge(s, 1, 5); }, "S_OK never"},
        {"no status pointer", eTestPlant::Dummy,
         [](S& s) { return CaseOut("").Show(s.GetInstrumentStatus(nullptr, nullptr, nullptr, nullptr, nullptr), {}); },
         "E_POINTER"},
        {"only the connection", eTestPlant::Dummy,
         [](S& s) {
             bool bConnected = false;
             const HRESULT hr = s.GetInstrumentStatus(&bConnected, nullptr, nullptr, nullptr, nullptr);
             return CaseOut("").Show(hr, {bConnected ? "connected" : "not connected"});
         },
         "S_OK connected"},
        {"every plane's age, global order", eTestPlant::Dummy, [](S& s) { return PlaneAges(s); },
         "S_OK 12 fresh never"},
        {"no ages pointer", eTestPlant::Dummy,
         [](S& s) { return CaseOut("").Show(s.GetPlaneAges(nullptr), {}); }, "E_POINTER"},
        {"no age pointer", eTestPlant::Dummy,
         [](S& s) { return CaseOut("").Show(s.GetPlaneAge(0, 0, nullptr), {}); }, "E_POINTER"},
        {"tank 2", eTestPlant::Dummy, [](S& s) { return PlaneAge(s, 2, 0); }, "E_INVALIDARG untouched"},
        {"tank -1", eTestPlant::Dummy, [](S& s) { return PlaneAge(s, -1, 0); }, "E_INVALIDARG untouched"},
        {"plane 6", eTestPlant::Dummy, [](S& s) { return PlaneAge(s, 0, 6); }, "E_INVALIDARG untouched"},
        {"plane -1", eTestPlant::Dummy, [](S& s) { return PlaneAge(s, 1, -1); }, "E_INVALIDARG untouched"},
        {"extreme indexes", eTestPlant::Dummy, [](S& s) { return PlaneAge(s, INT_MAX, INT_MIN); },
         "E_INVALIDARG untouched"},
        // Seven planes of the instrument sensor: tank 1 has one plane, and no instrument answers.
        {"instrument not reached", eTestPlant::SevenPlanes, [](S& s) { return InstrumentStatus(s); },
         "S_OK never not connected no traces malformed 0 connections 0"},
        {"second tank's plane", eTestPlant::SevenPlanes, [](S& s) { return PlaneAge(s, 1, 0); }, "S_OK never"},
        {"ages of seven planes", eTestPlant::SevenPlanes, [](S& s) { return PlaneAges(s); },
         "S_OK 7 never never"},
        {"second tank's missing plane", eTestPlant::SevenPlanes, [](S& s) { return PlaneAge(s, 1, 1); },
         "E_INVALIDARG untouched"},
        // No configuration: one tank without planes.
        {"no planes at all", eTestPlant::NoConfig, [](S& s) { return PlaneAge(s, 0, 0); }, "E_INVALIDARG untouched"},
        {"no ages at all", eTestPlant::NoConfig, [](S& s) { return PlaneAges(s); }, "S_OK 0"},
    };
    return cases;
}
