// Writes a stored history of the simulated plant, as the server's SAVE loop would have written it, so
// that a demo can browse a past day at once.
#pragma once

#include "CInstrumentSimulator.h"
#include "FileTime.h"

#include <memory>
#include <string>
#include <vector>

class CPlaneInfo;
struct CChannelInfo;

class CDemoHistoryWriter {
public:
    // The plant as the server would read it from the configuration the simulator writes for it; the
    // pictures are the simulator's model with the seed given.
    explicit CDemoHistoryWriter(const SimPlant& plant, std::uint32_t dwSeed = 1);
    ~CDemoHistoryWriter();
    CDemoHistoryWriter(const CDemoHistoryWriter&) = delete;
    CDemoHistoryWriter& operator=(const CDemoHistoryWriter&) = delete;

    int PlaneCount() const { return static_cast<int>(m_vPlanes.size()); }

    // Writes one image of every plane at ftEnd - nSpanSeconds, then every nStepSeconds before ftEnd,
    // under the history root strRoot (ending in '/'). The simulator's trace 1 shows the plant at ftEnd,
    // so the images lead up to a simulator started then. Answers the number of files written; a file
    // that cannot be written stops the run with strError.
    int Write(const std::string& strRoot, FILETIME64 ftEnd, int nSpanSeconds, int nStepSeconds,
              std::string& strError);

private:
    // Lays the model's traces of trace index nIndex onto the planes, as the server decodes them.
    void Distribute(int nIndex);

    CInstrumentSimulator m_simulator;
    std::vector<std::shared_ptr<CPlaneInfo>> m_vPlanes;
    std::vector<CChannelInfo> m_vChannels;
    std::vector<float> m_vSegmentPoints;
};
