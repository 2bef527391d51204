#include "CSmoothImageScaler.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Two channels of two 32-bit pixels at a time: (a × (256 − w) + b × w) / 256 per byte, rounded.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t w)
{
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0x00FF00FFU) * v + (b & 0x00FF00FFU) * w + 0x00800080U) >> 8) & 0x00FF00FFU;
    const std::uint32_t ag = (((a >> 8) & 0x00FF00FFU) * v + ((b >> 8) & 0x00FF00FFU) * w + 0x00800080U) & 0xFF00FF00U;
    return rb | ag;
}

// One destination row between two widened rows, byte by byte so that the compiler vectorises it. Most
// of a big picture's scaling is this loop, and it is bound by the multiplies: where the processor has
// the wider vector unit it runs a copy compiled for it. Not under ThreadSanitizer: the copy is chosen by
// an instrumented resolver while the library is being loaded, before the sanitizer's runtime is ready,
// and the loading crashes.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void MixRows(const std::uint8_t* pA, const std::uint8_t* pB, std::uint8_t* pOut, std::size_t nBytes, std::uint32_t w)
{
    const auto v = static_cast<std::uint16_t>(256 - w);
    const auto w16 = static_cast<std::uint16_t>(w);
    for (std::size_t i = 0; i < nBytes; ++i)
        pOut[i] = static_cast<std::uint8_t>((pA[i] * v + pB[i] * w16 + 128) >> 8);
}

}  // namespace

void CSmoothImageScaler::MakeTaps(std::vector<Tap>& vTaps, int nSource, int nDestination)
{
    vTaps.resize(static_cast<std::size_t>(nDestination));
    const std::int64_t nLast = static_cast<std::int64_t>(nSource - 1) * 256;
    for (int i = 0; i < nDestination; ++i) {
        // The source position of the destination pixel's centre, in 256ths of a source pixel, rounded.
        const std::int64_t nTwice = 2 * static_cast<std::int64_t>(nDestination);
        const std::int64_t nAt = std::clamp<std::int64_t>(
            (static_cast<std::int64_t>(2 * i + 1) * nSource * 256 + nTwice / 2) / nTwice - 128, 0, nLast);
        Tap& tap = vTaps[static_cast<std::size_t>(i)];
        tap.nFirst = static_cast<int>(nAt / 256);
        tap.nSecond = std::min(tap.nFirst + 1, nSource - 1);
        tap.nWeight = static_cast<std::uint32_t>(nAt % 256);
    }
}

void CSmoothImageScaler::MakeBoxes(Boxes& boxes, int nSource, int nDestination)
{
    // In steps of one (nSource x nDestination)-th: source pixel j spans [j x d, (j + 1) x d), destination
    // pixel i spans [i x s, (i + 1) x s). The weights are rounded where each overlap ends, so those of
    // one destination pixel add up to exactly 65536 and a flat colour comes out as it went in.
    const std::int64_t s = nSource;
    const std::int64_t d = nDestination;
    boxes.vBoxes.resize(static_cast<std::size_t>(nDestination));
    boxes.vWeights.clear();
    for (std::int64_t i = 0; i < d; ++i) {
        const std::int64_t nFrom = i * s;
        const std::int64_t nTo = nFrom + s;
        Box& box = boxes.vBoxes[static_cast<std::size_t>(i)];
        box.nFirst = static_cast<int>(nFrom / d);
        const auto nLast = static_cast<int>((nTo - 1) / d);
        box.nCount = nLast - box.nFirst + 1;
        box.nWeights = boxes.vWeights.size();
        std::uint32_t nBefore = 0;
        for (std::int64_t j = box.nFirst; j <= nLast; ++j) {
            const std::int64_t nEnd = std::min((j + 1) * d, nTo);
            const auto nUpTo = static_cast<std::uint32_t>(((nEnd - nFrom) * 65536 + s / 2) / s);
            boxes.vWeights.push_back(nUpTo - nBefore);
            nBefore = nUpTo;
        }
    }
}

void CSmoothImageScaler::AverageAlong(const std::uint32_t* pSource, std::uint32_t* pOut, const Boxes& boxes)
{
    for (std::size_t x = 0; x < boxes.vBoxes.size(); ++x) {
        const Box& box = boxes.vBoxes[x];
        const std::uint32_t* pPixel = pSource + box.nFirst;
        const std::uint32_t* pWeight = boxes.vWeights.data() + box.nWeights;
        // Each byte's weighted sum stays below 2^24: 255 x 65536 plus the half for rounding.
        std::uint32_t n0 = 32768, n1 = 32768, n2 = 32768, n3 = 32768;
        for (int k = 0; k < box.nCount; ++k) {
            const std::uint32_t p = pPixel[k];
            const std::uint32_t w = pWeight[k];
            n0 += (p & 0xFFU) * w;
            n1 += ((p >> 8) & 0xFFU) * w;
            n2 += ((p >> 16) & 0xFFU) * w;
            n3 += (p >> 24) * w;
        }
        pOut[x] = (n0 >> 16) | ((n1 >> 16) << 8) | ((n2 >> 16) << 16) | ((n3 >> 16) << 24);
    }
}

void CSmoothImageScaler::AverageAcross(QImage& destination)
{
    const int dw = destination.width();
    const std::size_t nRowBytes = static_cast<std::size_t>(dw) * sizeof(std::uint32_t);
    std::uint32_t* pSums = m_vSums.data();
    for (int y = 0; y < destination.height(); ++y) {
        const Box& box = m_rowBoxes.vBoxes[static_cast<std::size_t>(y)];
        const std::uint32_t* pWeight = m_rowBoxes.vWeights.data() + box.nWeights;
        auto wideRow = [&](int k) {
            return reinterpret_cast<const std::uint8_t*>(m_vWide.data() + static_cast<std::size_t>(box.nFirst + k) * dw);
        };
        const std::uint8_t* pRow = wideRow(0);
        for (std::size_t i = 0; i < nRowBytes; ++i)
            pSums[i] = pRow[i] * pWeight[0] + 32768;
        for (int k = 1; k < box.nCount; ++k) {
            pRow = wideRow(k);
            const std::uint32_t w = pWeight[k];
            for (std::size_t i = 0; i < nRowBytes; ++i)
                pSums[i] += pRow[i] * w;
        }
        std::uint8_t* pOut = destination.scanLine(y);
        for (std::size_t i = 0; i < nRowBytes; ++i)
            pOut[i] = static_cast<std::uint8_t>(pSums[i] >> 16);
    }
}

bool CSmoothImageScaler::Scale(const QImage& source, QImage& destination)
{
    if (source.isNull() || destination.isNull() || source.depth() != 32 || destination.depth() != 32)
        return false;
    const int sw = source.width();
    const int sh = source.height();
    const int dw = destination.width();
    const int dh = destination.height();
    const bool bShrinksX = dw < sw;
    const bool bShrinksY = dh < sh;
    try {
        if (m_vWide.size() < static_cast<std::size_t>(sh) * static_cast<std::size_t>(dw))
            m_vWide.resize(static_cast<std::size_t>(sh) * static_cast<std::size_t>(dw));
        if (bShrinksX)
            MakeBoxes(m_columnBoxes, sw, dw);
        else
            MakeTaps(m_vColumns, sw, dw);
        if (bShrinksY) {
            MakeBoxes(m_rowBoxes, sh, dh);
            if (m_vSums.size() < static_cast<std::size_t>(dw) * sizeof(std::uint32_t))
                m_vSums.resize(static_cast<std::size_t>(dw) * sizeof(std::uint32_t));
        } else {
            MakeTaps(m_vRows, sh, dh);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Along the rows first, on the source rows; then along the columns, over the rows so made.
    for (int r = 0; r < sh; ++r) {
        const auto* pSource = reinterpret_cast<const std::uint32_t*>(source.constScanLine(r));
        std::uint32_t* pWide = m_vWide.data() + static_cast<std::size_t>(r) * dw;
        if (bShrinksX) {
            AverageAlong(pSource, pWide, m_columnBoxes);
            continue;
        }
        for (int x = 0; x < dw; ++x) {
            const Tap& tap = m_vColumns[static_cast<std::size_t>(x)];
            pWide[x] = Mix(pSource[tap.nFirst], pSource[tap.nSecond], tap.nWeight);
        }
    }
    if (bShrinksY) {
        AverageAcross(destination);
        return true;
    }
    const std::size_t nRowBytes = static_cast<std::size_t>(dw) * sizeof(std::uint32_t);
    for (int y = 0; y < dh; ++y) {
        const Tap& tap = m_vRows[static_cast<std::size_t>(y)];
        const std::uint32_t* pWideA = m_vWide.data() + static_cast<std::size_t>(tap.nFirst) * dw;
        const std::uint32_t* pWideB = m_vWide.data() + static_cast<std::size_t>(tap.nSecond) * dw;
        const auto* pA = reinterpret_cast<const std::uint8_t*>(pWideA);
        const auto* pB = reinterpret_cast<const std::uint8_t*>(pWideB);
        std::uint8_t* pOut = destination.scanLine(y);
        if (tap.nWeight == 0)
            std::memcpy(pOut, pA, nRowBytes);
        else
            MixRows(pA, pB, pOut, nRowBytes, tap.nWeight);
    }
    return true;
}
