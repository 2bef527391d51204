// Stored history of the simulated plant through the server's own configuration reader, trace decoding
// arithmetic and history queue.
#include "CDemoHistoryWriter.h"

#include "CChannelInfo.h"
#include "CDataBlockCollector.h"
#include "CHistoryQueue.h"
#include "CPlaneInfo.h"
#include "CQuoraxConfig.h"
#include "PlantTypes.h"
#include "TimeSource.h"
#include "TraceDecoding.h"

#include <algorithm>

CDemoHistoryWriter::CDemoHistoryWriter(const SimPlant& plant, std::uint32_t dwSeed) : m_simulator(plant, dwSeed)
{
    // The text is fed line by line to the server's own configuration reader, so the planes and
    // channels come out as the server would build them.
    const std::string strConfig = plant.ConfigText("127.0.0.1", 1, std::string());
    CQuoraxConfig config;
    std::size_t nPos = 0;
    int nLine = 0;
    while (nPos < strConfig.size()) {
        // find answers npos once no newline is left; min turns that into the end, so a last line
        // without '\n' is still read, and nEnd + 1 then passes the size and ends the loop.
        const std::size_t nEnd = std::min(strConfig.find('\n', nPos), strConfig.size());
        // The configuration the simulator writes is ASCII.
        const std::u16string strLine(strConfig.begin() + static_cast<std::ptrdiff_t>(nPos),
                                     strConfig.begin() + static_cast<std::ptrdiff_t>(nEnd));
        config.HandleLine(strLine, ++nLine);
        nPos = nEnd + 1;
    }
    // Planes are completed and sized only after every line has been read; their results are then
    // moved out, and config is not used again.
    config.CompletePlanes();
    config.SizeLines();
    m_vPlanes = std::move(config.m_vPlanes);
    m_vChannels = std::move(config.m_vChannels);
}

CDemoHistoryWriter::~CDemoHistoryWriter() = default;

void CDemoHistoryWriter::Distribute(int nIndex)
{
    const double dStep = m_simulator.Plant().dStep;
    for (const CChannelInfo& channel : m_vChannels) {
        const std::vector<float> vValues = m_simulator.ModelTrace(channel.nChannel, nIndex);
        const std::int32_t nCount = static_cast<std::int32_t>(vValues.size());
        for (const CSegmentInfo& segment : channel.vSegments) {
            // Plane numbers count from 1, hence nPlane - 1 below; a segment naming a plane outside
            // 1..PlaneCount() is dropped.
            if (segment.nPlane < 1 || segment.nPlane > PlaneCount())
                continue;
            CPlaneInfo& plane = *m_vPlanes[static_cast<std::size_t>(segment.nPlane - 1)];
            CSegmentSpan span;
            std::int32_t nStored = 0;
            // A segment is skipped when its span cannot be computed, its line has no stored row,
            // its first sample lies past the trace, or row nStored, starting at nStored ×
            // m_nPointsPerLine, would end past the image.
            if (!ComputeSegmentSpan(segment.dStart, segment.dEnd, dStep, CDataBlockCollector::kMaxValues, span) ||
                !StoredLine(segment.nLine, plane.m_nLines, plane.m_bUpsideDown, nStored) || span.nFirst >= nCount ||
                static_cast<std::size_t>(nStored + 1) * static_cast<std::size_t>(plane.m_nPointsPerLine) >
                    plane.m_vImage.size())
                continue;
            const std::size_t nSamples = static_cast<std::size_t>(span.nSamples);
            // The buffer is refilled with kInvalidTemperature, so samples the trace lacks stay
            // invalid; e.g. nFirst 100, nLast 300 and a trace of 250 values copy values 100 to 249
            // only.
            m_vSegmentPoints.assign(nSamples, kInvalidTemperature);
            const std::int32_t nEnd = std::min(span.nLast, nCount);
            std::copy(vValues.begin() + span.nFirst, vValues.begin() + nEnd, m_vSegmentPoints.begin());
            StretchPoints(m_vSegmentPoints.data(), span.nSamples,
                          plane.m_vImage.data() + static_cast<std::ptrdiff_t>(nStored) * plane.m_nPointsPerLine,
                          plane.m_nPointsPerLine, segment.bRightToLeft);
        }
    }
}

int CDemoHistoryWriter::Write(const std::string& strRoot, FILETIME64 ftEnd, int nSpanSeconds, int nStepSeconds,
                              std::string& strError)
{
    if (nStepSeconds <= 0 || nSpanSeconds < 0 || strRoot.empty()) {
        strError = "a history root, a span of 0 or more and a step above 0 are needed";
        return 0;
    }
    // The queue stamps each image with the time of the clock it reads: a clock set to each moment in turn.
    auto pClock = std::make_shared<ManualTimeSource>();
    // The scope is declared before the queue, so it is destroyed after it and stays in place for
    // all of the queue's work.
    const ScopedTimeSource scope(pClock);
    CHistoryQueue queue;
    queue.Configure(strRoot, PlaneCount());
    int nFiles = 0;
    // Moments run from nSpanSeconds ago toward ftEnd while nAgo > 0, so ftEnd itself is never
    // written and a span of 0 writes nothing; span 86400 and step 600 give 144 moments, from 86400
    // s ago to 600 s ago.
    for (int nAgo = nSpanSeconds; nAgo > 0; nAgo -= nStepSeconds) {
        const FILETIME64 ftTime = ftEnd - static_cast<FILETIME64>(nAgo) * kFileTimeTicksPerSecond;
        pClock->SetSystemFileTime(ftTime);
        // The simulator shows trace i at i × 10 s, trace 1 at ftEnd.
        Distribute(1 - nAgo / 10);
        for (int j = 0; j < PlaneCount(); ++j) {
            CPlaneInfo& plane = *m_vPlanes[static_cast<std::size_t>(j)];
            // The plane's mutex is held for the whole AddData call, so its image is read under the
            // lock.
            const std::lock_guard<std::mutex> guard(plane.m_mutex);
            queue.AddData(j, plane);
        }
        // One turn writes every image of the moment; the queue notes the time of a turn that saved any.
        const int nPending = queue.PendingCount();
        queue.ResetTimes(0);
        // A turn counts only if SavePending succeeds and the last save carries this moment's time;
        // otherwise the run stops and answers the files of the turns before.
        if (!queue.SavePending() || queue.LastSave() != ftTime) {
            strError = "cannot write the images of " + std::to_string(nAgo) + " s ago under '" + strRoot + "'";
            return nFiles;
        }
        nFiles += nPending;
    }
    return nFiles;
}
