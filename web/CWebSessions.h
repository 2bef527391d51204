// The web view's login sessions (random ids that end after a time without use) and the bound on
// failed logins per peer address and per user name. Used on the server's thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

class CWebSessions {
public:
    // Failed logins one peer address, or one user name, may have within kFailureWindowMs.
    static constexpr std::size_t kMaxFailures = 5;
    static constexpr std::uint64_t kFailureWindowMs = 60000;
    // Sessions held at once; the one used longest ago goes first.
    static constexpr std::size_t kMaxSessions = 10000;

    explicit CWebSessions(int nSessionMinutes);

    // A new session for the user: 32 random bytes as 64 hex digits.
    std::string Create(const std::string& strUser);
    // The session's user when it is known and not expired; its idle time starts anew.
    std::optional<std::string> Use(const std::string& strId);
    void Remove(const std::string& strId);
    // Whether the session is known and not expired; its idle time goes on.
    bool Alive(const std::string& strId);

    // False while the peer or the user name has had kMaxFailures failed logins within the window.
    bool LoginAllowed(const std::string& strPeer, const std::string& strUser);
    // Counts a login attempt as failed; call it before checking the password, so that attempts under
    // way count too, and Forgive it when the password matched.
    void LoginFailed(const std::string& strPeer, const std::string& strUser);
    void Forgive(const std::string& strPeer, const std::string& strUser);

private:
    struct Session {
        std::string strUser;
        std::uint64_t nLastUseMs = 0;
    };
    // Milliseconds on a 64-bit count made from the time seam's wrapping ticks.
    std::uint64_t Now();
    void DropExpired(std::uint64_t nNow);
    std::deque<std::uint64_t>& Failures(const std::string& strKey, std::uint64_t nNow);

    std::uint64_t m_nSessionMs;
    std::uint32_t m_dwLastTick;
    std::uint64_t m_nNowMs = 0;
    std::map<std::string, Session> m_sessions;
    std::map<std::string, std::deque<std::uint64_t>> m_failures;  // "peer:" or "user:" with the name
};
