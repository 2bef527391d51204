// The history questions through a private bus: the server started by the bus on a configuration whose
// history folder holds images written by the SAVE loop's own writer, in a zone with daylight saving.
#include "BusFixture.h"
#include "CHistoryRegionReader.h"
#include "FillAndCopyHistory.h"
#include "HistoryTestSupport.h"
#include "PlantTypes.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace {

// Two planes of three lines; without segments a line has 100 + 10 points, less 2 for a multiple of 4.
constexpr std::int32_t kWidth = 108;
// Checks the history questions end to end through a bus. SetUp writes four images with the
// server's image writer into a history folder, starts the server on a configuration of two planes
// of three lines that points at that folder, and obtains the broker's history interface. The tests
// ask FindHistory with times split into 32-bit halves, read FillHistoryData's answer back from the
// shared history region, and let two clients on separate connections fill and copy at once.
// kHeight is the line count the configuration gives each plane.
constexpr std::int32_t kHeight = 3;
// 324 cells; each stored file holds one byte per cell after its header.
constexpr std::int32_t kCells = kWidth * kHeight;

// One image to store: a plane number from 1 as in file names, a local time in 2024, and limits in
// tenths.
struct StoredImage {
    int nPlaneNumber;
    int nMonth, nDay, nHour, nMinute, nSecond;
    std::int32_t nLowest, nHighest;  // tenths of a degree
};

// Plane 1 is tank 0 plane 0. The change to summer time is on 31 March 2024 at 02:00.
const StoredImage kImageA{1, 3, 30, 10, 0, 0, -125, 873};
// Plane 2 is passed over by searches of plane 1 and is the image the second client asks for.
const StoredImage kOtherPlane{2, 3, 30, 11, 0, 0, -500, 1500};
// After the change to summer time, so reaching it from kImageA crosses the skipped hour; its
// limits are 20.5 and 123.4 degrees.
const StoredImage kImageB{1, 3, 31, 12, 0, 0, 205, 1234};
const StoredImage kImageC{1, 4, 1, 9, 30, 15, 0, 500};

// Local 2024 time of an image in file-time ticks, the form the broker answers in.
FILETIME64 TimeOf(const StoredImage& image)
{
    return LocalTime(2024, image.nMonth, image.nDay, image.nHour, image.nMinute, image.nSecond);
}

// The broker takes and answers times as two 32-bit halves; these split a file time for calls and
// comparisons.
std::int32_t High(FILETIME64 ft) { return static_cast<std::int32_t>(FileTimeHigh(ft)); }
std::int32_t Low(FILETIME64 ft) { return static_cast<std::int32_t>(FileTimeLow(ft)); }

// Byte i % 256 in cell i: every byte value, 0 and 1 and 255 among them.
std::uint8_t CellByte(std::int32_t i) { return static_cast<std::uint8_t>(i % 256); }

class AServerWithAHistoryFolder : public ::testing::Test {
protected:
    // Images are written before the bus starts the server; a failed ASSERT here ends SetUp and the
    // test body does not run.
    void SetUp() override
    {
        // Trailing slash: WriteImageFile puts month folders directly under this root, as the size
        // checks below show.
        const std::string root = m_dir.Path() + "/history/";
        for (const StoredImage& stored : {kImageA, kOtherPlane, kImageB, kImageC}) {
            CHistoryData data;
            data.ftTime = TimeOf(stored);
            data.nPlaneNumber = stored.nPlaneNumber;
            data.nWidth = kWidth;
            data.nHeight = kHeight;
            data.nCapacity = kCells;
            data.nLowest = stored.nLowest;
            data.nHighest = stored.nHighest;
            // Each image owns its cells and all get the same pattern, so only times, planes and
            // limits tell them apart.
            data.pCells = std::make_unique<std::uint8_t[]>(kCells);
            for (std::int32_t i = 0; i < kCells; ++i)
                data.pCells[static_cast<std::size_t>(i)] = CellByte(i);
            ASSERT_TRUE(WriteImageFile(data, root));
        }
        // Each file is a header plus one byte per cell, named by plane, day, time and the limits
        // in tenths.
        ASSERT_EQ(ReadWholeFile(root + "2024_03/Plane01_d31___hms12_00_00__t205_1234.prlimg").size(),
                  kImageHeaderSize + kCells);
        ASSERT_EQ(ReadWholeFile(root + "2024_04/Plane01_d01___hms09_30_15__t0_500.prlimg").size(),
                  kImageHeaderSize + kCells);

        // An empty address never connects: nothing is acquired, so nothing is added to the folder.
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        // PostPlay names the folder the images were just written to.
        options.strServerIni = m_dir.Write("PyrolanServer.ini", "CntPlane=2\nPlane0=3\nPlane1=3\nIP=\nPostPlay=" +
                                                                    root + "\n");
        // The server is started by the bus daemon, which has the test's environment and so its TZ.
        m_pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(m_pBus->Started()) << m_pBus->Error();
        std::shared_ptr<IPyrolanBroker> broker;
        // The server log is attached so a failed connection shows what the server reported.
        ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &broker, m_pBus->Connect()), S_OK) << m_pBus->ServerLog();
        ASSERT_EQ(QueryBrokerHistory(broker, &m_pHistory), S_OK);
        std::int32_t nCellsX = 0;
        std::int32_t nCellsY = 0;
        // Tank 0 plane 0 must have the stored width and height, so a mismatch fails here rather
        // than in the cell checks later.
        ASSERT_EQ(broker->GetPlaneInfo(0, 0, nullptr, nullptr, &nCellsX, &nCellsY), S_OK);
        ASSERT_EQ(nCellsX, kWidth);
        ASSERT_EQ(nCellsY, kHeight);
    }

    // Declared first: TZ is set before SetUp starts the bus and holds for every LocalTime call in
    // the tests.
    ScopedTimeZone m_zone{"Europe/Berlin"};
    TempDir m_dir;
    std::unique_ptr<BusFixture> m_pBus;
    std::shared_ptr<IPyrolanBrokerHistory> m_pHistory;
};

TEST_F(AServerWithAHistoryFolder, FindsTheNearestImageOfThePlaneInEitherDirection)
{
    // One question: a file time, a direction as 0 or 1, limits in degrees, the expected result,
    // and the image it should find or null when none.
    struct Case {
        const char* szName;
        FILETIME64 ftNeed;
        std::int32_t bAfter;
        float fMinLimit, fMaxLimit;
        HRESULT expected;
        const StoredImage* pFound;
    };
    // 300 above -300 encloses no reading, so no image is passed over.
    constexpr float kNone[2] = {300.0f, -300.0f};
    const FILETIME64 second = kFileTimeTicksPerSecond;
    // In the limits case, -20 to 100 strictly encloses kImageA's -12.5 to 87.3, which is passed
    // over, while kImageB's 123.4 is above 100 and is found.
    const std::vector<Case> cases = {
        {"after a time before the first", LocalTime(2024, 3, 30, 9, 0, 0), 1, kNone[0], kNone[1], S_OK, &kImageA},
        {"after its own time", TimeOf(kImageA), 1, kNone[0], kNone[1], S_OK, &kImageA},
        {"after it, past the other plane's image and the change to summer time", TimeOf(kImageA) + second, 1,
         kNone[0], kNone[1], S_OK, &kImageB},
        {"after, into the next month folder", TimeOf(kImageB) + second, 1, kNone[0], kNone[1], S_OK, &kImageC},
        {"before, back into the previous month folder", LocalTime(2024, 4, 1, 9, 0, 0), 0, kNone[0], kNone[1],
         S_OK, &kImageB},
        {"before a time past the newest", LocalTime(2024, 4, 20, 0, 0, 0), 0, kNone[0], kNone[1], S_OK, &kImageC},
        {"after, passing over an image within the limits", LocalTime(2024, 3, 30, 9, 0, 0), 1, -20.0f, 100.0f, S_OK,
         &kImageB},
        {"after the newest", TimeOf(kImageC) + second, 1, kNone[0], kNone[1], S_FALSE, nullptr},
        {"before the oldest", TimeOf(kImageA) - second, 0, kNone[0], kNone[1], S_FALSE, nullptr},
    };
    for (const Case& c : cases) {
        // Filled with values no answer has, so a found answer must overwrite each of them.
        std::int32_t ftHasH = 77;
        std::int32_t ftHasL = 77;
        float fMinHas = 7.5f;
        float fMaxHas = 7.5f;
        EXPECT_EQ(m_pHistory->FindHistory(0, 0, High(c.ftNeed), Low(c.ftNeed), c.bAfter, c.fMinLimit, c.fMaxLimit,
                                          &ftHasH, &ftHasL, &fMinHas, &fMaxHas),
                  c.expected)
            << c.szName << "\n" << m_pBus->ServerLog();
        // S_FALSE cases check only the result; their outputs are not read.
        if (c.pFound == nullptr)
            continue;
        const FILETIME64 expected = TimeOf(*c.pFound);
        EXPECT_EQ(ftHasH, High(expected)) << c.szName;
        EXPECT_EQ(ftHasL, Low(expected)) << c.szName;
        // Degrees are tenths over ten: kImageB's 205 and 1234 give 20.5 and 123.4.
        EXPECT_FLOAT_EQ(fMinHas, static_cast<float>(c.pFound->nLowest) / 10.0f) << c.szName;
        EXPECT_FLOAT_EQ(fMaxHas, static_cast<float>(c.pFound->nHighest) / 10.0f) << c.szName;
    }
}

TEST_F(AServerWithAHistoryFolder, FillsTheHistoryRegionWithTheFirstImageAtOrAfterTheTime)
{
    std::string strName;
    std::int32_t nSize = 0;
    // The region's name and size come from the server, and the reader opens that region.
    ASSERT_EQ(m_pHistory->GetSharedName4History(&strName, &nSize), S_OK);
    CHistoryRegionReader reader;
    ASSERT_EQ(reader.Open(strName, nSize), eRegionStatus_Ok) << reader.ErrorString();

    // Half past one in winter time on the day of the change; the image is at noon in summer time.
    const FILETIME64 ftNeed = LocalTime(2024, 3, 31, 1, 30, 0);
    std::int32_t ftHasH = 0;
    std::int32_t ftHasL = 0;
    // Plane 1 has no image from 01:30 until kImageB at noon; kOtherPlane is plane 2 and earlier
    // anyway.
    ASSERT_EQ(m_pHistory->FillHistoryData(0, 0, High(ftNeed), Low(ftNeed), &ftHasH, &ftHasL), S_OK)
        << m_pBus->ServerLog();
    EXPECT_EQ(ftHasH, High(TimeOf(kImageB)));
    EXPECT_EQ(ftHasL, Low(TimeOf(kImageB)));

    HistoryRegionInfo info;
    std::vector<float> vTemperatures;
    ASSERT_EQ(reader.CopyImage(info, vTemperatures), eRegionStatus_Ok);
    EXPECT_EQ(info.nTankIndex, 0);
    EXPECT_EQ(info.nPlaneIndex, 0);
    EXPECT_EQ(info.Time(), TimeOf(kImageB));
    // Lowest and highest are compared exactly, computed as tenths times 0.1.
    const float fLowest = static_cast<float>(kImageB.nLowest * 0.1);
    const float fHighest = static_cast<float>(kImageB.nHighest * 0.1);
    EXPECT_EQ(info.fMinTemperature, fLowest);
    EXPECT_EQ(info.fMaxTemperature, fHighest);
    EXPECT_EQ(info.nTermogrammCount4DX, kWidth);
    EXPECT_EQ(info.nTermogrammCount4DY, kHeight);
    EXPECT_EQ(info.nCellCount, kCells);
    ASSERT_EQ(vTemperatures.size(), static_cast<std::size_t>(kCells));
    // Bytes 1 to 255 map linearly onto lowest to highest in 254 steps and byte 0 marks an invalid
    // cell; for kImageB, byte 128 gives 20.5 + 127 × 102.9 / 254 = 71.95.
    const float fStep = (fHighest - fLowest) / 254.0f;
    for (std::int32_t i = 0; i < kCells; ++i) {
        const std::uint8_t b = CellByte(i);
        const float t = vTemperatures[static_cast<std::size_t>(i)];
        if (b == 0)
            EXPECT_EQ(t, kInvalidTemperature) << i;
        else if (b == 1)
            EXPECT_EQ(t, fLowest) << i;
        else if (b == 255)
            EXPECT_FLOAT_EQ(t, fHighest) << i;
        else
            EXPECT_NEAR(t, fLowest + static_cast<float>(b - 1) * fStep, 1e-3f) << i << " byte " << int{b};
    }

    // Nothing at or after a time past the newest image; the region keeps the image it holds.
    const FILETIME64 ftLate = TimeOf(kImageC) + kFileTimeTicksPerSecond;
    EXPECT_EQ(m_pHistory->FillHistoryData(0, 0, High(ftLate), Low(ftLate), &ftHasH, &ftHasL), S_FALSE);
    // Reading only the header shows the region still holds kImageB from the earlier call.
    ASSERT_EQ(reader.ReadHeader(info), eRegionStatus_Ok);
    EXPECT_EQ(info.Time(), TimeOf(kImageB));
}

// Cells of a copy that are not the decoded bytes of the stored image.
int WrongCells(const std::vector<float>& vTemperatures, const StoredImage& image)
{
    const float fLowest = static_cast<float>(image.nLowest * 0.1);
    const float fHighest = static_cast<float>(image.nHighest * 0.1);
    const float fStep = (fHighest - fLowest) / 254.0f;
    int nWrong = 0;
    for (std::int32_t i = 0; i < kCells; ++i) {
        const std::uint8_t b = CellByte(i);
        // One formula for every byte but 0: byte 1 gives the lowest and byte 255 the highest,
        // within the 1e-3 tolerance.
        const float expected = b == 0 ? kInvalidTemperature : fLowest + static_cast<float>(b - 1) * fStep;
        nWrong += std::fabs(vTemperatures[static_cast<std::size_t>(i)] - expected) <= 1e-3f ? 0 : 1;
    }
    return nWrong;
}

TEST_F(AServerWithAHistoryFolder, GivesTwoClientsFillingAtOnceEachTheImageItAskedFor)
{
    std::string strName;
    std::int32_t nSize = 0;
    ASSERT_EQ(m_pHistory->GetSharedName4History(&strName, &nSize), S_OK);
    // A second broker on its own connection, so each client has its own broker and history
    // interface.
    std::shared_ptr<IPyrolanBroker> otherBroker;
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &otherBroker, m_pBus->Connect()), S_OK);
    std::shared_ptr<IPyrolanBrokerHistory> otherHistory;
    ASSERT_EQ(QueryBrokerHistory(otherBroker, &otherHistory), S_OK);

    // Result counts for one client, written only by that client's thread and read after the join.
    struct Client {
        IPyrolanBrokerHistory* pHistory;
        const StoredImage* pImage;
        std::int32_t nPlane;
        std::atomic<int> nAgreed{0};
        std::atomic<int> nNothing{0};
        std::atomic<int> nWrong{0};
        std::atomic<int> nFailed{0};
    };
    // Client 0 asks for plane index 0 at kImageA's time and client 1 for plane index 1 at
    // kOtherPlane's time, so each copy's plane and time show whose request it served.
    Client clients[2];
    clients[0].pHistory = m_pHistory.get();
    clients[0].pImage = &kImageA;
    clients[0].nPlane = 0;
    clients[1].pHistory = otherHistory.get();
    clients[1].pImage = &kOtherPlane;
    clients[1].nPlane = 1;
    std::vector<std::thread> threads;
    for (Client& client : clients) {
        // Capturing by reference holds because every thread is joined below, before clients and
        // strName go out of scope.
        threads.emplace_back([&client, &strName, nSize] {
            // Each thread opens its own reader on the same shared region.
            CHistoryRegionReader reader;
            if (reader.Open(strName, nSize) != eRegionStatus_Ok) {
                ++client.nFailed;
                return;
            }
            const FILETIME64 ftNeed = TimeOf(*client.pImage);
            std::vector<float> vBuffer(static_cast<std::size_t>(kCells));
            // 40 rounds per client, so fills by the two clients can overlap.
            for (int round = 0; round < 40; ++round) {
                HistoryRegionInfo info;
                const HRESULT hr = FillAndCopyHistory(*client.pHistory, reader, 0, client.nPlane, High(ftNeed),
                                                      Low(ftNeed), vBuffer.data(), vBuffer.size(), &info);
                // S_FALSE is counted but not failed; only the message below reports it.
                if (hr == S_FALSE) {
                    ++client.nNothing;
                } else if (hr != S_OK) {
                    ++client.nFailed;
                } else if (info.nTankIndex != 0 || info.nPlaneIndex != client.nPlane || info.Time() != ftNeed ||
                           info.nCellCount != kCells || WrongCells(vBuffer, *client.pImage) != 0) {
                    // A copy is wrong if its header or any cell is not the image this client asked
                    // for, such as the other client's image.
                    ++client.nWrong;
                } else {
                    ++client.nAgreed;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Each client needs at least one right copy, and none may be wrong or failed.
    for (const Client& client : clients) {
        EXPECT_EQ(client.nWrong.load(), 0) << "plane " << client.nPlane;
        EXPECT_EQ(client.nFailed.load(), 0) << "plane " << client.nPlane << "\n" << m_pBus->ServerLog();
        EXPECT_GT(client.nAgreed.load(), 0) << "plane " << client.nPlane << ", nothing " << client.nNothing.load();
    }
}

} // namespace
