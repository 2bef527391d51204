// Interrupts a thread's blocked system call with signals: SIGUSR1 gets a counting handler without
// SA_RESTART, so the call fails with EINTR; the previous handler comes back at the end of the scope.
#pragma once

#include "WaitUntil.h"

#include <atomic>
#include <csignal>
#include <pthread.h>

class CSignalInterrupter {
public:
    CSignalInterrupter()
    {
        struct sigaction action {};
        action.sa_handler = [](int) { Count().fetch_add(1); };
        sigemptyset(&action.sa_mask);
        m_bInstalled = ::sigaction(SIGUSR1, &action, &m_previous) == 0;
    }
    ~CSignalInterrupter()
    {
        if (m_bInstalled)
            ::sigaction(SIGUSR1, &m_previous, nullptr);
    }
    CSignalInterrupter(const CSignalInterrupter&) = delete;
    CSignalInterrupter& operator=(const CSignalInterrupter&) = delete;

    bool Installed() const { return m_bInstalled; }

    // Signals the thread until it has taken nSignals of them; false when that did not happen in time.
    bool Interrupt(pthread_t thread, int nSignals = 20)
    {
        Count() = 0;
        return WaitUntil([&] {
            ::pthread_kill(thread, SIGUSR1);
            return Count() >= nSignals;
        });
    }

private:
    static std::atomic<int>& Count()
    {
        static std::atomic<int> nSignals{0};
        return nSignals;
    }

    struct sigaction m_previous {};
    bool m_bInstalled = false;
};
