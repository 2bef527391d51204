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
    // A server that still owns its bus name but has not answered for this long is said not to answer.
    // It is not given up: a long history question may hold it that long.
    static constexpr std::uint32_t kSilenceMs = 10000;
    static constexpr int kMaxPlanes = 24;

    CFreshnessMonitor() { Reset(); }

    // What one check saw.
    struct Check {
        HRESULT hrServer = S_OK;      // the server's answer (S_FALSE: none yet), or why there was none
        bool bStatusSide = false;     // the broker answers the status calls
        bool bConnected = true;       // the instrument's link, when the status side answered
        bool bShownStale = false;     // JudgePlane's answer for the shown plane
        std::uint32_t dwSilentMs = 0; // since the server last answered
        bool bShownWaiting = false;   // the shown plane has no data of this server yet
    };

    // The freshness after this check: NoServer once the server has gone, and also while it has been
    // silent for kSilenceMs (said, not acted on). A missed answer alone keeps the last judgement. A lost
    // instrument is said before an old plane, an old plane before one that waits for its first data.
    ViewerFreshness Evaluate(const Check& check);
    // The last check found the server gone (its name lost its owner, or it is ending): seek a new one.
    bool ServerGone() const { return m_bGone; }
    // Answers that only a server that has gone (or is ending) gives. A time-out is none of them.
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
    bool m_bGone = false;
    std::uint32_t m_dwNextRetryMs = kFirstRetryMs;
    std::array<double, kMaxPlanes> m_adLastAge{};   // age at the previous check, -1: none
    std::array<double, kMaxPlanes> m_adRenewal{};   // seconds between its last two renewals, 0: not seen
};
