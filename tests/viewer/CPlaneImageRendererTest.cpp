// Palette, plane picture (colours, orientation, scaling and its fallback), test pattern, colour scale.
#include "CPlaneImageRenderer.h"
#include "CSmoothImageScaler.h"
#include "CViewerPalette.h"
#include "FakeTextMeasure.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <vector>

namespace {

// Scale always reports failure, so a renderer built with it has to take its nearest-neighbour
// fallback.
class AFailingScaler : public IImageScaler {
public:
    bool Scale(const QImage&, QImage&) override { return false; }
};

// Six sample entries trace the ramp: blue is full and green climbs to 255 by entry 96, then blue
// falls away until entry 255 is nearly pure green.
TEST(ViewerPalette, RunsFromBlueThroughCyanToGreen)
{
    const CViewerPalette palette;
    const std::array<std::pair<int, QRgb>, 6> entries = {{{0, qRgb(0, 0, 255)}, {95, qRgb(0, 253, 255)},
        {96, qRgb(0, 255, 255)}, {128, qRgb(0, 255, 204)}, {176, qRgb(0, 255, 127)}, {255, qRgb(0, 255, 1)}}};
    for (const auto& [nEntry, colour] : entries)
        EXPECT_EQ(palette[nEntry], colour) << nEntry;
}

class APlaneRenderer : public ::testing::Test {
protected:
    // The picture rectangle starts at (10, 20), so cold-spot centres come out in control
    // coordinates. The default threshold of -100 lies below every cell these tests use, so no cold
    // spots are expected unless a test passes a higher one.
    bool Render(const std::vector<float>& vCells, int X, int Y, QSize size, float fThreshold = -100.0F)
    {
        return renderer.RenderPlaneImage(vCells.data(), X, Y, picture, QRect(QPoint(10, 20), size), fLowest,
            fHighest, fThreshold, vSpots, 50, 10, {&measure, 0.0F});
    }

    CViewerPalette palette;
    FakeTextMeasure measure;
    CPlaneImageRenderer renderer{palette, std::make_unique<CSmoothImageScaler>()};
    QImage picture;
    float fLowest = 0.0F;
    float fHighest = 0.0F;
    std::vector<CColdSpot> vSpots;
};

// Palette index is (value - lowest) * 256 / (highest - lowest), capped at 255. With lowest 10 and
// highest 20: 15 gives 128, 12.5 gives 64, 17.5 gives 192, 19.99 gives 255.7 and 20 gives 256,
// both capped to 255.
TEST_F(APlaneRenderer, ColoursCellsByTheirPlaceBetweenLowestAndHighest)
{
    // Line 0 (bottom row of the picture) and line 1 (top row).
    const std::vector<float> vCells = {10.0F, 15.0F, 20.0F, -300.0F, 12.5F, -289.9F, 17.5F, 19.99F};
    ASSERT_TRUE(Render(vCells, 4, 2, QSize(4, 2)));
    // The cells -300 and -289.9 are drawn black and take no part in the lowest or highest value.
    EXPECT_FLOAT_EQ(fLowest, 10.0F);
    EXPECT_FLOAT_EQ(fHighest, 20.0F);
    // The output is the same size as the cells, and the smooth scaler succeeds, so no fallback is
    // used.
    EXPECT_FALSE(renderer.UsedFallback());
    ASSERT_EQ(picture.size(), QSize(4, 2));
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
    EXPECT_EQ(picture.pixel(0, 1), palette[0]);
    EXPECT_EQ(picture.pixel(1, 1), palette[128]);
    EXPECT_EQ(picture.pixel(2, 1), palette[255]);
    EXPECT_EQ(picture.pixel(3, 1), qRgb(0, 0, 0));
    EXPECT_EQ(picture.pixel(0, 0), palette[64]);
    EXPECT_EQ(picture.pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(picture.pixel(2, 0), palette[192]);
    EXPECT_EQ(picture.pixel(3, 0), palette[255]);
    EXPECT_TRUE(vSpots.empty());
}

// Three planes are refused: all values equal, only the -300 and -299.9 cells, and a span of only
// 0.0005. Each time the picture keeps its old fill and no cold spots are reported, even with a
// threshold of 100.
TEST_F(APlaneRenderer, RefusesAPlaneWithoutARange)
{
    picture = QImage(QSize(2, 2), QImage::Format_RGB32);
    picture.fill(qRgb(1, 2, 3));
    for (const std::vector<float>& vCells : {std::vector<float>{5.0F, 5.0F, 5.0F, 5.0F},
             std::vector<float>{-300.0F, -300.0F, -299.9F, -300.0F}, std::vector<float>{7.0F, -300.0F, 7.0005F, -300.0F}}) {
        EXPECT_FALSE(Render(vCells, 2, 2, QSize(2, 2), 100.0F));
        EXPECT_EQ(picture.pixel(0, 0), qRgb(1, 2, 3));
    }
    EXPECT_TRUE(vSpots.empty());
    // A null cell pointer is refused as well.
    EXPECT_FALSE(renderer.RenderPlaneImage(nullptr, 2, 2, picture, QRect(0, 0, 2, 2), fLowest, fHighest, 0.0F,
        vSpots, 1, 1, {}));
}

TEST_F(APlaneRenderer, ScalesToThePictureWithLineZeroAtTheBottom)
{
    // 2 x 2 cells: bottom-left coldest, top-right warmest.
    const std::vector<float> vCells = {0.0F, 10.0F, 20.0F, 30.0F};
    // Each 2 x 2 cell is enlarged to 40 x 20 pixels.
    ASSERT_TRUE(Render(vCells, 2, 2, QSize(40, 20)));
    EXPECT_EQ(picture.size(), QSize(40, 20));
    EXPECT_EQ(picture.pixel(0, 19), palette[0]);
    EXPECT_EQ(picture.pixel(39, 0), palette[255]);
    // Upper rows hold the warmer line, so they are greener than the bottom row.
    EXPECT_GT(qGreen(picture.pixel(0, 0)), qGreen(picture.pixel(0, 19)));
}

// The fallback is taken both when the scaler fails and when no scaler is given at all.
TEST_F(APlaneRenderer, FallsBackToNearestNeighbourWhenSmoothScalingFails)
{
    const std::vector<float> vCells = {0.0F, 10.0F, 20.0F, 30.0F};
    CPlaneImageRenderer failing(palette, std::make_unique<AFailingScaler>());
    CPlaneImageRenderer none(palette, nullptr);
    for (CPlaneImageRenderer* pRenderer : {&failing, &none}) {
        QImage image;
        ASSERT_TRUE(pRenderer->RenderPlaneImage(vCells.data(), 2, 2, image, QRect(0, 0, 4, 4), fLowest, fHighest,
            -100.0F, vSpots, 1, 1, {}));
        EXPECT_TRUE(pRenderer->UsedFallback());
        // Each cell becomes a 2 x 2 block.
        const QRgb c0 = palette[0], c1 = palette[static_cast<int>(10.0 * 256.0 / 30.0 + 0.499)],
                   c2 = palette[static_cast<int>(20.0 * 256.0 / 30.0 + 0.499)], c3 = palette[255];
        const std::array<std::array<QRgb, 4>, 4> rows = {{{c2, c2, c3, c3}, {c2, c2, c3, c3}, {c0, c0, c1, c1},
            {c0, c0, c1, c1}}};
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(image.pixel(x, y), rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]) << x << "," << y;
    }
}

TEST_F(APlaneRenderer, SearchesColdSpotsOnlyBelowTheThreshold)
{
    std::vector<float> vCells(100 * 20, 20.0F);
    vCells[10 * 100 + 50] = -5.0F;
    ASSERT_TRUE(Render(vCells, 100, 20, QSize(400, 200), -5.0F));
    // A threshold equal to the cold value finds nothing, so only values strictly below the
    // threshold count.
    EXPECT_TRUE(vSpots.empty());
    ASSERT_TRUE(Render(vCells, 100, 20, QSize(400, 200), 2.0F));
    ASSERT_EQ(vSpots.size(), 1U);
    // Control coordinates: the picture starts at (10, 20).
    EXPECT_EQ(vSpots[0].rcCentre.x(), 10 + 154);
    EXPECT_EQ(vSpots[0].strCentre, QStringLiteral("Центр: 25м x 5м"));
}

TEST(TestPattern, PaintsTheCornersOfEachPlaneNumber)
{
    // Each plane number has its own corner colours. Plane 5, 999 and -1 share one pattern, so
    // every number outside 0 to 4 falls back to it.
    const QRgb red = qRgb(255, 0, 0), yellow = qRgb(255, 255, 0), black = qRgb(0, 0, 0), green = qRgb(0, 255, 0),
               magenta = qRgb(255, 0, 255), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255),
               cyan = qRgb(0, 255, 255);
    struct Case {
        int nPlane;
        std::array<QRgb, 4> corners;  // bottom-left, bottom-right, top-left, top-right
    };
    const Case cases[] = {{0, {red, yellow, black, green}}, {1, {green, black, magenta, blue}},
        {2, {yellow, green, white, cyan}}, {3, {black, green, blue, cyan}}, {4, {red, yellow, magenta, white}},
        {5, {magenta, white, blue, cyan}}, {999, {magenta, white, blue, cyan}}, {-1, {magenta, white, blue, cyan}}};
    for (const Case& c : cases) {
        QImage image(QSize(7, 5), QImage::Format_RGB32);
        CPlaneImageRenderer::FillTestPattern(image, c.nPlane);
        EXPECT_EQ(image.pixel(0, 4), c.corners[0]) << c.nPlane;
        EXPECT_EQ(image.pixel(6, 4), c.corners[1]) << c.nPlane;
        EXPECT_EQ(image.pixel(0, 0), c.corners[2]) << c.nPlane;
        EXPECT_EQ(image.pixel(6, 0), c.corners[3]) << c.nPlane;
    }
    // Plane 0 halfway up the left edge: red and black mixed, (255 x 2 + 0 x 2) / 4.
    QImage image(QSize(7, 5), QImage::Format_RGB32);
    CPlaneImageRenderer::FillTestPattern(image, 0);
    // Row 2 lies midway between the bottom-left and top-left corners. With integer averaging, 510
    // / 4 = 127.
    EXPECT_EQ(image.pixel(0, 2), qRgb(127, 0, 0));

    // A picture one pixel wide is left exactly as it was filled.
    QImage tiny(QSize(1, 5), QImage::Format_RGB32);
    tiny.fill(qRgb(9, 9, 9));
    CPlaneImageRenderer::FillTestPattern(tiny, 0);
    EXPECT_EQ(tiny.pixel(0, 0), qRgb(9, 9, 9));
}

TEST(ColourScale, RisesFromBlueAtTheBottomToGreenAtTheTop)
{
    const CViewerPalette palette;
    const QImage scale = CPlaneImageRenderer::MakeScaleImage(palette, QSize(3, 276));
    ASSERT_EQ(scale.size(), QSize(3, 276));
    EXPECT_EQ(scale.pixel(2, 275), palette[0]);
    EXPECT_EQ(scale.pixel(0, 0), palette[255]);
    // A row 138 pixels above the bottom of a 276-pixel scale lands on the middle entry: 138 * 256
    // / 276 = 128.
    EXPECT_EQ(scale.pixel(1, 275 - 138), palette[128]);
    // A zero-width size yields a null image.
    EXPECT_TRUE(CPlaneImageRenderer::MakeScaleImage(palette, QSize(0, 10)).isNull());
}

} // namespace
