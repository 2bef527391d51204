// The simulated instrument: loopback listener, one thread per connection, command framing, answers,
// the temperature model and the injected faults.
#include "CInstrumentSimulator.h"

#include "DebugOutput.h"
#include "TimeSource.h"

#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A command without its zero byte that grows beyond this is not the protocol; it is dropped.
constexpr std::size_t kMaxPendingBytes = 64 * 1024;
// The record of commands keeps the most recent ones, so a program running for days stays bounded.
constexpr std::size_t kMaxRecordedCommands = 100000;
// Model time of one trace: the server polls every 10 s.
constexpr double kSecondsPerTrace = 10.0;
// Cold spots: one born every kSpotPeriod seconds, each living kSpotLife seconds.
constexpr double kSpotPeriod = 60.0;
// Spots are born once per kSpotPeriod slot and live kSpotLife seconds, so about ten are alive
// across the plant at any model time, each on one channel.
constexpr double kSpotLife = 600.0;
// Base temperatures of walls and tops; the deepest spots (20 degrees) take either below its alarm threshold.
constexpr double kWallBase = 20.0;
constexpr double kTopBase = -16.0;
constexpr double kPi = 3.14159265358979323846;

// Mixes a 64-bit value; Unit chains it to fold in the seed and each key in turn.
std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A reproducible number in [0, 1) from the seed and up to three keys.
double Unit(std::uint32_t dwSeed, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0)
{
    // Each key is XORed into the mixed result of what came before and mixed again, so the same
    // seed and keys always give the same number; the top 53 bits scaled by 2^-53 give a double
    // below 1.
    const std::uint64_t h = Mix(Mix(Mix(Mix(dwSeed) ^ a) ^ b) ^ c);
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

// substr clamps at the end of text, so a text shorter than the prefix just compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// atoi-style: leading blanks, optional sign, digits; no digits (or overflow) gives 0. Advances pos.
int ReadInt(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    std::size_t begin = pos;
    if (pos < text.size() && text[pos] == '+')
        begin = ++pos;
    int value = 0;
    const auto result = std::from_chars(text.data() + begin, text.data() + text.size(), value);
    if (result.ec != std::errc())
        value = 0;
    pos = static_cast<std::size_t>(result.ptr - text.data());
    return value;
}

std::string FormatReal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Writes the most significant byte first whatever the host order: 25.0f goes out as 41 C8 00 00.
void AppendBigEndian(std::string& strOut, float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    strOut.push_back(static_cast<char>(bits >> 24));
    strOut.push_back(static_cast<char>(bits >> 16));
    strOut.push_back(static_cast<char>(bits >> 8));
    strOut.push_back(static_cast<char>(bits));
}

// These four only change the framing of a data block, so TakeFault skips them for any other
// question.
bool IsBlockFault(eSimFault fault)
{
    return fault == eSimFault_BadFirstByte || fault == eSimFault_BadSecondByte || fault == eSimFault_SmallCount ||
           fault == eSimFault_HugeCount;
}

// Matched as a prefix; the trace index follows it in the question.
constexpr std::string_view kDataQuestion = ":READ:TRAC:THER:DATA?";

} // namespace

// Shared between m_vConnections and the serving thread's lambda, so it outlives its removal from
// the list while the thread still runs. nSocket is set to -1 under m_mutex, and Stop and
// CloseConnections shut sockets down under the same lock, so neither touches a descriptor that has
// been closed and perhaps reused.
struct CInstrumentSimulator::Connection {
    int nSocket = -1;  // closed only by the serving thread; others only shut it down
    std::thread thread;
    // Set as the serving thread's last step, so a join issued after seeing it returns at once.
    std::atomic<bool> bDone{false};
};

CInstrumentSimulator::CInstrumentSimulator(SimPlant plant, std::uint32_t dwSeed)
    : m_plant(std::move(plant)), m_dwSeed(dwSeed)
{
}

CInstrumentSimulator::~CInstrumentSimulator() { Stop(); }

// A joinable accept thread means the simulator is running; after Stop the thread is joined, so
// Start may be called again.
bool CInstrumentSimulator::Start(std::uint16_t wPort)
{
    if (m_threadAccept.joinable())
        return false;
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0) {
        DebugOutputWrite("CInstrumentSimulator: socket() error " + std::to_string(errno) + " !!!\n");
        return false;
    }
    const int nOne = 1;
    // SO_REUSEADDR lets a port be bound again while connections of an earlier run are still in
    // TIME_WAIT.
    setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    // getsockname reads back the bound address, which carries the port the system chose when wPort
    // is 0.
    if (bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(nSocket, 8) != 0 ||
        getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
        DebugOutputWrite("CInstrumentSimulator: cannot listen on 127.0.0.1:" + std::to_string(wPort) + ", error " +
                         std::to_string(errno) + " !!!\n");
        close(nSocket);
        return false;
    }
    // Cleared before the accept thread starts, so a Start after Stop does not end at once.
    m_bStop = false;
    m_wPort = ntohs(address.sin_port);
    m_nListenSocket = nSocket;
    m_threadAccept = std::thread([this] { AcceptLoop(); });
    return true;
}

std::uint16_t CInstrumentSimulator::Port() const { return m_wPort; }

// The flag is set under m_mutex so a PauseFor that has just tested it cannot miss the notify.
// Shutting the listener down makes the blocked accept4 fail and AcceptLoop end; the descriptor is
// closed only after the join, never under a running accept.
void CInstrumentSimulator::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cvStop.notify_all();
    const int nListen = m_nListenSocket.load();
    if (nListen >= 0)
        shutdown(nListen, SHUT_RDWR);
    if (m_threadAccept.joinable())
        m_threadAccept.join();
    if (nListen >= 0) {
        close(nListen);
        m_nListenSocket = -1;
    }
    // The list is swapped out and joined outside the lock: each serving thread takes m_mutex to
    // close its socket, so joining while holding it would deadlock. A second call finds no
    // listener and an empty list.
    std::vector<std::shared_ptr<Connection>> vConnections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& pConnection : m_vConnections)
            if (pConnection->nSocket >= 0)
                shutdown(pConnection->nSocket, SHUT_RDWR);
        vConnections.swap(m_vConnections);
    }
    for (const auto& pConnection : vConnections)
        if (pConnection->thread.joinable())
            pConnection->thread.join();
}

void CInstrumentSimulator::AcceptLoop()
{
    const int nListen = m_nListenSocket.load();
    while (!m_bStop) {
        const int nSocket = accept4(nListen, nullptr, nullptr, SOCK_CLOEXEC);
        // EINTR and ECONNABORTED are passing; any other error, such as the one caused by Stop's
        // shutdown, ends the loop.
        if (nSocket < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        const int nOne = 1;
        // Every answer should leave as its own packet, as the instrument sends it.
        setsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
        // Finished connections are joined here, at each new accept, or by Stop.
        ReapFinished();
        auto pConnection = std::make_shared<Connection>();
        pConnection->nSocket = nSocket;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A socket accepted while Stop was setting the flag is closed instead of being given a
        // thread that nothing would join.
        if (m_bStop) {
            close(nSocket);
            break;
        }
        ++m_nConnectionCount;
        // The lambda holds its own copy of the shared pointer, keeping the Connection alive for
        // the thread.
        pConnection->thread = std::thread([this, pConnection] { ServeConnection(pConnection); });
        m_vConnections.push_back(std::move(pConnection));
    }
}

void CInstrumentSimulator::ReapFinished()
{
    std::vector<std::shared_ptr<Connection>> vFinished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // stable_partition keeps open connections at the front in their order; finished ones are
        // moved out and joined after the lock is released.
        const auto it = std::stable_partition(m_vConnections.begin(), m_vConnections.end(),
                                              [](const auto& p) { return !p->bDone.load(); });
        vFinished.assign(std::make_move_iterator(it), std::make_move_iterator(m_vConnections.end()));
        m_vConnections.erase(it, m_vConnections.end());
    }
    for (const auto& pConnection : vFinished)
        pConnection->thread.join();
}

void CInstrumentSimulator::ServeConnection(const std::shared_ptr<Connection>& pConnection)
{
    Connection& connection = *pConnection;
    std::string strPending;
    char buffer[4096];
    bool bOpen = true;
    bool bDiscarding = false;  // inside an overlong command: everything up to its zero byte goes
    // m_bStop is seen only between receives; Stop's shutdown makes a blocked recv return 0.
    while (bOpen && !m_bStop) {
        const ssize_t nReceived = recv(connection.nSocket, buffer, sizeof buffer, 0);
        if (nReceived < 0 && errno == EINTR)
            continue;
        if (nReceived <= 0)
            break;
        strPending.append(buffer, static_cast<std::size_t>(nReceived));
        // Commands end with LF and one zero byte; the zero byte is what separates them.
        std::size_t nBegin = 0;
        // Consecutive zero bytes give empty commands, which are skipped; once HandleCommand
        // answers false, the rest of the buffer is left unhandled.
        for (std::size_t nZero; bOpen && (nZero = strPending.find('\0', nBegin)) != std::string::npos;
             nBegin = nZero + 1) {
            // The first zero byte after an overlong command ends that command, and the text before
            // it is thrown away instead of handled.
            if (bDiscarding)
                bDiscarding = false;
            else if (nZero > nBegin)
                bOpen = HandleCommand(connection, strPending.substr(nBegin, nZero - nBegin));
        }
        // What remains is the start of a command whose zero byte has not arrived yet.
        strPending.erase(0, nBegin);
        // Example: 70,000 bytes without a zero byte are logged once and cleared; later receives
        // are cleared too until a zero byte arrives.
        if (!bDiscarding && strPending.size() > kMaxPendingBytes) {
            DebugOutputWrite("CInstrumentSimulator: a command longer than " + std::to_string(kMaxPendingBytes) +
                             " bytes is dropped !!!\n");
            bDiscarding = true;
        }
        if (bDiscarding)
            strPending.clear();
    }
    // The socket is closed under m_mutex, in the same step as nSocket becomes -1, for the reason
    // given at Connection.
    shutdown(connection.nSocket, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        close(connection.nSocket);
        connection.nSocket = -1;
    }
    connection.bDone = true;
}

// Trailing LF and CR are stripped for matching, but the command is recorded as received, LF
// included.
bool CInstrumentSimulator::HandleCommand(Connection& connection, const std::string& strCommand)
{
    std::string_view text(strCommand);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // At 100,000 entries the oldest 10,000 are dropped, so the record stays between 90,000 and
        // 100,000 once full.
        if (m_vCommands.size() >= kMaxRecordedCommands)
            m_vCommands.erase(m_vCommands.begin(), m_vCommands.begin() + kMaxRecordedCommands / 10);
        m_vCommands.push_back(strCommand);
        // The sequence switches are handled under the lock before any fault lookup, so they never
        // take a fault or an answer; bHold keeps the state set by SetSequenceState.
        if (text == ":MEAS:SEQ ON" || text == ":MEAS:SEQ OFF") {
            if (!m_bSequenceHold)
                m_nSequenceState = text == ":MEAS:SEQ ON" ? 1 : 0;
            return true;
        }
    }
    // Any other command without '?' is accepted silently.
    if (text.find('?') == std::string_view::npos)
        return true;

    const bool bData = StartsWith(text, kDataQuestion);
    FaultRule fault{};
    const bool bFault = TakeFault(std::string(text), bData, fault);
    // NoAnswer keeps the connection with nothing sent, Close ends it, and LateAnswer waits first,
    // ending the connection if Stop comes during the wait.
    if (bFault) {
        if (fault.eFault == eSimFault_NoAnswer)
            return true;
        if (fault.eFault == eSimFault_Close)
            return false;
        if (fault.eFault == eSimFault_LateAnswer && !PauseFor(fault.dwDelayMs))
            return false;
    }
    const FaultRule* pFault = bFault ? &fault : nullptr;
    if (bData) {
        // Example: ":READ:TRAC:THER:DATA? 42" asks for trace 42; a missing number gives 0.
        std::size_t pos = kDataQuestion.size();
        return SendAnswer(connection, DataBlock(ReadInt(text, pos), pFault), true, pFault);
    }
    // An unknown question gets no answer and the connection stays open; a fault that matched it is
    // still used up.
    bool bAnswered = false;
    const std::string strAnswer = TextAnswer(std::string(text), bAnswered);
    if (!bAnswered)
        return true;
    return SendAnswer(connection, strAnswer, false, pFault);
}

// The first matching rule in insertion order wins. A count of -1 is never decremented, so such a
// rule stays; a positive count is removed when it reaches 0. The rule is copied before erase
// invalidates the iterator.
bool CInstrumentSimulator::TakeFault(const std::string& strCommand, bool bDataQuestion, FaultRule& rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_vFaults.begin(); it != m_vFaults.end(); ++it) {
        if (IsBlockFault(it->eFault) && !bDataQuestion)
            continue;
        if (!StartsWith(strCommand, it->strPrefix))
            continue;
        rule = *it;
        if (it->nCount > 0 && --it->nCount == 0)
            m_vFaults.erase(it);
        return true;
    }
    return false;
}

std::string CInstrumentSimulator::TextAnswer(const std::string& strQuestion, bool& bAnswered)
{
    const std::string_view text(strQuestion);
    bAnswered = true;
    // The whole lookup runs under m_mutex, which CurrentIndexLocked requires.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto argument = [&](std::string_view prefix) {
        std::size_t pos = prefix.size();
        return ReadInt(text, pos);
    };
    if (text == ":MEAS:SEQ:STAT?")
        return std::to_string(m_nSequenceState) + m_strEnding;
    if (text == ":READ:TRAC:IND?")
        return std::to_string(CurrentIndexLocked()) + m_strEnding;
    if (StartsWith(text, ":READ:TRAC:SIND?"))
        return std::to_string(SetOfTrace(argument(":READ:TRAC:SIND?"))) + m_strEnding;
    if (StartsWith(text, ":CONF:MEAS:SET:CHAN?")) {
        const int nSet = argument(":CONF:MEAS:SET:CHAN?");
        // Example with the Small plant: "CHAN? 2" answers 2, "CHAN? 3" answers 0.
        const int nChannel = nSet >= 1 && nSet <= static_cast<int>(m_plant.vChannels.size())
                                 ? m_plant.vChannels[static_cast<std::size_t>(nSet - 1)].nChannel
                                 : 0;
        return std::to_string(nChannel) + m_strEnding;
    }
    if (StartsWith(text, ":READ:TRAC:STEP?"))
        return FormatReal(m_plant.dStep) + m_strEnding;
    if (text == ":CONF:SEQ:SEQ?") {
        // With the Small plant and default separator this answers "1,2" plus the ending.
        if (!m_strChannelList.empty())
            return m_strChannelList + m_strEnding;
        std::string strList;
        for (const SimChannel& channel : m_plant.vChannels)
            strList += (strList.empty() ? "" : m_strSeparator) + std::to_string(channel.nChannel);
        return strList + m_strEnding;
    }
    constexpr std::string_view kSens = ":CONF:CALC:SENS";
    constexpr std::string_view kSegm = ":SEGM";
    // Example: ":CONF:CALC:SENS1:SEGM2:ID?" reads channel 1, segment 2 and item ":ID?"; with the
    // Small plant that segment is {1, 2, 10..20}, so it answers 2. An unknown channel or segment
    // leaves the default segment, answered as 0.
    if (StartsWith(text, kSens)) {
        std::size_t pos = kSens.size();
        const int nChannel = ReadInt(text, pos);
        if (StartsWith(text.substr(pos), kSegm)) {
            pos += kSegm.size();
            const int nSegment = ReadInt(text, pos);
            const std::string_view item = text.substr(std::min(pos, text.size()));
            SimSegment seg;
            for (const SimChannel& channel : m_plant.vChannels) {
                if (channel.nChannel == nChannel) {
                    if (nSegment >= 1 && nSegment <= static_cast<int>(channel.vSegments.size()))
                        seg = channel.vSegments[static_cast<std::size_t>(nSegment - 1)];
                    break;
                }
            }
            if (item == ":GROU?")
                return std::to_string(seg.nGroup) + m_strEnding;
            if (item == ":ID?")
                return std::to_string(seg.nId) + m_strEnding;
            if (item == ":START?")
                return FormatReal(seg.dStart) + m_strEnding;
            if (item == ":END?")
                return FormatReal(seg.dEnd) + m_strEnding;
        }
    }
    // A SENS question without ":SEGM" or with another item falls through to here.
    bAnswered = false;
    return {};
}

std::string CInstrumentSimulator::DataBlock(int nIndex, const FaultRule* pFault) const
{
    const std::vector<float> vValues = TraceValues(nIndex);
    // NoAnswer stands for no fault here: HandleCommand returns before building a block for that
    // fault.
    const eSimFault fault = pFault ? pFault->eFault : eSimFault_NoAnswer;
    std::string strBlock;
    std::size_t nValues = vValues.size();
    if (fault == eSimFault_SmallCount) {
        strBlock = "#15";
        nValues = 5;
    } else if (fault == eSimFault_HugeCount) {
        strBlock = "#9999999999";
        nValues = 10;
    } else {
        // N counts values, not bytes, each value taking four bytes: 200 values give "#3200"
        // followed by 800 bytes. No values gives "#0" and nothing after.
        const std::string strCount = std::to_string(vValues.size());
        strBlock = "#" + std::to_string(strCount.size()) + strCount;
        if (vValues.empty())
            strBlock = "#0";
        if (fault == eSimFault_BadFirstByte)
            strBlock[0] = 'X';
        else if (fault == eSimFault_BadSecondByte)
            strBlock[1] = 'X';
    }
    // Count faults pad with 25.0 when the trace has fewer values than the header claims.
    for (std::size_t i = 0; i < nValues; ++i)
        AppendBigEndian(strBlock, i < vValues.size() ? vValues[i] : 25.0f);
    return strBlock;
}

bool CInstrumentSimulator::SendAll(Connection& connection, const char* pData, std::size_t nLength)
{
    while (nLength > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE; a failed or zero send ends the loop with false.
        const ssize_t nSent = send(connection.nSocket, pData, nLength, MSG_NOSIGNAL);
        if (nSent < 0 && errno == EINTR)
            continue;
        if (nSent <= 0)
            return false;
        pData += nSent;
        nLength -= static_cast<std::size_t>(nSent);
    }
    return true;
}

bool CInstrumentSimulator::SendAnswer(Connection& connection, const std::string& strAnswer, bool bData,
                                      const FaultRule* pFault)
{
    // Example: "12\r\n" goes out as "12", then "\r\n" at least 1 ms later. An answer shorter than
    // two bytes is sent whole.
    if (pFault && pFault->eFault == eSimFault_SplitAnswer && strAnswer.size() >= 2) {
        const std::size_t nFirst = strAnswer.size() / 2;
        return SendAll(connection, strAnswer.data(), nFirst) && PauseFor(std::max<std::uint32_t>(pFault->dwDelayMs, 1)) &&
               SendAll(connection, strAnswer.data() + nFirst, strAnswer.size() - nFirst);
    }
    std::size_t nChunk = 0;
    std::uint32_t dwGap = 0;
    if (bData) {
        std::lock_guard<std::mutex> lock(m_mutex);
        nChunk = m_nChunkBytes;
        dwGap = m_dwChunkGapMs;
    }
    // Only data blocks are chunked. Example: an 805-byte block with 256-byte chunks goes as 256,
    // 256, 256 and 37 bytes, with a gap between pieces and none before the first.
    if (nChunk == 0)
        return SendAll(connection, strAnswer.data(), strAnswer.size());
    for (std::size_t nOffset = 0; nOffset < strAnswer.size(); nOffset += nChunk) {
        if (nOffset > 0 && !PauseFor(dwGap))
            return false;
        if (!SendAll(connection, strAnswer.data() + nOffset, std::min(nChunk, strAnswer.size() - nOffset)))
            return false;
    }
    return true;
}

// A wait of 0 ms only checks the flag; a longer one ends early when Stop notifies. False means the
// simulator is stopping.
bool CInstrumentSimulator::PauseFor(std::uint32_t dwMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (dwMilliseconds > 0)
        TimeSource().WaitFor(m_cvStop, lock, dwMilliseconds, [this] { return m_bStop.load(); });
    return !m_bStop;
}

// The caller holds m_mutex. Unsigned subtraction keeps elapsed time right across a tick
// wraparound. Example: base 5, interval 1000 ms, 3500 ms elapsed gives 8.
int CInstrumentSimulator::CurrentIndexLocked() const
{
    if (m_dwIntervalMs == 0)
        return m_nIndexBase;
    const std::uint32_t dwElapsed = TimeSource().TickCount() - m_dwIndexBaseTick;
    return m_nIndexBase + static_cast<int>(dwElapsed / m_dwIntervalMs);
}

void CInstrumentSimulator::SetSequenceState(int nState, bool bHold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nSequenceState = nState;
    m_bSequenceHold = bHold;
}

int CInstrumentSimulator::SequenceState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nSequenceState;
}

// The current index becomes the new base first, so changing the interval never makes the index
// jump. Example: at index 6 a switch to 2000 ms keeps 6 and steps to 7 after 2000 ms.
void CInstrumentSimulator::SetTraceIntervalMs(std::uint32_t dwIntervalMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nIndexBase = CurrentIndexLocked();
    m_dwIndexBaseTick = TimeSource().TickCount();
    m_dwIntervalMs = dwIntervalMs;
}

// The base tick is kept, so time-driven steps continue from where they were.
int CInstrumentSimulator::AdvanceTrace()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nIndexBase;
    return CurrentIndexLocked();
}

void CInstrumentSimulator::SetTraceIndex(int nIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nIndexBase = nIndex;
    m_dwIndexBaseTick = TimeSource().TickCount();
}

int CInstrumentSimulator::TraceIndex() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return CurrentIndexLocked();
}

int CInstrumentSimulator::SetOfTrace(int nIndex) const
{
    const long long nCount = static_cast<long long>(m_plant.vChannels.size());
    if (nCount == 0)
        return 0;
    // The modulo runs in long long and is taken twice so that indexes of 0 or below wrap too. With
    // two channels: 1 gives 1, 2 gives 2, 3 gives 1, 0 gives 2, -1 gives 1.
    return static_cast<int>(((static_cast<long long>(nIndex) - 1) % nCount + nCount) % nCount + 1);
}

int CInstrumentSimulator::ChannelOfTrace(int nIndex) const
{
    const int nSet = SetOfTrace(nIndex);
    return nSet == 0 ? 0 : m_plant.vChannels[static_cast<std::size_t>(nSet - 1)].nChannel;
}

std::vector<float> CInstrumentSimulator::TraceValues(int nIndex) const
{
    std::function<std::vector<float>(int, int)> generator;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only a copy of the function is taken under the lock.
        generator = m_generator;
    }
    const int nChannel = ChannelOfTrace(nIndex);
    // The generator runs without the lock, so it may call back into the simulator.
    return generator ? generator(nChannel, nIndex) : ModelTrace(nChannel, nIndex);
}

std::vector<float> CInstrumentSimulator::ModelTrace(int nChannel, int nIndex) const
{
    const auto it = std::find_if(m_plant.vChannels.begin(), m_plant.vChannels.end(),
                                 [&](const SimChannel& c) { return c.nChannel == nChannel; });
    // An unknown channel gives no values, which DataBlock sends as "#0".
    if (it == m_plant.vChannels.end())
        return {};
    const std::size_t nChannelIndex = static_cast<std::size_t>(it - m_plant.vChannels.begin());
    const int nSamples = std::max(it->nTraceLength, 0);
    // A step of 0 or below falls back to 0.25 so positions stay defined.
    const double dStep = m_plant.dStep > 0.0 ? m_plant.dStep : 0.25;
    const double t = kSecondsPerTrace * nIndex;
    const std::uint64_t key = static_cast<std::uint32_t>(nChannel);
    // The phase depends only on seed and channel, so each channel drifts differently but the same
    // way on every run.
    const double dPhase = 2.0 * kPi * Unit(m_dwSeed, key, 1);

    std::vector<float> vValues(static_cast<std::size_t>(nSamples));
    for (int i = 0; i < nSamples; ++i) {
        const double x = i * dStep;
        // Noise lies in [-0.5, 0.5) and is scaled by 0.2 below, so it adds at most ±0.1 degree.
        const double dNoise = Unit(m_dwSeed, key, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(nIndex)) - 0.5;
        // A tank's top (every sixth group) lies over the cold product: its alarm threshold is far below the walls'.
        const bool bTop = std::any_of(it->vSegments.begin(), it->vSegments.end(), [&](const SimSegment& seg) {
            // Within the plant limits only groups 6 and 12 pass the test.
            return seg.nGroup > 0 && seg.nGroup % 6 == 0 && x >= seg.dStart && x < seg.dEnd;
        });
        vValues[static_cast<std::size_t>(i)] =
            static_cast<float>((bTop ? kTopBase : kWallBase) + 3.0 * std::sin(2.0 * kPi * t / 3600.0 + dPhase) +
                               1.5 * std::sin(x / 7.3 + dPhase) + 0.2 * dNoise);
    }

    // Cold spots across the whole plant: each picks a channel and a place within its segments, drifts
    // along it and fades in and out over its life.
    double dLow = 0.0;
    // Spots are placed within the span of the channel's segments, or over the whole trace when it
    // has none.
    double dHigh = nSamples * dStep;
    if (!it->vSegments.empty()) {
        dLow = it->vSegments.front().dStart;
        dHigh = it->vSegments.front().dEnd;
        for (const SimSegment& seg : it->vSegments) {
            dLow = std::min(dLow, seg.dStart);
            dHigh = std::max(dHigh, seg.dEnd);
        }
    }
    // A spot of slot k is born within [60k, 60k+60) and lives while t - 600 < born <= t. Example:
    // t = 1000 scans k = 5 .. 16.
    const long long kFirst = static_cast<long long>(std::floor((t - kSpotLife) / kSpotPeriod)) - 1;
    const long long kLast = static_cast<long long>(std::floor(t / kSpotPeriod));
    for (long long k = kFirst; k <= kLast; ++k) {
        const std::uint64_t spot = static_cast<std::uint64_t>(k);
        const double dBorn = k * kSpotPeriod + kSpotPeriod * Unit(m_dwSeed, spot, 10);
        const double dAge = t - dBorn;
        if (dAge < 0.0 || dAge >= kSpotLife)
            continue;
        // Each spot belongs to one channel chosen from the plant's channel count; other channels
        // skip it.
        if (static_cast<std::size_t>(Unit(m_dwSeed, spot, 11) * m_plant.vChannels.size()) != nChannelIndex)
            continue;
        // The centre drifts by up to ±0.05 units per second of age from a random place in the
        // span.
        const double dCentre = dLow + (dHigh - dLow) * Unit(m_dwSeed, spot, 12) +
                               (Unit(m_dwSeed, spot, 13) - 0.5) * 0.1 * dAge;
        const double dWidth = 1.0 + 3.0 * Unit(m_dwSeed, spot, 14);
        // Depth ranges from 4 to 20 degrees and follows a half sine over the life, deepest at age
        // 300 s.
        const double dDepth = (4.0 + 16.0 * Unit(m_dwSeed, spot, 15)) * std::sin(kPi * dAge / kSpotLife);
        // Only samples within four widths of the centre are lowered; beyond that the Gaussian is
        // negligible.
        const int nFrom = std::max(0, static_cast<int>((dCentre - 4.0 * dWidth) / dStep));
        const int nTo = std::min(nSamples, static_cast<int>((dCentre + 4.0 * dWidth) / dStep) + 1);
        for (int i = nFrom; i < nTo; ++i) {
            const double d = (i * dStep - dCentre) / dWidth;
            vValues[static_cast<std::size_t>(i)] -= static_cast<float>(dDepth * std::exp(-0.5 * d * d));
        }
    }
    return vValues;
}

void CInstrumentSimulator::SetTraceGenerator(std::function<std::vector<float>(int nChannel, int nIndex)> generator)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_generator = std::move(generator);
}

void CInstrumentSimulator::SetAnswerEnding(std::string strEnding)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strEnding = std::move(strEnding);
}

void CInstrumentSimulator::SetChannelListSeparator(std::string strSeparator)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strSeparator = std::move(strSeparator);
}

void CInstrumentSimulator::SetChannelListAnswer(std::string strAnswer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strChannelList = std::move(strAnswer);
}

// A count of 0 injects nothing; any negative count becomes -1, the rule that never runs out.
void CInstrumentSimulator::InjectFault(eSimFault fault, std::string_view strCommandPrefix, int nCount,
                                       std::uint32_t dwDelayMs)
{
    if (nCount == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vFaults.push_back({fault, std::string(strCommandPrefix), nCount < 0 ? -1 : nCount, dwDelayMs});
}

void CInstrumentSimulator::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vFaults.clear();
}

void CInstrumentSimulator::SetDataChunkSize(std::size_t nBytes, std::uint32_t dwGapMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nChunkBytes = nBytes;
    m_dwChunkGapMs = dwGapMs;
}

// Only shuts sockets down; each serving thread then sees recv end, closes its socket and is reaped
// later.
void CInstrumentSimulator::CloseConnections()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& pConnection : m_vConnections)
        if (pConnection->nSocket >= 0)
            shutdown(pConnection->nSocket, SHUT_RDWR);
}

std::vector<std::string> CInstrumentSimulator::ReceivedCommands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can read it while connections keep recording.
    return m_vCommands;
}

void CInstrumentSimulator::ClearReceivedCommands()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vCommands.clear();
}

int CInstrumentSimulator::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted at each accept and never decremented.
    return m_nConnectionCount;
}

int CInstrumentSimulator::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Finished connections not yet reaped are excluded by their bDone flag.
    return static_cast<int>(std::count_if(m_vConnections.begin(), m_vConnections.end(),
                                          [](const auto& p) { return !p->bDone.load(); }));
}
