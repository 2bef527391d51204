// Smooth scaling of 32-bit pixels into the destination's own buffer. Enlarging (the usual case: a
// plane has fewer cells than its picture pixels) is bilinear through working buffers that only grow,
// so it allocates nothing; a picture smaller than its cells in either direction is averaged by
// QImage::scaled, which allocates a picture of the destination's size.
#pragma once

#include "IImageScaler.h"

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
    static void MakeTaps(std::vector<Tap>& vTaps, int nSource, int nDestination);
    static bool ScaleDown(const QImage& source, QImage& destination);

    std::vector<Tap> m_vColumns;
    std::vector<Tap> m_vRows;
    std::vector<std::uint32_t> m_vWide;  // every source row widened to the destination's width
};
