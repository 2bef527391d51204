// CScanner: StartScan, ScanStep, StopScan and the timer's handler.
#include "CScanner.h"

#include "AnswerValue.h"
#include "ConfigurationWriter.h"
#include "NumberText.h"
#include "TextConvert.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>

namespace {
// One flag for the whole process, touched only by the user-interface thread.
bool g_bScanTimerBusy = false;

// A segment must be longer than this to be kept. For example, start 5.0 and end 5.0005 differ by
// 0.0005 and are rejected.
constexpr double kMinimumLength = 0.001;

// A position the file can carry: finite also after rounding to single precision.
bool IsWritablePosition(double dValue) { return std::isfinite(static_cast<float>(dValue)); }
} // namespace

bool IsScanTimerBusy() { return g_bScanTimerBusy; }

CScanner::CScanner(IScanView& view) : m_view(view) {}

// Disconnecting comes first so the link is closed before its receive buffers are released.
CScanner::~CScanner()
{
    m_link.Disconnect();
    m_link.ReleaseBuffers();
}

void CScanner::SetInstrument(const std::u16string& strAddress, std::int32_t nPort)
{
    m_strAddress = strAddress;
    m_nPort = nPort;
}

// The port keeps its low 16 bits. For example, 70000 (0x11170) becomes 4464 (0x1170), and -1
// becomes 65535.
bool CScanner::Scan(const std::u16string& strAddress, std::int32_t nPort)
{
    SetInstrument(strAddress, nPort);
    return StartScan(WideToNarrow(m_strAddress), static_cast<std::uint16_t>(static_cast<std::uint32_t>(m_nPort) & 0xFFFFU));
}

bool CScanner::StartScan(const std::string& strAddress, std::uint16_t wPort)
{
    // A running scan is stopped first, so its timer and connection end before a new connection is
    // tried.
    StopScan();
    eLinkConnect eResult = eLinkConnected;
    int nError = 0;
    // Host names are not resolved: inet_addr answers 255.255.255.255 for them, which never connects.
    const int nSocket = m_link.Connect(
        ::inet_addr(strAddress.c_str()), wPort, eResult, nError, [this] { return m_view.ConnectWaiting(); },
        kConnectWaitSliceMs);
    // A connection given up with ECANCELED returns false without a message box.
    if (nSocket < 0 && eResult == eLinkConnectFailed && nError == ECANCELED)
        return false;
    switch (eResult) {
    case eLinkSocketFailed:
        m_view.ShowMessage(FormatText("Can't create socket, ERROR = %d.", nError), eScanMessage_Warning);
        return false;
    case eLinkConnectFailed:
        m_view.ShowMessage(FormatText("Can't connect socket, ERROR = %d.", nError), eScanMessage_Warning);
        return false;
    case eLinkConnected:
        break;
    }
    // All step state and the channel list are reset so that a new scan does not append to the
    // results of the previous one.
    m_link.StartReading(nSocket);
    m_vChannels.clear();
    m_nStep = 0;
    m_nChannelIndex = 0;
    m_nSegmentIndex = 0;
    m_nCurrentChannel = 0;
    m_nValidSegments = 0;
    m_view.StartScanTimer();
    return true;
}

void CScanner::StopScan()
{
    m_view.StopScanTimer();
    m_view.SetStatusText("Stopping...");
    m_link.Disconnect();
    m_view.SetStatusText(" ");
}

void CScanner::OnScanTimer()
{
    // ShowMessage runs a modal box and ConnectWaiting processes events, so the timer can fire
    // again while a step is still running. This flag makes such nested ticks return at once, and
    // ClearBusy clears it on every way out.
    if (g_bScanTimerBusy)
        return;
    g_bScanTimerBusy = true;
    struct ClearBusy {
        ~ClearBusy() { g_bScanTimerBusy = false; }
    } clearBusy;
    int nCode = 0;
    // nCode names the request that failed, and the message shows it together with the step,
    // channel index and segment index.
    if (!ScanStep(nCode)) {
        m_view.ShowMessage(FormatText("ERROR on step %d/%d/%d #%d!", m_nStep, m_nChannelIndex, m_nSegmentIndex, nCode),
                           eScanMessage_Warning);
        StopScan();
    }
}

// The steps are: 0 sets the status; 1 reads the channel list; 2 picks the next channel or
// finishes; 3 asks for one segment per tick; 4 ends the scan. A successful tick leaves nCode at
// 99, and an unknown step fails with 33.
bool CScanner::ScanStep(int& nCode)
{
    switch (m_nStep) {
    case 0:
        m_view.SetStatusText("Obtain chanel list");
        m_nStep = 1;
        break;
    case 1:
        if (!StepChannelList(nCode))
            return false;
        break;
    case 2:
        if (m_nChannelIndex < static_cast<int>(m_vChannels.size())) {
            m_nCurrentChannel = m_vChannels[static_cast<std::size_t>(m_nChannelIndex)].nChannel;
            m_nSegmentIndex = 0;
            m_nStep = 3;
        } else {
            m_nStep = 4;
        }
        break;
    case 3:
        if (!StepSegment(nCode))
            return false;
        break;
    // StopScan blanks the status, so the final text has to be set after it.
    case 4:
        StopScan();
        m_view.SetStatusText(FormatText("Scan finished successfully\r\nDetected %d valid segments", m_nValidSegments));
        m_view.EnableAllControls();
        break;
    default:
        nCode = 33;
        return false;
    }
    nCode = 99;
    return true;
}

// nCode holds nSendCode when sending fails and nSendCode + 1 when no answer comes. For example,
// the GROU? request reports 11 or 12.
bool CScanner::Ask(const std::string& strCommand, int nSendCode, int& nCode, std::string& strAnswer)
{
    nCode = nSendCode;
    std::uint32_t dwSendTime = 0;
    if (!m_link.SendRequest(strCommand.c_str(), dwSendTime))
        return false;
    strAnswer = m_link.FindAnswer(dwSendTime);
    nCode = nSendCode + 1;
    return !strAnswer.empty();
}

// The sequence status must read 1, otherwise the step fails with code 3. An empty channel list
// fails with code 6.
bool CScanner::StepChannelList(int& nCode)
{
    std::string strAnswer;
    if (!Ask(":MEAS:SEQ:STAT?\n", 1, nCode, strAnswer))
        return false;
    nCode = 3;
    if (CInstrumentLink::AnswerInteger(strAnswer) != 1)
        return false;
    if (!Ask(":CONF:SEQ:SEQ?\n", 4, nCode, strAnswer))
        return false;
    for (const std::int32_t nChannel : SequenceChannels(strAnswer))
        m_vChannels.push_back(ScanChannel{nChannel, {}});
    nCode = 6;
    if (m_vChannels.empty())
        return false;
    m_nStep = 2;
    m_nChannelIndex = 0;
    return true;
}

bool CScanner::StepSegment(int& nCode)
{
    // Once a channel's segments are all asked, step 2 moves on to the next channel.
    if (m_nSegmentIndex >= kSegmentsPerChannel) {
        ++m_nChannelIndex;
        m_nStep = 2;
        return true;
    }
    m_view.SetStatusText(FormatText("Scan channel %d [%d/%d]  segment %d/%d\r\nDetected %d valid segments", m_nCurrentChannel,
                                m_nChannelIndex + 1, static_cast<int>(m_vChannels.size()), m_nSegmentIndex + 1,
                                kSegmentsPerChannel, m_nValidSegments));
    // Segment numbers in the command count from 1. For example, channel 2 at index 0 gives
    // ":CONF:CALC:SENS2:SEGM1:".
    const std::string strPrefix = FormatText(":CONF:CALC:SENS%d:SEGM%d:", m_nCurrentChannel, m_nSegmentIndex + 1);
    std::string strAnswer;
    ScanSegment segment;
    if (!Ask(strPrefix + "GROU?\n", 11, nCode, strAnswer))
        return false;
    segment.nGroup = CInstrumentLink::AnswerInteger(strAnswer);
    if (!Ask(strPrefix + "ID?\n", 13, nCode, strAnswer))
        return false;
    segment.nId = CInstrumentLink::AnswerInteger(strAnswer);
    if (!Ask(strPrefix + "START?\n", 15, nCode, strAnswer))
        return false;
    segment.dStart = CInstrumentLink::AnswerReal(strAnswer);
    if (!Ask(strPrefix + "END?\n", 17, nCode, strAnswer))
        return false;
    segment.dEnd = CInstrumentLink::AnswerReal(strAnswer);

    // A segment is kept only if it is long enough, its group and id lie within the limits, and
    // both ends stay finite as float. Rejected segments are still counted as asked.
    if (segment.dEnd - segment.dStart > kMinimumLength && segment.nGroup >= 1 && segment.nGroup <= kMaxScanGroup &&
        segment.nId >= 1 && segment.nId <= kMaxScanId && IsWritablePosition(segment.dStart) &&
        IsWritablePosition(segment.dEnd))
        KeepSegment(segment);
    ++m_nSegmentIndex;
    return true;
}

// The channel's segments stay ordered by start. For example, with starts {1, 3}, a new segment
// starting at 3 goes before the existing 3.
void CScanner::KeepSegment(const ScanSegment& segment)
{
    auto& vSegments = m_vChannels[static_cast<std::size_t>(m_nChannelIndex)].vSegments;
    // Before the first segment that starts at or after it: of equal starts the later one comes first.
    const auto where = std::find_if(vSegments.begin(), vSegments.end(),
                                    [&](const ScanSegment& other) { return other.dStart >= segment.dStart; });
    vSegments.insert(where, segment);
    ++m_nValidSegments;
}

// This writes whatever channels are held together with the stored address and port, including a
// partial list after a failed or stopped scan.
bool CScanner::Save(const std::string& strPath, std::string& strError) const
{
    return WriteConfiguration(strPath, m_vChannels, m_strAddress, m_nPort, strError);
}
