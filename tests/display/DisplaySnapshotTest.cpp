// PyrolanDisplay end to end on a private bus: the server started by the bus, fed by the instrument
// simulator, and the program's snapshot, its failure text and its time-out.
#include "BusFixture.h"
#include "CInstrumentSimulator.h"
#include "TempDir.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// The demo plant without the segment of line 2 of plane 0: that line never has values, so the server
// answers -300.0 as the plane's lowest temperature.
SimPlant PlantWithADeadLine()
{
    SimPlant plant = SimPlant::Demo();
    auto& vSegments = plant.vChannels[0].vSegments;
    vSegments.erase(vSegments.begin() + 1);
    return plant;
}

// The simulator's demo plant behind a server configuration, a bus that starts the server, and the
// display's environment: offscreen, the project's fonts, the viewer settings given.
class ADisplayProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_simulator.Start());
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("FONTCONFIG_FILE", PYROLAN_FONTCONFIG_FILE, 1);
        // Every wall colder than 30 °C is in alarm, so the pictures carry cold-spot labels at once.
        ::setenv("PYROLAN_VIEWER_INI", m_dir.Write("viewer.ini", "Alarm4Other=30\nAlarm4Top=30\n").c_str(), 1);
    }

    std::unique_ptr<BusFixture> StartBus(bool bRegister, std::uint16_t wPort)
    {
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni =
            m_dir.Write("PyrolanServer.ini", m_simulator.Plant().ConfigText("127.0.0.1", wPort, ""));
        options.bRegister = bRegister;
        // The server's 10-s polls every second.
        options.strTimeScale = "10";
        return std::make_unique<BusFixture>(options);
    }

    TempDir m_dir;
    CInstrumentSimulator m_simulator{PlantWithADeadLine()};
};

bool IsOrange(QRgb rgb) { return qRed(rgb) == 255 && qGreen(rgb) == 128 && qBlue(rgb) == 0; }
bool IsColoured(QRgb rgb) { return QColor(rgb).hsvSaturation() > 150 && !IsOrange(rgb); }

// The plane's picture in one control: the leftmost run of columns that hold coloured cells (the colour
// scale is the next one), and the longest run of rows across it that are mostly cells, coloured or black
// where a line has no values (a control's black edge is a run of one). The panel's orange value boxes
// below it stay outside.
QRect PictureRect(const QImage& image, const QRect& control)
{
    int nLeft = -1, nRight = -1;
    for (int x = control.left(); x <= control.right() && (nRight < 0 || nRight == x - 1); ++x) {
        int nColoured = 0;
        for (int y = control.top(); y <= control.bottom(); ++y)
            nColoured += IsColoured(image.pixel(x, y)) ? 1 : 0;
        if (nColoured > 20) {
            nLeft = nLeft < 0 ? x : nLeft;
            nRight = x;
        }
    }
    int nTop = -1, nBottom = -1;
    int nRunTop = -1;
    for (int y = control.top(); nLeft >= 0 && y <= control.bottom(); ++y) {
        int nCells = 0;
        for (int x = nLeft; x <= nRight; ++x)
            nCells += IsColoured(image.pixel(x, y)) || image.pixel(x, y) == qRgb(0, 0, 0) ? 1 : 0;
        if (2 * nCells <= nRight - nLeft + 1) {
            nRunTop = -1;
            continue;
        }
        nRunTop = nRunTop < 0 ? y : nRunTop;
        if (nTop < 0 || y - nRunTop > nBottom - nTop) {
            nTop = nRunTop;
            nBottom = y;
        }
    }
    return nTop < 0 ? QRect() : QRect(QPoint(nLeft, nTop), QPoint(nRight, nBottom));
}

} // namespace

TEST_F(ADisplayProgram, WritesASnapshotOfEveryPlaneInColourWithColdSpotLabelsAlsoWithALineWithoutValues)
{
    m_simulator.SetTraceIntervalMs(200);
    const auto pBus = StartBus(true, m_simulator.Port());
    ASSERT_TRUE(pBus->Started()) << pBus->Error();
    const std::string strPng = m_dir.File("display.png");
    const pid_t pid = pBus->Spawn(PYROLAN_DISPLAY_PATH, {"--snapshot", strPng, "--size", "1800x720", "--timeout", "60"});
    ASSERT_EQ(BusFixture::WaitForExit(pid, 90000), 0) << pBus->ServerLog();

    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(strPng))) << strPng;
    EXPECT_EQ(image.size(), QSize(1800, 720));
    // Each of the two rows of six controls shows a coloured picture with orange cold-spot labels in it.
    for (int nRow = 0; nRow < 2; ++nRow)
        for (int nColumn = 0; nColumn < 6; ++nColumn) {
            SCOPED_TRACE(testing::Message() << "row " << nRow << ", column " << nColumn);
            const QRect picture = PictureRect(image, QRect(nColumn * 300 + 5, nRow * 360 + 5, 290, 350));
            ASSERT_GT(picture.width(), 50);
            ASSERT_GT(picture.height(), 100);
            int nColoured = 0;
            int nOrange = 0;
            for (int y = picture.top(); y <= picture.bottom(); ++y)
                for (int x = picture.left(); x <= picture.right(); ++x) {
                    nColoured += IsColoured(image.pixel(x, y)) ? 1 : 0;
                    nOrange += IsOrange(image.pixel(x, y)) ? 1 : 0;
                }
            EXPECT_GT(nColoured, 4000);
            EXPECT_GT(nOrange, 30);
        }
}

TEST_F(ADisplayProgram, EndsWithTheControlsFailureTextWhenTheBrokerCannotBeCreated)
{
    // No server registered: the control's text of the failed creation, and no snapshot.
    const auto pBus = StartBus(false, m_simulator.Port());
    ASSERT_TRUE(pBus->Started()) << pBus->Error();
    const pid_t pid = pBus->Spawn(PYROLAN_DISPLAY_PATH, {"--tank", "0", "--plane", "0", "--snapshot",
                                                        m_dir.File("never.png"), "--timeout", "30"});
    EXPECT_EQ(BusFixture::WaitForExit(pid, 60000), 1);
    EXPECT_NE(pBus->ServerLog().find("PyrolanDisplay: tank 0, plane 0: ERROR on CoCreateInstance("), std::string::npos)
        << pBus->ServerLog();
    EXPECT_FALSE(std::ifstream(m_dir.File("never.png")).good());
}
