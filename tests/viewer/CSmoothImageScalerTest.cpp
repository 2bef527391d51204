// The smooth scaler: bilinear where it enlarges, area average where it shrinks, into the picture it is
// given and without allocating once its buffers have grown.
#include "CSmoothImageScaler.h"
#include "TestAllocationCount.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The source pixels and their weights for destination pixel i along one direction, in doubles: where
// it shrinks, the share of the destination pixel each source pixel covers; where it enlarges, bilinear
// with pixel centres on pixel centres and the outer pixels repeated beyond the edges.
std::vector<std::pair<int, double>> Weights(int i, int nSource, int nDestination)
{
    std::vector<std::pair<int, double>> vWeights;
    if (nDestination < nSource) {
        const double dFrom = static_cast<double>(i) * nSource / nDestination;
        const double dTo = static_cast<double>(i + 1) * nSource / nDestination;
        for (int j = static_cast<int>(dFrom); j < nSource && j < dTo; ++j)
            vWeights.emplace_back(j, (std::min(dTo, j + 1.0) - std::max(dFrom, static_cast<double>(j))) / (dTo - dFrom));
        return vWeights;
    }
    const double dAt = std::clamp((i + 0.5) * nSource / nDestination - 0.5, 0.0, static_cast<double>(nSource - 1));
    const int j0 = static_cast<int>(dAt);
    vWeights.emplace_back(j0, 1.0 - (dAt - j0));
    vWeights.emplace_back(std::min(j0 + 1, nSource - 1), dAt - j0);
    return vWeights;
}

// The picture the scaler should make, in doubles.
QImage Reference(const QImage& cells, QSize picture)
{
    QImage reference(picture, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        const auto vY = Weights(y, cells.height(), picture.height());
        for (int x = 0; x < picture.width(); ++x) {
            const auto vX = Weights(x, cells.width(), picture.width());
            double r = 0.0, g = 0.0, b = 0.0;
            for (const auto& [sy, wy] : vY)
                for (const auto& [sx, wx] : vX) {
                    const QRgb c = cells.pixel(sx, sy);
                    r += qRed(c) * wx * wy;
                    g += qGreen(c) * wx * wy;
                    b += qBlue(c) * wx * wy;
                }
            reference.setPixel(x, y, qRgb(static_cast<int>(std::lround(r)), static_cast<int>(std::lround(g)),
                                          static_cast<int>(std::lround(b))));
        }
    }
    return reference;
}

TEST(ASmoothScaler, FillsThePictureItIsGivenAsTheReferenceDoesAndAllocatesNothingTheSecondTime)
{
    struct Case {
        QSize cells;
        QSize picture;
    };
    // Enlarged both ways, shrunk along x only, along y only, both ways, at ratios that are not whole,
    // one way and enlarged the other, down to a single row, column or pixel.
    for (const Case& c : {Case{{2, 2}, {40, 20}}, Case{{3, 1}, {464, 276}}, Case{{1000, 40}, {1780, 950}},
                          Case{{1000, 40}, {464, 40}}, Case{{40, 300}, {40, 97}}, Case{{300, 200}, {77, 51}},
                          Case{{1000, 40}, {464, 276}}, Case{{7, 9}, {5, 30}}, Case{{9, 7}, {30, 5}},
                          Case{{13, 11}, {1, 5}}, Case{{13, 11}, {6, 1}}, Case{{13, 11}, {1, 1}}}) {
        QImage cells(c.cells, QImage::Format_RGB32);
        for (int y = 0; y < cells.height(); ++y)
            for (int x = 0; x < cells.width(); ++x)
                cells.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * 5 + y * 91) % 256, (x * y * 13) % 256));
        QImage picture(c.picture, QImage::Format_RGB32);
        const uchar* pBits = picture.constBits();
        CSmoothImageScaler scaler;
        ASSERT_TRUE(scaler.Scale(cells, picture));
        const std::size_t nBefore = TestAllocationCount();
        ASSERT_TRUE(scaler.Scale(cells, picture));
        EXPECT_EQ(TestAllocationCount() - nBefore, 0U) << "allocations the second time";
        EXPECT_EQ(picture.constBits(), pBits) << "the picture's own buffer";
        EXPECT_EQ(picture.size(), c.picture);
        const QImage reference = Reference(cells, c.picture);
        int nOff = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb a = picture.pixel(x, y);
                const QRgb b = reference.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                    std::abs(qBlue(a) - qBlue(b)) > 2)
                    ++nOff;
            }
        EXPECT_EQ(nOff, 0) << c.cells.width() << "x" << c.cells.height() << " to " << c.picture.width() << "x"
                           << c.picture.height();
    }
}

TEST(ASmoothScaler, KeepsTheWeightOfAColdLineOneCellWideWhenShrinking)
{
    // The plant's grid in a 600 x 400 control: 1000 warm cells across in 464 pixels, one column blue.
    QImage cells(1000, 40, QImage::Format_RGB32);
    cells.fill(qRgb(0, 255, 0));
    for (int y = 0; y < cells.height(); ++y)
        cells.setPixel(503, y, qRgb(0, 0, 255));
    QImage picture(464, 276, QImage::Format_RGB32);
    CSmoothImageScaler scaler;
    ASSERT_TRUE(scaler.Scale(cells, picture));
    for (int y : {0, 137, 275}) {
        int nBlue = 0;
        int nMost = 0;
        for (int x = 0; x < picture.width(); ++x) {
            nBlue += qBlue(picture.pixel(x, y));
            nMost = std::max(nMost, qBlue(picture.pixel(x, y)));
        }
        // The line's blue spread over the pixels it falls in, as much of it as its share of the row.
        EXPECT_NEAR(nBlue, 255 * 464 / 1000, 3) << "row " << y;
        EXPECT_GE(nMost, 255 * 464 / 1000 / 2) << "row " << y;
    }
}

}  // namespace
