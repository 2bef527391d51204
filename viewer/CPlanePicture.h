// The shown plane's picture kept between paints: coloured, scaled, searched for cold spots and greyed
// again only when its cells, its size or a setting that shapes it differ from what it shows.
#pragma once

#include "CColdSpot.h"
#include "CPlaneImageRenderer.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

class CViewerPalette;
class ITextMeasure;

class CPlanePicture {
public:
    // pScaler as for CPlaneImageRenderer.
    CPlanePicture(const CViewerPalette& palette, std::unique_ptr<IImageScaler> pScaler);

    // Everything besides the cells that shapes the picture.
    struct Look {
        QRect rcImage;                         // the picture's place in control pixels
        float fThreshold = 0.0F;               // alarm threshold of the plane shown
        bool bGreyed = false;                  // the data are old
        const ITextMeasure* pMeasure = nullptr;  // labels' fonts; null: no cold-spot search
        float fExpandFraction = 0.025F;
        float fCrossFraction = 0.1F;
        bool operator==(const Look&) const = default;
    };

    // A plane's cells (line 0 first) and its size in metres. The cells are compared with the ones kept
    // and copied only when they differ, so the caller holds the plane's lock for a copy at most.
    void TakeCells(const float* pfCells, int nCellsX, int nCellsY, int nDXmeter, int nDYmeter);
    // No plane to show: the test pattern of the plane number.
    void TakeTestPattern(int nPlaneNumber);
    // Renders what was taken last with the look, unless the picture shows exactly that already.
    void Update(const Look& look);

    // The picture of the look's size (null while it has no area), the cold spots and the range of
    // the values shown (999 and -999 for the test pattern, -299.9 both for a plane without a range).
    const QImage& Image() const { return m_image; }
    const std::vector<CColdSpot>& ColdSpots() const { return m_vSpots; }
    float Lowest() const { return m_fLowest; }
    float Highest() const { return m_fHighest; }
    // How often the picture was rendered.
    std::uint64_t RenderCount() const { return m_nRenders; }

private:
    // Points m_image at the picture buffer for the size; false when the buffer cannot grow that far.
    bool ShapePicture(QSize size);
    void Render(const Look& look);

    CPlaneImageRenderer m_renderer;
    bool m_bPattern = true;
    int m_nPattern = 0;
    std::vector<float> m_vCells;  // only grows
    int m_nCellsX = 0;
    int m_nCellsY = 0;
    int m_nDXmeter = 0;
    int m_nDYmeter = 0;
    std::uint64_t m_nTaken = 1;  // changes whenever what was taken differs from before
    std::uint64_t m_nShownTaken = 0;
    Look m_lookShown;
    std::vector<QRgb> m_vPicture;  // only grows; m_image is a view of its start
    QImage m_image;
    std::vector<CColdSpot> m_vSpots;
    float m_fLowest = 999.0F;
    float m_fHighest = -999.0F;
    std::uint64_t m_nRenders = 0;
};
