// Opens the instrument sensor's link, loop and decoding operations to the tests.
#pragma once

#include "CTermoSensor4Quorax.h"

#include <memory>
#include <vector>

// The using-declarations make these protected members of CTermoSensor4Quorax public, so tests can
// call the link, loop and decoding steps directly.
class CQuoraxTestAccess : public CTermoSensor4Quorax {
public:
    using CTermoSensor4Quorax::CTermoSensor4Quorax;
    using CTermoSensor4Quorax::eCollect;
    using CTermoSensor4Quorax::CollectDataBlock;
    using CTermoSensor4Quorax::DistributeTrace;
    using CTermoSensor4Quorax::ExpireStaleLines;
    using CTermoSensor4Quorax::FindAnswer;
    using CTermoSensor4Quorax::ReadLoop;

    // A sensor without configuration file: planes of (lines, points, upside down), the given channels.
    struct PlaneSpec {
        int nLines;
        int nPoints;
        bool bUpsideDown;
    };
    // Replaces whatever planes, line ticks and channels a configuration set. Each plane gets one
    // tick entry per line, all starting at 0.
    void Build(const std::vector<PlaneSpec>& vPlanes, std::vector<CChannelInfo> vChannels, bool bDebug = false)
    {
        m_vPlanes.clear();
        m_vLineTicks.clear();
        for (const PlaneSpec& plane : vPlanes) {
            m_vPlanes.push_back(std::make_shared<CPlaneInfo>(137, 40, plane.nLines, plane.nPoints, plane.bUpsideDown));
            m_vLineTicks.emplace_back(static_cast<std::size_t>(plane.nLines), 0U);
        }
        ResetDirtyFlags();
        m_vChannels = std::move(vChannels);
        m_bDebug = bDebug;
        // Gives the link its read buffers, without which ReadLoop and the pool tests would have
        // none to take.
        m_link.AllocateBuffers();
    }
    CPlaneInfo& Plane(std::size_t j) { return *m_vPlanes[j]; }
    std::vector<std::vector<std::uint32_t>>& LineTicks() { return m_vLineTicks; }
    CReadBufferPool& Buffers() { return m_link.Buffers(); }
    const std::vector<float>& TraceValues() const { return m_vTraceValues; }
    // Returns capacity, not size, so it reflects storage kept between calls even while the vector
    // is empty.
    std::size_t ScratchCapacity() const { return m_vSegmentPoints.capacity(); }
    void SetCancel(bool b) { m_bCancel = b; }
};

// Builds a CSegmentInfo in field order plane, line, start, end, direction; the direction defaults
// to left to right.
inline CSegmentInfo Segment(int nPlane, int nLine, double dStart, double dEnd, bool bRightToLeft = false)
{
    return CSegmentInfo{nPlane, nLine, dStart, dEnd, bRightToLeft};
}
