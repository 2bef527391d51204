// The smooth scaler: bilinear enlarging and Qt's averaging when shrinking, into the picture it is given.
#include "CSmoothImageScaler.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Bilinear in doubles, pixel centres on pixel centres, the outer pixels repeated beyond the edges.
QRgb Bilinear(const QImage& cells, QSize picture, int x, int y)
{
    auto at = [](int i, int nSource, int nDestination) {
        return std::clamp((i + 0.5) * nSource / nDestination - 0.5, 0.0, static_cast<double>(nSource - 1));
    };
    const double sx = at(x, cells.width(), picture.width());
    const double sy = at(y, cells.height(), picture.height());
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const int x1 = std::min(x0 + 1, cells.width() - 1), y1 = std::min(y0 + 1, cells.height() - 1);
    const double fx = sx - x0, fy = sy - y0;
    auto channel = [&](int (*part)(QRgb)) {
        const double top = part(cells.pixel(x0, y0)) * (1 - fx) + part(cells.pixel(x1, y0)) * fx;
        const double bottom = part(cells.pixel(x0, y1)) * (1 - fx) + part(cells.pixel(x1, y1)) * fx;
        return static_cast<int>(std::lround(top * (1 - fy) + bottom * fy));
    };
    return qRgb(channel(qRed), channel(qGreen), channel(qBlue));
}

TEST(ASmoothScaler, FillsThePictureItIsGivenBilinearOrAveraged)
{
    struct Case {
        QSize cells;
        QSize picture;
    };
    for (const Case& c : {Case{{2, 2}, {40, 20}}, Case{{3, 1}, {464, 276}}, Case{{1000, 40}, {1780, 950}},
                          Case{{1000, 40}, {464, 276}}, Case{{7, 9}, {5, 30}}}) {
        QImage cells(c.cells, QImage::Format_RGB32);
        for (int y = 0; y < cells.height(); ++y)
            for (int x = 0; x < cells.width(); ++x)
                cells.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * 5 + y * 91) % 256, (x * y * 13) % 256));
        QImage picture(c.picture, QImage::Format_RGB32);
        const uchar* pBits = picture.constBits();
        CSmoothImageScaler scaler;
        ASSERT_TRUE(scaler.Scale(cells, picture));
        EXPECT_EQ(picture.constBits(), pBits) << "the picture's own buffer";
        EXPECT_EQ(picture.size(), c.picture);
        // Shrinking in either direction is Qt's averaging, so that no narrow line drops out.
        const bool bShrinks = c.picture.width() < c.cells.width() || c.picture.height() < c.cells.height();
        const QImage averaged = cells.scaled(c.picture, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        int nOff = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb a = picture.pixel(x, y);
                const QRgb b = bShrinks ? averaged.pixel(x, y) : Bilinear(cells, c.picture, x, y);
                if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                    std::abs(qBlue(a) - qBlue(b)) > 2)
                    ++nOff;
            }
        EXPECT_EQ(nOff, 0) << c.cells.width() << "x" << c.cells.height() << " to " << c.picture.width() << "x"
                           << c.picture.height();
    }
}

}  // namespace
