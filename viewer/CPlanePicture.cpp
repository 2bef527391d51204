/*
 * Keeps its own copy of the shown plane's cells and a reusable picture buffer, and renders only
 * when something changed. TakeCells and TakeTestPattern raise a counter when their input differs
 * from what they hold. Update compares that counter and the look with those last rendered, so
 * calling Take and then Update at every paint costs only a comparison while nothing changed.
 * Render resets the spots and the range before each drawing.
 */
#include "CPlanePicture.h"

#include "CColdSpotFinder.h"
#include "CFreshnessPainter.h"

#include <algorithm>
#include <cstring>
#include <new>

CPlanePicture::CPlanePicture(const CViewerPalette& palette, std::unique_ptr<IImageScaler> pScaler)
    : m_renderer(palette, std::move(pScaler))
{
}

void CPlanePicture::TakeCells(const float* pfCells, int nCellsX, int nCellsY, int nDXmeter, int nDYmeter)
{
    const bool bCells = pfCells != nullptr && nCellsX > 0 && nCellsY > 0;
    const std::size_t nCells = bCells ? static_cast<std::size_t>(nCellsX) * static_cast<std::size_t>(nCellsY) : 0;
    // Nothing is taken when sizes, metres and cell bytes all match what is kept. While the test
    // pattern is shown, the cells are always taken.
    if (!m_bPattern && nCellsX == m_nCellsX && nCellsY == m_nCellsY && nDXmeter == m_nDXmeter &&
        nDYmeter == m_nDYmeter && (nCells == 0 || std::memcmp(pfCells, m_vCells.data(), nCells * sizeof(float)) == 0))
        return;
    try {
        if (m_vCells.size() < nCells)
            m_vCells.resize(nCells);
        std::copy_n(pfCells, nCells, m_vCells.begin());
    } catch (const std::bad_alloc&) {
        // After a failed growth the sizes fall to 0. RenderPlaneImage then refuses the empty
        // plane, and Render shows it black without a range.
        nCellsX = nCellsY = 0;  // rendered as a plane without values
    }
    m_bPattern = false;
    m_nCellsX = nCells > 0 ? nCellsX : 0;
    m_nCellsY = nCells > 0 ? nCellsY : 0;
    m_nDXmeter = nDXmeter;
    m_nDYmeter = nDYmeter;
    // Any accepted change raises the counter that Update compares against the one last shown.
    ++m_nTaken;
}

void CPlanePicture::TakeTestPattern(int nPlaneNumber)
{
    if (m_bPattern && m_nPattern == nPlaneNumber)
        return;
    m_bPattern = true;
    m_nPattern = nPlaneNumber;
    ++m_nTaken;
}

void CPlanePicture::Update(const Look& look)
{
    // The taken counter starts at 1 and the shown counter at 0, so the first Update always
    // renders.
    if (m_nShownTaken == m_nTaken && m_lookShown == look)
        return;
    m_nShownTaken = m_nTaken;
    m_lookShown = look;
    Render(look);
}

bool CPlanePicture::ShapePicture(QSize size)
{
    if (size.isEmpty()) {
        m_image = QImage();
        return false;
    }
    // Four bytes per pixel. The picture buffer only grows, like the cell buffer.
    const std::size_t nPixels = static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height());
    try {
        if (m_vPicture.size() < nPixels)
            m_vPicture.resize(nPixels);
    } catch (const std::bad_alloc&) {
        m_image = QImage();
        return false;
    }
    auto* pBits = reinterpret_cast<uchar*>(m_vPicture.data());
    // m_image wraps m_vPicture without copying. It is wrapped again when the size changes or when
    // a growth moved the buffer, which the constBits comparison detects.
    if (m_image.size() != size || m_image.constBits() != pBits)
        m_image = QImage(pBits, size.width(), size.height(), static_cast<qsizetype>(size.width()) * 4,
                         QImage::Format_RGB32);
    return !m_image.isNull();
}

void CPlanePicture::Render(const Look& look)
{
    ++m_nRenders;
    m_vSpots.clear();
    m_fLowest = 999.0F;
    m_fHighest = -999.0F;
    if (!ShapePicture(look.rcImage.size()))
        return;
    // The test pattern returns here, before greying, so it is never greyed and keeps the 999 and
    // -999 range.
    if (m_bPattern) {
        CPlaneImageRenderer::FillTestPattern(m_image, m_nPattern);
        return;
    }
    const CPlaneImageRenderer::ColdSpotSearch search{look.pMeasure, look.fExpandFraction};
    if (m_renderer.RenderPlaneImage(m_vCells.data(), m_nCellsX, m_nCellsY, m_image, look.rcImage, m_fLowest,
                                    m_fHighest, look.fThreshold, m_vSpots, m_nDXmeter, m_nDYmeter, search)) {
        // Spots are found in the renderer, then ordered and thinned with the look's cross
        // fraction.
        CColdSpotFinder::OrderAndThin(m_vSpots, look.fCrossFraction);
    } else {
        // A plane without a range gets -299.9 at both ends and a black picture.
        m_fLowest = m_fHighest = -299.9F;
        m_image.fill(0);
        m_vSpots.clear();
    }
    // Greying comes last, over the coloured picture.
    if (look.bGreyed)
        CFreshnessPainter::GreyImage(m_image);
}
