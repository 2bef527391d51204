// Sessions and login bounds, timed through the time seam.
#include "CWebSessions.h"

#include "TimeSource.h"
#include "WebLog.h"

#include <sodium.h>

#include <algorithm>

namespace {

// The two prefixes keep peer addresses and user names apart in the one failure table, so an
// address and a user name spelled the same never share a count.
const std::string kPeer = "peer:";
const std::string kUser = "user:";

} // namespace

CWebSessions::CWebSessions(int nSessionMinutes)
    : m_nSessionMs(static_cast<std::uint64_t>(std::max(nSessionMinutes, 1)) * 60000U),
      m_dwLastTick(TimeSource().TickCount())
{
    // randombytes_buf in Create needs libsodium initialised; a failure is only logged and
    // construction goes on.
    if (sodium_init() < 0)
        WebLog("libsodium could not be initialised");
}

std::uint64_t CWebSessions::Now()
{
    const std::uint32_t dwTick = TimeSource().TickCount();
    // Unsigned 32-bit subtraction survives tick wraparound: last 0xFFFFFFF0, now 0x10 adds 0x20,
    // that is 32 ms.
    m_nNowMs += static_cast<std::uint32_t>(dwTick - m_dwLastTick);
    m_dwLastTick = dwTick;
    return m_nNowMs;
}

void CWebSessions::DropExpired(std::uint64_t nNow)
{
    std::erase_if(m_sessions, [&](const auto& entry) { return nNow - entry.second.nLastUseMs >= m_nSessionMs; });
}

std::string CWebSessions::Create(const std::string& strUser)
{
    const std::uint64_t nNow = Now();
    DropExpired(nNow);
    // Expired sessions are dropped first, so the least recently used live one is evicted only when
    // the map is still full.
    if (m_sessions.size() >= kMaxSessions) {
        const auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(), [](const auto& a, const auto& b) {
            return a.second.nLastUseMs < b.second.nLastUseMs;
        });
        m_sessions.erase(oldest);
    }
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof(bytes));
    char hex[sizeof(bytes) * 2 + 1];
    sodium_bin2hex(hex, sizeof(hex), bytes, sizeof(bytes));
    m_sessions[hex] = Session{strUser, nNow};
    return hex;
}

std::optional<std::string> CWebSessions::Use(const std::string& strId)
{
    const std::uint64_t nNow = Now();
    const auto it = m_sessions.find(strId);
    if (it == m_sessions.end())
        return std::nullopt;
    // An expired id is erased as soon as it is looked up, so later calls with it also find
    // nothing.
    if (nNow - it->second.nLastUseMs >= m_nSessionMs) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->second.nLastUseMs = nNow;
    return it->second.strUser;
}

void CWebSessions::Remove(const std::string& strId) { m_sessions.erase(strId); }

bool CWebSessions::Alive(const std::string& strId)
{
    const auto it = m_sessions.find(strId);
    // Unlike Use, this leaves nLastUseMs alone, so a check does not keep a session alive.
    return it != m_sessions.end() && Now() - it->second.nLastUseMs < m_nSessionMs;
}

std::deque<std::uint64_t>& CWebSessions::Failures(const std::string& strKey, std::uint64_t nNow)
{
    // Forget windows that have passed, so that the table holds only recent names and addresses.
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        auto& failures = it->second;
        while (!failures.empty() && nNow - failures.front() >= kFailureWindowMs)
            failures.pop_front();
        // The requested key is kept even when empty, so the reference returned below stays valid.
        it = failures.empty() && it->first != strKey ? m_failures.erase(it) : std::next(it);
    }
    return m_failures[strKey];
}

bool CWebSessions::LoginAllowed(const std::string& strPeer, const std::string& strUser)
{
    const std::uint64_t nNow = Now();
    // Both counts must stay under kMaxFailures: a fifth failure within 60 s blocks that peer or
    // user name.
    return Failures(kPeer + strPeer, nNow).size() < kMaxFailures && Failures(kUser + strUser, nNow).size() < kMaxFailures;
}

void CWebSessions::LoginFailed(const std::string& strPeer, const std::string& strUser)
{
    const std::uint64_t nNow = Now();
    Failures(kPeer + strPeer, nNow).push_back(nNow);
    Failures(kUser + strUser, nNow).push_back(nNow);
}

void CWebSessions::Forgive(const std::string& strPeer, const std::string& strUser)
{
    const std::uint64_t nNow = Now();
    for (const std::string& strKey : {kPeer + strPeer, kUser + strUser}) {
        auto& failures = Failures(strKey, nNow);
        if (!failures.empty())
            failures.pop_back();
    }
}
