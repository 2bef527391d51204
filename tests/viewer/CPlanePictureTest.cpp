// The kept picture of the shown plane: it follows every change of the cells, the size and the look,
// and a paint of the same again neither colours, scales nor searches.
#include "CNearestImageScaler.h"
#include "CPlanePicture.h"
#include "CViewerPalette.h"
#include "FakeTextMeasure.h"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <vector>

namespace {

// Counts the scalings it is asked for and does them nearest-neighbour, so that pixels are exact.
class ACountingScaler : public IImageScaler {
public:
    explicit ACountingScaler(int& nScalings) : m_nScalings(nScalings) {}
    bool Scale(const QImage& source, QImage& destination) override
    {
        ++m_nScalings;
        return m_nearest.Scale(source, destination);
    }

private:
    int& m_nScalings;
    CNearestImageScaler m_nearest;
};

class APlanePicture : public ::testing::Test {
protected:
    struct Shown {
        std::vector<float> vCells = {10.0F, 20.0F, -5.0F, 20.0F, 10.0F, 20.0F, 10.0F, 20.0F};  // one cold cell
        int nCellsX = 4;
        int nCellsY = 2;
        int nDXmeter = 40;
        CPlanePicture::Look look;
    };

    APlanePicture()
    {
        shown.look.rcImage = QRect(10, 20, 40, 20);
        shown.look.fThreshold = 2.0F;
        shown.look.pMeasure = &measure;
    }

    void Show() { Show(shown); }
    void Show(const Shown& s)
    {
        picture.TakeCells(s.vCells.data(), s.nCellsX, s.nCellsY, s.nDXmeter, 10);
        picture.Update(s.look);
    }
    // The colour of the cell (x, line) in the picture, where nearest-neighbour scaling put it.
    QRgb Cell(int x, int line) const
    {
        const QImage& image = picture.Image();
        return image.pixel((2 * x + 1) * image.width() / (2 * shown.nCellsX),
                           image.height() - 1 - (2 * line + 1) * image.height() / (2 * shown.nCellsY));
    }

    CViewerPalette palette;
    FakeTextMeasure measure;
    int nScalings = 0;
    CPlanePicture picture{palette, std::make_unique<ACountingScaler>(nScalings)};
    Shown shown;
};

TEST_F(APlanePicture, RendersOnceForTheSameCellsEvenFromAnotherBuffer)
{
    Show();
    ASSERT_EQ(picture.RenderCount(), 1U);
    EXPECT_EQ(nScalings, 1);
    EXPECT_EQ(picture.ColdSpots().size(), 1U);
    const Shown copy = shown;  // the same values at another address, as a new copy of the plane brings them
    for (int k = 0; k < 3; ++k)
        Show(copy);
    EXPECT_EQ(picture.RenderCount(), 1U);
    EXPECT_EQ(nScalings, 1);
    EXPECT_EQ(picture.ColdSpots().size(), 1U);
}

TEST_F(APlanePicture, RendersAgainForEachChangeOfCellsSizeOrLook)
{
    struct Case {
        const char* szWhat;
        std::function<void(Shown&)> change;
    };
    const std::vector<Case> vCases = {
        {"one cell", [](Shown& s) { s.vCells[7] = 21.0F; }},
        {"cells per line", [](Shown& s) { std::swap(s.nCellsX, s.nCellsY); }},
        {"metres", [](Shown& s) { s.nDXmeter = 80; }},
        {"picture size", [](Shown& s) { s.look.rcImage.setWidth(60); }},
        {"picture place", [](Shown& s) { s.look.rcImage.translate(5, 0); }},
        {"threshold", [](Shown& s) { s.look.fThreshold = -10.0F; }},
        {"greyed", [](Shown& s) { s.look.bGreyed = true; }},
        {"widening", [](Shown& s) { s.look.fExpandFraction = 0.5F; }},
        {"thinning", [](Shown& s) { s.look.fCrossFraction = 0.5F; }},
    };
    Show();
    std::uint64_t nRenders = picture.RenderCount();
    for (const Case& c : vCases) {
        c.change(shown);
        Show();
        EXPECT_EQ(picture.RenderCount(), nRenders + 1) << c.szWhat;
        Show();
        EXPECT_EQ(picture.RenderCount(), nRenders + 1) << c.szWhat << ", shown again";
        nRenders = picture.RenderCount();
    }
}

TEST_F(APlanePicture, ShowsTheNewValuesTheGreyAndTheSizeAfterTheyChange)
{
    Show();
    EXPECT_EQ(Cell(2, 0), palette[0]);
    EXPECT_FLOAT_EQ(picture.Lowest(), -5.0F);

    // The cold cell warms up: the lowest is now 10 and its cold spot has gone.
    shown.vCells[2] = 15.0F;
    Show();
    EXPECT_EQ(Cell(2, 0), palette[128]);
    EXPECT_EQ(Cell(0, 0), palette[0]);
    EXPECT_FLOAT_EQ(picture.Lowest(), 10.0F);
    EXPECT_TRUE(picture.ColdSpots().empty());

    shown.look.bGreyed = true;
    Show();
    // Mostly grey, a trace of the blue left.
    const QRgb grey = Cell(0, 0);
    EXPECT_GT(qRed(grey), 20);
    EXPECT_LT(qBlue(grey), 128);
    EXPECT_GT(qBlue(grey), qRed(grey));
    shown.look.bGreyed = false;
    Show();
    EXPECT_EQ(Cell(0, 0), palette[0]);

    shown.look.rcImage.setSize(QSize(80, 30));
    Show();
    EXPECT_EQ(picture.Image().size(), QSize(80, 30));
    EXPECT_EQ(Cell(3, 1), palette[255]);
}

TEST_F(APlanePicture, SwitchesBetweenTheTestPatternAndTheSameCells)
{
    Show();
    picture.TakeTestPattern(0);
    picture.Update(shown.look);
    // Plane 0's pattern: red at the bottom-left, no range for the scale, no cold spots.
    EXPECT_EQ(picture.Image().pixel(0, picture.Image().height() - 1), qRgb(255, 0, 0));
    EXPECT_GT(picture.Lowest(), picture.Highest());
    EXPECT_TRUE(picture.ColdSpots().empty());
    picture.TakeTestPattern(1);
    picture.Update(shown.look);
    EXPECT_EQ(picture.Image().pixel(0, picture.Image().height() - 1), qRgb(0, 255, 0));
    EXPECT_EQ(picture.RenderCount(), 3U);
    // The cells that were there before the pattern come back.
    Show();
    EXPECT_EQ(picture.RenderCount(), 4U);
    EXPECT_EQ(Cell(2, 0), palette[0]);
    EXPECT_EQ(picture.ColdSpots().size(), 1U);
}

TEST_F(APlanePicture, ShowsAPlaneWithoutARangeBlack)
{
    shown.vCells.assign(8, -300.0F);
    Show();
    EXPECT_EQ(Cell(1, 1), qRgb(0, 0, 0));
    EXPECT_FLOAT_EQ(picture.Lowest(), -299.9F);
    EXPECT_FLOAT_EQ(picture.Highest(), -299.9F);
}

}  // namespace
