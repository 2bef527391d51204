/*
 * Colours a plane's temperatures cell by cell into a reusable cell buffer, scales that buffer into
 * the picture with the given scaler or the nearest-neighbour one, and then lends the same buffer
 * to the cold-spot finder as its working memory. The order inside RenderPlaneImage matters:
 * colouring comes before scaling, and scaling comes before the search, because the search
 * overwrites the colours. The finder is kept between calls and rebuilt only when a different text
 * measure arrives. FillTestPattern and MakeScaleImage are static and use no member state.
 */
#include "CPlaneImageRenderer.h"

#include "CColdSpotFinder.h"
#include "CViewerPalette.h"

#include <algorithm>
#include <array>
#include <new>

namespace {

// Values at or below this limit count as invalid. They are left out of the range and drawn in the
// palette's invalid colour.
constexpr float kInvalidBelow = -289.9F;

} // namespace

CPlaneImageRenderer::CPlaneImageRenderer(const CViewerPalette& palette, std::unique_ptr<IImageScaler> pScaler)
    : m_palette(palette), m_pScaler(std::move(pScaler))
{
}

bool CPlaneImageRenderer::RenderPlaneImage(const float* pfTemperatures, int nCellsX, int nCellsY,
    QImage& imagePicture, const QRect& rcImage, float& fLowest, float& fHighest, float fThreshold,
    std::vector<CColdSpot>& vColdSpots, int nDXmeter, int nDYmeter, const ColdSpotSearch& search)
{
    // A null or empty plane fails before any buffer, output range or picture is touched.
    if (pfTemperatures == nullptr || nCellsX <= 0 || nCellsY <= 0)
        return false;
    const std::size_t nCells = static_cast<std::size_t>(nCellsX) * static_cast<std::size_t>(nCellsY);
    // The colour buffer only grows, so a smaller plane after a larger one reuses it. A failed
    // growth returns false with the picture and the range unchanged.
    try {
        if (m_vCellColours.size() < nCells)
            m_vCellColours.resize(nCells);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // The starting range is inverted, so the first valid value sets both ends. A plane with no
    // valid cell keeps a width of -1998 and fails the check below.
    double dLowest = 999.0;
    double dHighest = -999.0;
    for (std::size_t i = 0; i < nCells; ++i) {
        const float v = pfTemperatures[i];
        if (v > kInvalidBelow) {
            dLowest = std::min(dLowest, static_cast<double>(v));
            dHighest = std::max(dHighest, static_cast<double>(v));
        }
    }
    // Fewer than two distinct valid values fail here. With a width of 0, the scale below would
    // divide by zero.
    if (dHighest - dLowest < 0.001)
        return false;
    fLowest = static_cast<float>(dLowest);
    fHighest = static_cast<float>(dHighest);
    // There are 256 steps over the range. For -30..10 that is 6.4 steps per degree: -30 gives
    // index 0, 0 gives 192, and 10 gives 256, which the clamp pulls back into the palette.
    const double dScale = 256.0 / (dHighest - dLowest);

    // The cell image runs top-down, so line 0 of the plane goes into its last row.
    for (int line = 0; line < nCellsY; ++line) {
        const float* pLine = pfTemperatures + static_cast<std::size_t>(line) * nCellsX;
        QRgb* pRow = m_vCellColours.data() + static_cast<std::size_t>(nCellsY - 1 - line) * nCellsX;
        for (int x = 0; x < nCellsX; ++x) {
            const float v = pLine[x];
            if (v > kInvalidBelow) {
                // Adding 0.499 before truncation rounds to the nearest step, with an exact half
                // rounding down.
                const int k = static_cast<int>((static_cast<double>(v) - dLowest) * dScale + 0.499);
                pRow[x] = m_palette[std::clamp(k, 0, CViewerPalette::kSize - 1)];
            } else {
                // Invalid cells keep their place in the grid but get the fixed invalid colour.
                pRow[x] = CViewerPalette::kInvalid;
            }
        }
    }

    // The picture is reallocated only when its size or format differs; otherwise the existing
    // image is overwritten in place.
    if (imagePicture.size() != rcImage.size() || imagePicture.format() != QImage::Format_RGB32)
        imagePicture = QImage(rcImage.size(), QImage::Format_RGB32);
    if (!imagePicture.isNull()) {
        // The view of the cell colours is made again only when their count or buffer changed.
        const auto* pCells = reinterpret_cast<const uchar*>(m_vCellColours.data());
        if (m_imageCells.width() != nCellsX || m_imageCells.height() != nCellsY || m_imageCells.constBits() != pCells)
            m_imageCells = QImage(pCells, nCellsX, nCellsY, static_cast<qsizetype>(nCellsX) * 4, QImage::Format_RGB32);
        // The fallback serves when no smooth scaler was given or when it reports failure.
        // UsedFallback exposes which one drew the last picture.
        m_bUsedFallback = m_pScaler == nullptr || !m_pScaler->Scale(m_imageCells, imagePicture);
        if (m_bUsedFallback)
            m_fallbackScaler.Scale(m_imageCells, imagePicture);
    }

    // The search runs only when some cell can lie below the threshold and a measure exists. With a
    // range of -30..10, a threshold of -5 searches and a threshold of -40 does not.
    if (static_cast<double>(fThreshold) > dLowest && search.pMeasure != nullptr) {
        // The colours are in the picture now; their buffer holds the mask and its working copy.
        if (!m_finder || m_pFinderMeasure != search.pMeasure) {
            // A new measure gets a new finder; the same measure keeps the old finder with its
            // buffers.
            m_finder.emplace(*search.pMeasure);
            m_pFinderMeasure = search.pMeasure;
        }
        // The colour buffer holds at least nCells QRgb values, and the finder receives it as raw
        // bytes.
        m_finder->FindColdSpots(pfTemperatures, nCellsX, nCellsY, rcImage, fThreshold, nDXmeter, nDYmeter,
            search.fExpandFraction, reinterpret_cast<std::uint8_t*>(m_vCellColours.data()), vColdSpots);
    }
    return true;
}

// Builds a bilinear gradient: each row first mixes the left and right edge colours between the
// bottom and top corners, then each pixel mixes that row's two edge colours across the width.
void CPlaneImageRenderer::FillTestPattern(QImage& image, int nPlaneNumber)
{
    const int w = image.width();
    const int h = image.height();
    // Widths or heights below 2 would make a divisor below zero, so such images are left
    // untouched.
    if (w < 2 || h < 2 || image.depth() != 32)
        return;
    using Rgb = std::array<int, 3>;
    constexpr Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, black{0, 0, 0}, white{255, 255, 255},
        yellow{255, 255, 0}, magenta{255, 0, 255}, cyan{0, 255, 255};
    // bottom-left, bottom-right, top-left, top-right
    std::array<Rgb, 4> corners;
    // Plane numbers 0 to 4 have their own corners. Any other number, negative ones included, takes
    // the default set.
    switch (nPlaneNumber) {
    case 0: corners = {red, yellow, black, green}; break;
    case 1: corners = {green, black, magenta, blue}; break;
    case 2: corners = {yellow, green, white, cyan}; break;
    case 3: corners = {black, green, blue, cyan}; break;
    case 4: corners = {red, yellow, magenta, white}; break;
    default: corners = {magenta, white, blue, cyan}; break;
    }
    const int a = h - 1;
    const int m = w - 1;
    for (int i = 0; i < h; ++i) {
        Rgb left{};
        Rgb right{};
        for (std::size_t c = 0; c < 3; ++c) {
            // Row i blends bottom and top by i/a. With h = 101 and i = 50, red over black gives
            // (255*50 + 0*50)/100 = 127 in the red channel.
            left[c] = ((corners[0][c] * (a - i) + corners[2][c] * i) / a) & 0xFF;
            right[c] = ((corners[1][c] * (a - i) + corners[3][c] * i) / a) & 0xFF;
        }
        // i counts from the bottom, so i = 0 fills the last scanline, matching the bottom corners.
        auto* pRow = reinterpret_cast<QRgb*>(image.scanLine(h - 1 - i));
        for (int j = 0; j < w; ++j) {
            // 64 bits: a channel times a width of several thousand pixels stays far inside them.
            auto mix = [&](std::size_t c) {
                return static_cast<int>((static_cast<std::int64_t>(left[c]) * (m - j) +
                    static_cast<std::int64_t>(right[c]) * j) / m);
            };
            pRow[j] = qRgb(mix(0), mix(1), mix(2));
        }
    }
}

// Row r from the bottom takes palette entry r*256/height, capped at 255. With a height of 100, row
// 99 takes entry 253; with a height of 512, each entry covers two rows.
QImage CPlaneImageRenderer::MakeScaleImage(const CViewerPalette& palette, QSize size)
{
    // An empty size gives a null image, which CalcLayout treats as a failed layout.
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    QImage image(size, QImage::Format_RGB32);
    // A failed allocation also returns the null image.
    if (image.isNull())
        return image;
    const int sh = size.height();
    for (int r = 0; r < sh; ++r) {
        const QRgb colour = palette[std::min(255, static_cast<int>((static_cast<std::int64_t>(r) * 256) / sh))];
        auto* pRow = reinterpret_cast<QRgb*>(image.scanLine(sh - 1 - r));
        std::fill(pRow, pRow + size.width(), colour);
    }
    return image;
}
