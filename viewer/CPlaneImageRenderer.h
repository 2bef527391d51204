// Turns a plane's temperatures into the picture: cell colours from the palette, scaled to the picture
// size with line 0 at the bottom, the lowest and highest values, and the cold spots; also the test
// pattern shown without a plane and the colour-scale bitmap.
#pragma once

#include "CColdSpot.h"
#include "CColdSpotFinder.h"
#include "CNearestImageScaler.h"
#include "IImageScaler.h"

#include <QImage>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

class CViewerPalette;
class ITextMeasure;

class CPlaneImageRenderer {
public:
    // pScaler: the smooth scaler (CSmoothImageScaler); null or failing, the nearest-neighbour one serves.
    CPlaneImageRenderer(const CViewerPalette& palette, std::unique_ptr<IImageScaler> pScaler);

    // What the cold-spot search needs besides the plane.
    struct ColdSpotSearch {
        const ITextMeasure* pMeasure = nullptr;  // null: no search
        float fExpandFraction = 0.025F;
    };

    // Renders nCellsX x nCellsY temperatures (line 0 first) into imagePicture, which is made a
    // Format_RGB32 image of rcImage's size when it is not. False, with the picture untouched, when the
    // plane has no two different valid values or the cell buffer cannot grow. Cold spots are appended
    // to vColdSpots (in control coordinates of rcImage) when fThreshold is above the lowest value.
    bool RenderPlaneImage(const float* pfTemperatures, int nCellsX, int nCellsY, QImage& imagePicture,
        const QRect& rcImage, float& fLowest, float& fHighest, float fThreshold,
        std::vector<CColdSpot>& vColdSpots, int nDXmeter, int nDYmeter, const ColdSpotSearch& search);

    // The four-corner gradient of a plane number; pictures smaller than 2 x 2 are left as they are.
    static void FillTestPattern(QImage& image, int nPlaneNumber);
    // The colour scale: blue at the bottom row, green at the top, every column alike.
    static QImage MakeScaleImage(const CViewerPalette& palette, QSize size);

    // The scaling that served the last picture was the fallback.
    bool UsedFallback() const { return m_bUsedFallback; }

private:
    const CViewerPalette& m_palette;
    std::unique_ptr<IImageScaler> m_pScaler;
    CNearestImageScaler m_fallbackScaler;
    std::vector<QRgb> m_vCellColours;  // cell colours, then the cold-spot mask; only grows
    QImage m_imageCells;               // a view of the cell colours, the scaling's source
    bool m_bUsedFallback = false;
    // Kept with its buffers and texts while the measure stays; made again for another one.
    std::optional<CColdSpotFinder> m_finder;
    const ITextMeasure* m_pFinderMeasure = nullptr;
};
