// The worker's judgement of how current the data are, from its checks of the server, and the waiting times
// between attempts to reach a server that has gone.
#pragma once

#include "HResult.h"
#include "ViewerFreshness.h"

#include <array>
#include <cstdint>

class CFreshnessMonitor {
public:
    // Three poll periods of the instrument.
    static constexpr double kStaleSeconds = 30.0;
    // The server is asked twice a second whether it answers, so that its loss shows within a second;
    // the planes' ages once a second.
    static constexpr std::uint32_t kCheckPeriodMs = 500;
    static constexpr std::uint32_t kAgePeriodMs = 1000;
    static constexpr std::uint32_t kFirstRetryMs = 1000;
    static constexpr std::uint32_t kLongestRetryMs = 10000;
    // Failed checks in a row, with the LIVE tick standing still, that make a server count as gone.
    static constexpr int kSilentChecks = 2;
    static constexpr int kMaxPlanes = 24;

    CFreshnessMonitor() { Reset(); }

    // What one check saw.
    struct Check {
        HRESULT hrServer = S_OK;   // the first call of the check (the instrument status, or a plain call)
        bool bStatusSide = false;  // the broker answers the status calls
        bool bConnected = true;    // the instrument's link, when the status side answered
        bool bShownStale = false;  // JudgePlane's answer for the shown plane
        bool bTickMoved = false;   // the LIVE region's tick changed since the previous check
    };

    // The freshness after this check; NoServer once the server has gone.
    ViewerFreshness Evaluate(const Check& check);
    // Answers that only a server that has gone (or is ending) gives.
    static bool IsServerGone(HRESULT hr);

    // Judges plane k (0 .. 23) by its age at this check, in seconds (-1: never renewed), and learns how
    // often it is renewed. A plane of a plant with several channels is renewed once per round of the
    // channels, not at every poll; so its data are old when they are older than 30 s and either no
    // trace at all came for 30 s (dSinceTrace, -1 before the first) or the plane missed its own
    // renewal by more than 30 s. A plane whose renewal was not seen yet is judged by the first rule alone.
    // Called once per kAgePeriodMs.
    bool JudgePlane(int k, double dAge, double dSinceTrace);

    // Waiting time before the next attempt to reach a server: 1 s, 2 s, 4 s, ... at most 10 s.
    std::uint32_t NextRetryDelayMs();
    // A server was reached: judgements, learnt renewals and waiting times start from scratch.
    void Reset();

private:
    ViewerFreshness m_eLast = ViewerFreshness::Unknown;
    int m_nSilentChecks = 0;
    std::uint32_t m_dwNextRetryMs = kFirstRetryMs;
    std::array<double, kMaxPlanes> m_adLastAge{};   // age at the previous check, -1: none
    std::array<double, kMaxPlanes> m_adRenewal{};   // seconds between its last two renewals, 0: not seen
};
