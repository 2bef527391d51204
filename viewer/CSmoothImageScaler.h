// Smooth scaling of 32-bit pixels into the destination's own buffer, through working buffers that only
// grow, so that it allocates nothing once they have grown: a direction that enlarges (the usual case:
// a plane has fewer cells than its picture pixels) is interpolated bilinearly, a direction that shrinks
// is averaged over the source pixels each destination pixel covers, so that a narrow line keeps its
// weight and still shows.
#pragma once

#include "IImageScaler.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CSmoothImageScaler : public IImageScaler {
public:
    bool Scale(const QImage& source, QImage& destination) override;

private:
    // Where destination column (or row) i takes its two source neighbours and the second one's weight
    // out of 256, pixel centres on pixel centres; the edges repeat the outer pixels.
    struct Tap {
        int nFirst = 0;
        int nSecond = 0;
        std::uint32_t nWeight = 0;
    };
    // The source pixels [nFirst, nFirst + nCount) that destination column (or row) i covers; their
    // weights, out of 65536 and summing to it, start at vWeights[nWeights].
    struct Box {
        int nFirst = 0;
        int nCount = 0;
        std::size_t nWeights = 0;
    };
    struct Boxes {
        std::vector<Box> vBoxes;
        std::vector<std::uint32_t> vWeights;
    };
    static void MakeTaps(std::vector<Tap>& vTaps, int nSource, int nDestination);
    static void MakeBoxes(Boxes& boxes, int nSource, int nDestination);
    // One row's pixels averaged byte by byte over the boxes.
    static void AverageAlong(const std::uint32_t* pSource, std::uint32_t* pOut, const Boxes& boxes);
    // Every destination row averaged byte by byte over the widened rows its box covers.
    void AverageAcross(QImage& destination);

    std::vector<Tap> m_vColumns;
    std::vector<Tap> m_vRows;
    Boxes m_columnBoxes;
    Boxes m_rowBoxes;
    std::vector<std::uint32_t> m_vWide;  // every source row brought to the destination's width
    std::vector<std::uint32_t> m_vSums;  // a destination row's weighted byte sums while rows are averaged
};
