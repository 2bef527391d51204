// The instrument sensor: start-up and stop, the instrument link, the acquisition loop and the
// decoding of traces onto the planes.
#include "CTermoSensor4Quorax.h"

#include "CDataBlockCollector.h"
#include "CEncodedTextFile.h"
#include "CQuoraxConfig.h"
#include "DebugOutput.h"
#include "DebugPrint.h"
#include "NumberText.h"
#include "ServerFilePaths.h"
#include "TextConvert.h"
#include "TimeSource.h"
#include "TraceDecoding.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace {

// The tick is moved from 0 to 1, because a line tick of 0 means "no data" to ExpireStaleLines and
// to the debug summary.
std::uint32_t NonZeroTick()
{
    const std::uint32_t dwNow = TimeSource().TickCount();
    return dwNow == 0 ? 1 : dwNow;
}

} // namespace

// An empty path selects ServerConfigurationPath(). m_args.pSensor points back at this sensor.
CTermoSensor4Quorax::CTermoSensor4Quorax(std::string strConfigPath)
    : m_strConfigPath(strConfigPath.empty() ? ServerConfigurationPath() : std::move(strConfigPath))
{
    m_args.pSensor = this;
}

CTermoSensor4Quorax::~CTermoSensor4Quorax()
{
    // Stop normally ends the threads; this keeps a sensor that was never stopped from aborting.
    RequestStop();
    JoinThreads();
}

HRESULT CTermoSensor4Quorax::InitSensor()
{
    m_history.ResetTimes(TimeSource().SystemFileTime());
    DebugPrint("InitSensor #1\n");

    // Closed by its destructor on every way out.
    CEncodedTextFile file;
    if (!file.OpenRead(m_strConfigPath)) {
        // Without its file the server serves one tank without planes and never calls the instrument.
        DebugPrint("InitSensor: can't read the configuration file '%s': %s (0x%08X) !!!\n", m_strConfigPath.c_str(),
                   ErrorText(file.LastError()).c_str(),
                   static_cast<unsigned>(HRESULT_FILE_NOT_FOUND));
        return HRESULT_FILE_NOT_FOUND;
    }
    DebugPrint("InitSensor #2\n");
    CQuoraxConfig config;
    // A non-zero Dummy line returns 1 before any plane, link buffer or thread is set up.
    if (config.Read(file) == CQuoraxConfig::eReadDummy)
        return 1;
    file.Close();

    // CompletePlanes must come first, so that every entry exists when SizeLines resizes each
    // plane.
    config.CompletePlanes();
    config.SizeLines();
    m_vPlanes = std::move(config.m_vPlanes);
    ResetDirtyFlags();
    m_vChannels = std::move(config.m_vChannels);
    m_bDebug = config.m_bDebug;
    // Gives each plane one tick per line, all 0 (no data yet), indexed like m_vPlanes.
    // ExpireStaleLines and DistributeTrace walk both tables together.
    m_vLineTicks.clear();
    for (const auto& plane : m_vPlanes)
        m_vLineTicks.emplace_back(static_cast<std::size_t>(plane->m_nLines), 0U);

    // POSIX sockets need no library start.
    DebugPrint("InitSensor #3\n");
    DebugPrint("InitSensor #4\n");
    if (!m_link.AllocateBuffers())
        return E_OUTOFMEMORY;

    // Takes the configuration file's folder with its trailing '/', e.g. "/etc/srv/" from
    // "/etc/srv/sensor.ini". A path without '/' gives an empty folder, and a relative PostPlay
    // then stays relative.
    const std::size_t slash = m_strConfigPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_strConfigPath.substr(0, slash + 1);
    m_strPostPlay = config.NormalisedPostPlay(folder);
    if (!m_strPostPlay.empty())
        DebugPrintW(L"InitSensor #5  PostPlay='%ls'\n", WideToWchar(NarrowToWide(m_strPostPlay)).c_str());
    m_history.Configure(m_strPostPlay, static_cast<int>(m_vPlanes.size()));
    // The search is created whatever PostPlay holds.
    m_pHistorySearch = std::make_unique<CHistorySearch>(m_strPostPlay);
    // The SAVE loop keeps the index current only while an instrument is connected: without this thread the
    // first questions after a start with the instrument away would list month folders on the main thread.
    if (!m_strPostPlay.empty()) {
        // A keeper thread that cannot start is only logged; the history questions then warm the
        // index themselves.
        try {
            m_threadKeeper = std::thread([this] { KeepHistoryIndex(); });
        } catch (const std::system_error&) {
            DebugPrint("InitSensor: the history keeper thread cannot be started; questions warm the index\n");
        }
    }

    // These values go into m_args, which the main thread receives by copy (captured as args).
    // Later changes to m_args do not reach the running loop.
    m_args.dwAddress = config.ParsedAddress();
    m_args.wPort = config.m_wPort;
    m_args.bRestartDevice = config.m_bRestartDevice;
    m_args.nScanTimeout = config.m_nScanTimeout;

    try {
        // Any exception ends MainLoop quietly. RequestStop then runs in every case, so Stop and
        // the other threads see the loop has gone.
        m_threadMain = std::thread([this, args = m_args] {
            try {
                MainLoop(args);
            } catch (...) {
            }
            RequestStop();
        });
    } catch (const std::system_error&) {
        // The keeper thread, if it started, is joined later by Stop or by the destructor.
        return E_FAIL;
    }

    DebugPrint("InitSensor #9\n");
    return S_OK;
}

// All threads are stopped and joined before the planes and link buffers are freed, so no thread
// touches them afterwards.
void CTermoSensor4Quorax::Stop()
{
    RequestStop();
    JoinThreads();
    m_vPlanes.clear();
    m_link.ReleaseBuffers();
}

void CTermoSensor4Quorax::RequestStop()
{
    m_bStop = true;
    m_bCancel = true;
    { std::lock_guard<std::mutex> guard(m_mutexStop); }
    m_cvStop.notify_all();
    m_link.Wake();
}

void CTermoSensor4Quorax::JoinThreads()
{
    // The main loop joins the connection threads itself; these are for a main loop that never ran.
    if (m_threadMain.joinable())
        m_threadMain.join();
    if (m_threadSave.joinable())
        m_threadSave.join();
    m_link.Disconnect();
    if (m_threadKeeper.joinable())
        m_threadKeeper.join();
}

// Returns true once a stop has been requested and false on time-out. It serves both as an
// interruptible sleep and as a stop test.
bool CTermoSensor4Quorax::WaitForStop(std::uint32_t dwMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutexStop);
    return TimeSource().WaitFor(m_cvStop, lock, dwMilliseconds, [this] { return m_bStop.load(); });
}

// ---- instrument link ----

int CTermoSensor4Quorax::Connect(std::uint32_t dwAddress, std::uint16_t wPort)
{
    // Only the returned socket is used, negative on failure. The result kind and error code filled
    // in by the link are not read here.
    eLinkConnect eResult = eLinkConnected;
    int nError = 0;
    return m_link.Connect(dwAddress, wPort, eResult, nError);
}

// Feeds answer buffers arriving after dwSendTick into a collector that writes into m_vTraceValues.
// Collection ends on a whole block, a format error, a stop, or kAnswerAttempts rounds without a
// completed block; the count restarts with each buffer received.
CTermoSensor4Quorax::eCollect CTermoSensor4Quorax::CollectDataBlock(std::uint32_t dwSendTick, std::int32_t& nCount)
{
    nCount = 0;
    const auto stopped = [this] { return m_bStop.load() || m_bCancel.load(); };
    CDataBlockCollector collector(m_vTraceValues);
    int nAttempt = 0;
    bool bComplete = false;
    while (!bComplete) {
        if (stopped())
            return eCollectStopped;
        CReadBuffer buffer;
        // The stop predicate lets the wait return early once Stop or the connection's teardown
        // sets a flag.
        if (m_link.Buffers().WaitAnswer(dwSendTick, buffer, CReadBufferPool::kAttemptMs, stopped)) {
            nAttempt = 0;
            if (!collector.HeaderSeen() && m_bDebug)
                DebugPrint("!!! FindBlockData '%s' into data[%d]\n", buffer.pData, buffer.nId);
            const CDataBlockCollector::eFeed feed =
                collector.Feed(buffer.pData, static_cast<std::size_t>(buffer.nLength));
            // Each buffer goes back to the pool right after it is fed, whatever the result, and
            // before any of the error returns below.
            m_link.Buffers().GiveBack(buffer);
            switch (feed) {
            case CDataBlockCollector::eFeedMore:
                break;
            case CDataBlockCollector::eFeedComplete:
                bComplete = true;
                // continue re-tests the loop condition, which now ends the loop without counting
                // an attempt.
                continue;
            case CDataBlockCollector::eFeedBadFirst:
                DebugPrintW(L"\nERROR: read_data() error - wrang data format, first symbol must be # !!!\r\n");
                m_status.NoteMalformedBlock();
                return eCollectNoBlock;
            case CDataBlockCollector::eFeedBadSecond:
                DebugPrintW(L"\nERROR: read_data() error - wrang data format, second symbol must be digit !!!\r\n");
                m_status.NoteMalformedBlock();
                return eCollectNoBlock;
            case CDataBlockCollector::eFeedBadCount:
                DebugPrintW(L"\nERROR: read_data() error - wrang data number = %d !!!\r\n", collector.HeaderCount());
                m_status.NoteMalformedBlock();
                return eCollectNoBlock;
            case CDataBlockCollector::eFeedTooLarge:
                DebugPrintW(L"\nERROR: read_data() error - data number = %d is above the limit of %d values !!!\r\n",
                            collector.HeaderCount(), CDataBlockCollector::kMaxValues);
                m_status.NoteMalformedBlock();
                return eCollectNoBlock;
            }
        } else if (stopped()) {
            return eCollectStopped;
        }
        // When the rounds run out, the values gathered so far are kept. A partial block with at
        // least one value is still returned as eCollectBlock.
        if (++nAttempt >= CReadBufferPool::kAnswerAttempts)
            break;
    }
    nCount = collector.Count();
    if (m_bDebug)
        DebugPrint("!!! Finish data reading with size = %d\n", nCount);
    return nCount > 0 ? eCollectBlock : eCollectNoBlock;
}

// Only a stop returns false. A missing or malformed block still returns true, so the device loop
// goes on polling.
bool CTermoSensor4Quorax::read_data(std::uint32_t dwSendTick, std::int32_t nChannel, double dStep)
{
    std::int32_t nCount = 0;
    const eCollect collect = CollectDataBlock(dwSendTick, nCount);
    if (collect == eCollectStopped)
        return false;
    if (collect == eCollectBlock) {
        DistributeTrace(m_vTraceValues.data(), nCount, nChannel, dStep);
        m_status.NoteTraceDecoded();
    }
    return true;
}

// ---- acquisition loop ----

void CTermoSensor4Quorax::MainLoop(CMainLoopArgs args)
{
    // Prints the address bytes in memory order; because dwAddress is in network byte order, this
    // gives the dotted form.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&args.dwAddress);
    DebugPrint("MainLoop %d.%d.%d.%d:%d\n", bytes[0], bytes[1], bytes[2], bytes[3], args.wPort);
    while (!m_bStop) {
        DebugPrint("MainLoop #1\n");
        // The cancel of the last connection must not give up this connect; only Stop may.
        m_bCancel = false;
        const int nSocket = Connect(args.dwAddress, args.wPort);
        if (nSocket < 0) {
            // A failed connect is retried after one second, or ends at once on a stop.
            WaitForStop(1000);
            continue;
        }
        DebugPrint("MainLoop #2\n");
        m_status.NoteConnection();
        RunConnection(nSocket, args);
        if (m_bStop)
            break;
        // After a connection ends, the next connect waits 10 seconds unless a stop comes first.
        WaitForStop(10000);
    }
}

void CTermoSensor4Quorax::RunConnection(int nSocket, const CMainLoopArgs& args)
{
    // nStep records the last step reached, so a failure message can name it.
    int nStep = 0;
    bool bEnded = false;
    // Whatever ends the connection, the teardown below runs: a READ loop left blocked in its receive
    // would keep Stop waiting for ever.
    try {
        m_link.StartReading(nSocket);
        // This thread is joined at the end of each connection. That matters because assigning a
        // new std::thread to a still-joinable one calls std::terminate on the next connection.
        m_threadSave = std::thread([this] {
            DebugPrint("+++ start SAVE loop +++");
            try {
                SaveLoop();
            } catch (...) {
            }
            DebugPrint("--- end SAVE loop ---");
        });
        bEnded = DeviceLoop(nSocket, nStep, args.bRestartDevice, args.nScanTimeout);
    } catch (const std::exception& e) {
        DebugPrint("MainLoop: connection ended by an exception: %s\n", e.what());
    } catch (...) {
        DebugPrint("MainLoop: connection ended by an exception\n");
    }
    // bEnded is false after an exception or any failed step. The message then names the last step
    // reached, e.g. step 12 when the index answer was empty.
    if (!bEnded) {
        char message[512];
        std::snprintf(message, sizeof(message), "PyrolanServer::DeviceLoop ERROR on step %d.\n", nStep);
        DebugOutputWrite(message);
    }

    // Marks the sensor as neither acquiring nor connected. The cancel flag ends the SAVE loop and
    // any collection before the link is closed and the SAVE thread is joined.
    m_bAcquiring = false;
    m_status.SetConnected(false);
    m_bCancel = true;
    m_link.Wake();
    DebugPrint("MainLoop #3\n");
    Disconnect();
    DebugPrint("MainLoop #4\n");
    if (m_threadSave.joinable())
        m_threadSave.join();
    DebugPrint("MainLoop #5\n");
}

bool CTermoSensor4Quorax::DeviceLoop(int nSocket, int& nStep, bool bRestartDevice, std::int32_t nScanTimeout)
{
    std::uint32_t dwSendTick = 0;
    char command[64];
    if (bRestartDevice) {
        nStep = 1;
        if (!SendRequest(nSocket, ":MEAS:SEQ OFF\n", dwSendTick))
            return false;
        WaitForStop(333);
        nStep = 2;
        if (!SendRequest(nSocket, ":MEAS:SEQ ON\n", dwSendTick))
            return false;
        WaitForStop(333);
    }

    nStep = 3;
    bool bRunning = false;
    // Makes up to 10 status checks; each check answered with a value other than 1 sends SEQ ON and
    // waits 333 ms. A stop during the checks counts as a normal end.
    for (int attempt = 0; attempt < 10 && !bRunning; ++attempt) {
        if (m_bStop)
            return true;
        bRunning = CheckSequence(nSocket);
    }
    if (!bRunning)
        return false;

    nStep = 6;
    if (!SendRequest(nSocket, ":READ:TRAC:IND?\n", dwSendTick))
        return false;
    std::string strAnswer = FindAnswer(dwSendTick);
    nStep = 7;
    if (strAnswer.empty())
        return false;
    // The index before the current one is taken as last seen, so the current trace is read on the
    // first poll: an answer of 7 gives 6. An answer of 0 stays 0, so that trace is not read until
    // the index changes.
    std::int32_t nLastIndex = CInstrumentLink::AnswerInteger(strAnswer);
    if (nLastIndex > 0)
        --nLastIndex;

    // Lines expire after the plane count times ScanTimeout seconds: 3 planes at 300 s give 900 s.
    const std::int64_t nExpiryLimit = static_cast<std::int64_t>(m_vPlanes.size()) * nScanTimeout;
    // Connected once the instrument runs its sequence and answers.
    m_status.SetConnected(true);
    m_bAcquiring = true;
    // Starting 20 s in the past makes the first poll run at once.
    std::uint32_t dwLastPoll = TimeSource().TickCount() - 20000U;
    while (!m_bStop) {
        // Polls at most every 10 s and looks for a stop every 100 ms. The unsigned subtraction
        // stays correct across tick wrap-around.
        if (TimeSource().TickCount() - dwLastPoll < 10000U) {
            WaitForStop(100);
            continue;
        }
        const std::uint32_t dwPollStart = TimeSource().TickCount();
        // Stale lines are blanked at every poll, even when no new trace comes.
        ExpireStaleLines(nExpiryLimit);

        nStep = 11;
        if (!SendRequest(nSocket, ":READ:TRAC:IND?\n", dwSendTick))
            return false;
        strAnswer = FindAnswer(dwSendTick);
        nStep = 12;
        if (strAnswer.empty())
            return false;
        const std::int32_t nIndex = CInstrumentLink::AnswerInteger(strAnswer);
        if (m_bDebug)
            DebugPrint("DeviceLoop: CurIndex=%d/%d (from answer '%s')\r\n", nIndex, nLastIndex, strAnswer.c_str());
        // A negative or unchanged index means no new trace. The poll time is still renewed, so the
        // next poll comes 10 s later.
        if (nIndex < 0 || nIndex == nLastIndex) {
            dwLastPoll = dwPollStart;
            continue;
        }

        // Then asks for the set of this trace, the channel of that set, the trace's step, and
        // finally its data. Each answer feeds the next request.
        nStep = 13;
        std::snprintf(command, sizeof(command), ":READ:TRAC:SIND? %d\n", nIndex);
        if (!SendRequest(nSocket, command, dwSendTick))
            return false;
        strAnswer = FindAnswer(dwSendTick);
        nStep = 15;
        if (strAnswer.empty())
            return false;
        const std::int32_t nSet = CInstrumentLink::AnswerInteger(strAnswer);

        nStep = 16;
        std::snprintf(command, sizeof(command), ":CONF:MEAS:SET:CHAN? %d\n", nSet);
        if (!SendRequest(nSocket, command, dwSendTick))
            return false;
        strAnswer = FindAnswer(dwSendTick);
        nStep = 17;
        if (strAnswer.empty())
            return false;
        const std::int32_t nChannel = CInstrumentLink::AnswerInteger(strAnswer);

        nStep = 18;
        std::snprintf(command, sizeof(command), ":READ:TRAC:STEP? %d\n", nIndex);
        if (!SendRequest(nSocket, command, dwSendTick))
            return false;
        strAnswer = FindAnswer(dwSendTick);
        nStep = 19;
        if (strAnswer.empty())
            return false;
        const double dStep = CInstrumentLink::AnswerReal(strAnswer);

        WaitForStop(100);
        nStep = 20;
        std::snprintf(command, sizeof(command), ":READ:TRAC:THER:DATA? %d\n", nIndex);
        if (!SendRequest(nSocket, command, dwSendTick))
            return false;
        nStep = 21;
        if (!read_data(dwSendTick, nChannel, dStep))
            return false;
        // Only a trace read in full advances nLastIndex. The 10 s interval restarts from the end
        // of the read.
        nLastIndex = nIndex;
        dwLastPoll = TimeSource().TickCount();
    }
    // Step 99 marks a normal end through a stop.
    nStep = 99;
    return true;
}

// Returns true only when the status answer is 1. A failed send or an empty answer returns false at
// once. Any other value also tries to start the sequence before returning false.
bool CTermoSensor4Quorax::CheckSequence(int nSocket)
{
    std::uint32_t dwSendTick = 0;
    if (!SendRequest(nSocket, ":MEAS:SEQ:STAT?\n", dwSendTick))
        return false;
    const std::string strAnswer = FindAnswer(dwSendTick);
    if (strAnswer.empty())
        return false;
    if (CInstrumentLink::AnswerInteger(strAnswer) == 1)
        return true;
    if (SendRequest(nSocket, ":MEAS:SEQ ON\n", dwSendTick))
        WaitForStop(333);
    return false;
}

// Blanks each line whose last data is older than nLimitSeconds: its pixels become
// kInvalidTemperature, its stats are reset, and its tick goes to 0 so it is not expired again.
void CTermoSensor4Quorax::ExpireStaleLines(std::int64_t nLimitSeconds)
{
    const std::uint32_t dwNow = NonZeroTick();
    const std::int64_t nLimitMs = nLimitSeconds * 1000;
    std::vector<std::size_t> vStale;
    // Stale lines are found without the plane lock, which is taken only when some line of the
    // plane must be blanked.
    for (std::size_t i = 0; i < m_vPlanes.size() && i < m_vLineTicks.size(); ++i) {
        std::vector<std::uint32_t>& vTicks = m_vLineTicks[i];
        vStale.clear();
        for (std::size_t line = 0; line < vTicks.size(); ++line) {
            if (vTicks[line] == 0)
                continue;
            // The age is a signed 32-bit tick difference, correct across wrap-around while it
            // stays below about 24 days of milliseconds.
            const std::int32_t nAge = static_cast<std::int32_t>(dwNow - vTicks[line]);
            if (nAge > nLimitMs)
                vStale.push_back(line);
        }
        CPlaneInfo* pPlane = m_vPlanes[i].get();
        if (vStale.empty() || pPlane == nullptr)
            continue;
        std::lock_guard<std::mutex> guard(pPlane->m_mutex);
        const std::size_t nPoints = static_cast<std::size_t>(pPlane->m_nPointsPerLine);
        for (const std::size_t line : vStale) {
            vTicks[line] = 0;
            // A line lying past the image is left as it is, but its tick and stats are still
            // cleared.
            if ((line + 1) * nPoints <= pPlane->m_vImage.size())
                std::fill_n(pPlane->m_vImage.begin() + static_cast<std::ptrdiff_t>(line * nPoints), nPoints,
                            kInvalidTemperature);
            if (line < pPlane->m_vLineStat.size())
                pPlane->m_vLineStat[line] = CLineStat{};
        }
        // The plane is marked dirty once, whatever the number of lines blanked.
        SetDirty(static_cast<int>(i));
    }
}

// ---- trace decoding ----

void CTermoSensor4Quorax::DistributeTrace(const float* pValues, std::int32_t nCount, std::int32_t nChannel,
                                          double dStep)
{
    const std::uint32_t dwNow = NonZeroTick();
    // For each plane, every segment of every record with this channel that targets the plane is
    // decoded: its samples are stretched onto the stored line, and the line's stats and tick are
    // renewed, all under the plane lock.
    for (std::size_t j = 0; j < m_vPlanes.size() && j < m_vLineTicks.size(); ++j) {
        CPlaneInfo* pPlane = m_vPlanes[j].get();
        if (pPlane == nullptr)
            continue;
        std::lock_guard<std::mutex> guard(pPlane->m_mutex);
        bool bChanged = false;
        const std::int32_t nPoints = pPlane->m_nPointsPerLine;
        for (const CChannelInfo& channel : m_vChannels) {
            if (channel.nChannel != nChannel)
                continue;
            for (const CSegmentInfo& segment : channel.vSegments) {
                // segment.nPlane is 1-based, so plane entry j takes the segments with nPlane equal
                // to j + 1. Lines below 1 are skipped.
                if (segment.nPlane != static_cast<std::int32_t>(j) + 1 || segment.nLine < 1)
                    continue;
                CSegmentSpan span;
                std::int32_t nStored = 0;
                // Spans that cannot be decoded and lines outside the plane are skipped.
                if (!ComputeSegmentSpan(segment.dStart, segment.dEnd, dStep, CDataBlockCollector::kMaxValues, span) ||
                    !StoredLine(segment.nLine, pPlane->m_nLines, pPlane->m_bUpsideDown, nStored))
                    continue;
                // Skips a span that starts past the received values, and a stored line outside the
                // image, the stats or the tick table.
                if (span.nFirst >= nCount ||
                    static_cast<std::size_t>(nStored + 1) * static_cast<std::size_t>(nPoints) > pPlane->m_vImage.size() ||
                    static_cast<std::size_t>(nStored) >= pPlane->m_vLineStat.size() ||
                    static_cast<std::size_t>(nStored) >= m_vLineTicks[j].size())
                    continue;
                const std::size_t nSamples = static_cast<std::size_t>(span.nSamples);
                // The scratch buffer only grows, so it is reused across segments and traces.
                if (m_vSegmentPoints.size() < nSamples)
                    m_vSegmentPoints.resize(nSamples, kInvalidTemperature);
                // Samples the trace lacks keep the invalid value: first 100, last 140 and a count
                // of 125 copy 25 values.
                std::fill_n(m_vSegmentPoints.begin(), nSamples, kInvalidTemperature);
                const std::int32_t nEnd = span.nLast < nCount ? span.nLast : nCount;
                const std::int32_t nCopied = nEnd - span.nFirst;
                std::copy(pValues + span.nFirst, pValues + nEnd, m_vSegmentPoints.begin());

                float* pLine = pPlane->m_vImage.data() + static_cast<std::ptrdiff_t>(nStored) * nPoints;
                StretchPoints(m_vSegmentPoints.data(), span.nSamples, pLine, nPoints, segment.bRightToLeft);
                CLineStat& stat = pPlane->m_vLineStat[static_cast<std::size_t>(nStored)];
                stat = ComputeLineStat(pLine, static_cast<std::size_t>(nPoints));
                m_vLineTicks[j][static_cast<std::size_t>(nStored)] = dwNow;
                bChanged = true;
                if (m_bDebug)
                    DebugPrint("Ch%d: Plane=%d, Tube=%d=%d, cnt=%d/%d => avg=%.3f[cnt=%d/%d], min=%.3f, max=%.3f, "
                               "diff=%.3f, \n",
                               nChannel, static_cast<int>(j), nStored, segment.nLine - 1, nCopied, span.nSamples,
                               static_cast<double>(stat.fAvg), stat.nCount, nPoints, static_cast<double>(stat.fMin),
                               static_cast<double>(stat.fMax), static_cast<double>(stat.fMax - stat.fMin));
            }
        }
        // A plane with no decoded segment is neither marked dirty nor handed to history.
        if (!bChanged)
            continue;
        SetDirty(static_cast<int>(j));
        m_status.NotePlaneRenewed(static_cast<int>(j));
        // Handed to history while the plane lock is still held, as AddData4SaveLocal expects.
        AddData4SaveLocal(static_cast<int>(j));
        if (m_bDebug) {
            const std::uint32_t dwSummary = TimeSource().TickCount();
            const std::vector<std::uint32_t>& vTicks = m_vLineTicks[j];
            std::string strSummary;
            char part[64];
            std::snprintf(part, sizeof(part), "------- Plane#%d lines[%d]&time:", static_cast<int>(j) + 1,
                          pPlane->m_nLines);
            strSummary += part;
            // Lists each distinct tick once, in order of first appearance, with its line count and
            // its age in ms; -999 stands for lines never filled. Ticks {t, t, 0} give "2[age]
            // 1[-999]".
            for (std::size_t k = 0; k < vTicks.size(); ++k) {
                bool bSeen = false;
                for (std::size_t e = 0; e < k && !bSeen; ++e)
                    bSeen = vTicks[e] == vTicks[k];
                if (bSeen)
                    continue;
                int nGroup = 0;
                for (std::size_t e = k; e < vTicks.size(); ++e)
                    nGroup += vTicks[e] == vTicks[k] ? 1 : 0;
                const int nAge = vTicks[k] == 0 ? -999 : static_cast<int>(dwSummary - vTicks[k]);
                std::snprintf(part, sizeof(part), " %d[%d]", nGroup, nAge);
                strSummary += part;
            }
            strSummary += " -----\n";
            DebugOutputWrite(strSummary);
        }
    }
}

// ---- history hand-over ----

void CTermoSensor4Quorax::AddData4SaveLocal(int nGlobalIndex)
{
    // The caller holds the plane's m_mutex.
    const auto& plane = m_vPlanes[static_cast<std::size_t>(nGlobalIndex)];
    if (plane != nullptr)
        m_history.AddData(nGlobalIndex, *plane);
}

void CTermoSensor4Quorax::SaveLoop()
{
    // Between writes the SAVE loop also applies the folder changes to the search's cache, so that its
    // kernel event queue cannot overflow while no question comes.
    m_history.SaveLoop(m_bStop, m_bCancel, [this] {
        if (m_pHistorySearch != nullptr)
            m_pHistorySearch->KeepCurrent();
    });
}

void CTermoSensor4Quorax::KeepHistoryIndex()
{
    try {
        // Renews the index at once, then every 100 ms until a stop. Any exception ends the thread
        // quietly.
        do
            m_pHistorySearch->KeepCurrent();
        while (!WaitForStop(100));
    } catch (...) {
    }
}

std::uint64_t CTermoSensor4Quorax::HistoryIndexListings() const
{
    return m_pHistorySearch != nullptr ? m_pHistorySearch->IndexListings() : 0;
}

// Maps a tank and plane to the global plane index. Returns -1 when either index is negative, the
// plane is at or beyond ePlaneMax, or the result lies beyond the configured planes.
int CTermoSensor4Quorax::HistoryPlaneIndex(int nTankIndex, int nPlaneIndex) const
{
    if (nTankIndex < 0 || nPlaneIndex < 0 || nPlaneIndex >= ePlaneMax)
        return -1;
    const int g = GlobalPlaneIndex(nTankIndex, nPlaneIndex);
    return g < static_cast<int>(m_vPlanes.size()) ? g : -1;
}

bool CTermoSensor4Quorax::FindHistory(int nTankIndex, int nPlaneIndex, FILETIME64 ftNeed, bool bAfter, float fMinLimit,
                                      float fMaxLimit, FILETIME64& ftHas, float& fMinHas, float& fMaxHas)
{
    const int g = HistoryPlaneIndex(nTankIndex, nPlaneIndex);
    // Answers false for an unknown plane or while the search does not exist.
    return g >= 0 && m_pHistorySearch != nullptr &&
           m_pHistorySearch->FindHistory(g, ftNeed, bAfter, fMinLimit, fMaxLimit, ftHas, fMinHas, fMaxHas);
}

bool CTermoSensor4Quorax::GetErrorInterval(int nTankIndex, int nPlaneIndex, FILETIME64 ftNeed, bool bAfter,
                                           float fMinLimit, float fMaxLimit, FILETIME64& ftFrom, FILETIME64& ftTo)
{
    const int g = HistoryPlaneIndex(nTankIndex, nPlaneIndex);
    return g >= 0 && m_pHistorySearch != nullptr &&
           m_pHistorySearch->GetErrorInterval(g, ftNeed, bAfter, fMinLimit, fMaxLimit, ftFrom, ftTo);
}

bool CTermoSensor4Quorax::FillHistoryData(int nTankIndex, int nPlaneIndex, FILETIME64 ftNeed, HistoryImage& image)
{
    const int g = HistoryPlaneIndex(nTankIndex, nPlaneIndex);
    return g >= 0 && m_pHistorySearch != nullptr && m_pHistorySearch->FillHistoryData(g, ftNeed, image);
}

// The state depends on whether the device loop is currently acquiring.
eHistoryState CTermoSensor4Quorax::GetHistoryState() { return m_history.GetHistoryState(m_bAcquiring); }
