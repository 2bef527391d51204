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

bool CSmoothImageScaler::ScaleDown(const QImage& source, QImage& destination)
{
    // Qt averages every source pixel a destination pixel covers, so that a narrow cold line still shows.
    const QImage scaled = source.scaled(destination.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(destination.format());
    if (scaled.size() != destination.size())
        return false;
    const auto nRowBytes = static_cast<std::size_t>(destination.width()) * sizeof(std::uint32_t);
    for (int y = 0; y < destination.height(); ++y)
        std::memcpy(destination.scanLine(y), scaled.constScanLine(y), nRowBytes);
    return true;
}

bool CSmoothImageScaler::Scale(const QImage& source, QImage& destination)
{
    if (source.isNull() || destination.isNull() || source.depth() != 32 || destination.depth() != 32)
        return false;
    const int sw = source.width();
    const int sh = source.height();
    const int dw = destination.width();
    const int dh = destination.height();
    if (dw < sw || dh < sh)
        return ScaleDown(source, destination);
    try {
        if (m_vWide.size() < static_cast<std::size_t>(sh) * static_cast<std::size_t>(dw))
            m_vWide.resize(static_cast<std::size_t>(sh) * static_cast<std::size_t>(dw));
        MakeTaps(m_vColumns, sw, dw);
        MakeTaps(m_vRows, sh, dh);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Along the rows first, on the few source rows; then every destination row between two of them.
    for (int r = 0; r < sh; ++r) {
        const auto* pSource = reinterpret_cast<const std::uint32_t*>(source.constScanLine(r));
        std::uint32_t* pWide = m_vWide.data() + static_cast<std::size_t>(r) * dw;
        for (int x = 0; x < dw; ++x) {
            const Tap& tap = m_vColumns[static_cast<std::size_t>(x)];
            pWide[x] = Mix(pSource[tap.nFirst], pSource[tap.nSecond], tap.nWeight);
        }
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
