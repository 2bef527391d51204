// The hub fed with hand-made snapshots: frames with the control's labels, only what changed, the
// freshness bands and a new page's welcome.
#include "CColdAreaSearch.h"
#include "CViewerSettings.h"
#include "CWebPlantHub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each plane is kW by kH cells, stored row by row with cell (x, y) at index y * kW + x, so one
// plane holds 200 floats and its frame carries 800 bytes of temperatures.
constexpr int kW = 20;
constexpr int kH = 10;

// One binary message split into its JSON header and the temperatures that follow it.
struct Frame {
    QJsonObject header;
    std::vector<float> vCells;
};

// Reads a frame as a page does: header length, JSON, padding to 4 bytes, then the temperatures.
Frame ParseFrame(const WebMessage& message)
{
    Frame frame;
    EXPECT_TRUE(message.bBinary);
    const QByteArray& data = message.data;
    std::uint32_t nJson = 0;
    if (data.size() < 4)
        return frame;
    // The length is copied straight into a uint32, so it is read in the machine's own byte order;
    // with fewer than 4 bytes the frame stays empty and the checks that follow fail on it.
    std::memcpy(&nJson, data.constData(), 4);
    // The JSON is padded up to a multiple of 4 so the floats start aligned: nJson = 13 gives (13 +
    // 3) & ~3 = 16 and nStart = 20, while nJson = 16 also gives nStart = 20.
    const qsizetype nStart = 4 + ((static_cast<qsizetype>(nJson) + 3) & ~qsizetype{3});
    EXPECT_LE(nStart, data.size());
    EXPECT_EQ((data.size() - nStart) % 4, 0);
    // Every byte between the end of the JSON and nStart must be zero; nJson = 13 leaves three such
    // bytes.
    for (qsizetype i = 4 + nJson; i < nStart; ++i)
        EXPECT_EQ(data[i], '\0');
    frame.header = QJsonDocument::fromJson(data.mid(4, nJson)).object();
    // Whatever follows the padding is read as floats: 820 bytes with nStart = 20 give 200 cells.
    frame.vCells.resize(static_cast<std::size_t>((data.size() - nStart) / 4));
    if (!frame.vCells.empty())
        std::memcpy(frame.vCells.data(), data.constData() + nStart, frame.vCells.size() * 4);
    return frame;
}

// A text message is expected to parse as one JSON object; a binary one fails the expectation, and
// its data is still parsed.
QJsonObject Text(const WebMessage& message)
{
    EXPECT_FALSE(message.bBinary);
    return QJsonDocument::fromJson(message.data).object();
}

std::shared_ptr<const std::vector<float>> Cells(float fValue)
{
    // Every cell is fValue except the first row, which rises 0.1 per column, so column 19 holds
    // fValue + 1.9; that is the highest value the cold test expects for Cells(5.0).
    auto pCells = std::make_shared<std::vector<float>>(kW * kH, fValue);
    // A slope, so that the plane has a range.
    for (int x = 0; x < kW; ++x)
        (*pCells)[static_cast<std::size_t>(x)] = fValue + static_cast<float>(x) * 0.1F;
    return pCells;
}

// A cold region in the upper right: a flipped picture would put it low.
std::shared_ptr<const std::vector<float>> ColdCells()
{
    // Cells returns a pointer to const, so the values are copied into a vector of its own before
    // they are changed.
    auto pCells = std::make_shared<std::vector<float>>(*Cells(5.0F));
    // Rows 6 to 8 and columns 12 to 15: twelve cells at -3.5, well below the rest of the plane.
    for (int y = 6; y <= 8; ++y)
        for (int x = 12; x <= 15; ++x)
            (*pCells)[static_cast<std::size_t>(y * kW + x)] = -3.5F;
    (*pCells)[static_cast<std::size_t>(0)] = -299.9F;  // no measurement: neither lowest nor cold
    return pCells;
}

// The hub's broadcast callback appends each batch it sends to vBroadcasts, and Take collects those
// batches, so every check sees only what the updates since the last Take produced.
class APlantHub : public ::testing::Test {
protected:
    CWebPlantHub hub{[this](WebMessages vMessages) {
        // This lock and the one in Take share a mutex, so a batch is never added while Take is
        // emptying the list.
        std::lock_guard<std::mutex> lock(mutex);
        vBroadcasts.push_back(std::move(vMessages));
    }};
    std::mutex mutex;
    std::vector<WebMessages> vBroadcasts;

    // A live snapshot from server nServer with one tank and planes in slots 0 and 5, each 20 by 10
    // cells with nDXmeter 40 and nDYmeter 10 (the numbers the cold test passes to the search); no
    // cells are set, and each test attaches its own.
    static std::shared_ptr<PlantSnapshot> Snapshot(std::uint64_t nServer = 1)
    {
        auto p = std::make_shared<PlantSnapshot>();
        p->eStatus = ePlantStatus::Live;
        p->nServer = nServer;
        p->dSecondsSinceTrace = 1.0;
        p->nTanks = 1;
        p->nPlanes = 2;
        for (int k : {0, 5}) {
            PlantPlane& plane = p->aSlots[static_cast<std::size_t>(k)];
            plane.bPresent = true;
            plane.nPlane = k;
            plane.nLines = 4;
            plane.nDXmeter = 40;
            plane.nDYmeter = 10;
            plane.nCellsX = kW;
            plane.nCellsY = kH;
            plane.nCounter = 2;
            plane.dAgeSeconds = 1.0;
        }
        return p;
    }
    WebMessages Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The batches are joined in the order they arrived, and the list is then cleared.
        WebMessages vAll;
        for (const WebMessages& v : vBroadcasts)
            vAll.insert(vAll.end(), v.begin(), v.end());
        vBroadcasts.clear();
        return vAll;
    }
    // Only binary messages are kept, parsed in the order they were sent.
    static std::vector<Frame> Frames(const WebMessages& v)
    {
        std::vector<Frame> vFrames;
        for (const auto& p : v)
            if (p->bBinary)
                vFrames.push_back(ParseFrame(*p));
        return vFrames;
    }
    // Text messages whose "type" equals szType, in order; binary messages are never parsed as JSON
    // here.
    static std::vector<QJsonObject> Texts(const WebMessages& v, const char* szType)
    {
        std::vector<QJsonObject> vTexts;
        for (const auto& p : v)
            if (!p->bBinary && Text(*p)["type"] == QLatin1String(szType))
                vTexts.push_back(Text(*p));
        return vTexts;
    }
    // An empty object comes back when no entry of "planes" has that slot, so a missing plane shows
    // up as failed field checks, not as a crash.
    static QJsonObject PlaneStatus(const QJsonObject& status, int nSlot)
    {
        for (const auto& value : status["planes"].toArray())
            if (value.toObject()["slot"].toInt() == nSlot)
                return value.toObject();
        return {};
    }
};

TEST_F(APlantHub, LabelsAColdRegionBelowItsThresholdWithTheControlsTextsInItsCells)
{
    auto pSnapshot = Snapshot();
    pSnapshot->aSlots[0].pCells = ColdCells();
    pSnapshot->aSlots[5].pCells = Cells(-20.0F);
    hub.Update(pSnapshot);

    // One frame is expected for each plane given cells, slot 0 first.
    const std::vector<Frame> vFrames = Frames(Take());
    ASSERT_EQ(vFrames.size(), 2U);
    const Frame& cold = vFrames[0];
    EXPECT_EQ(cold.header["slot"].toInt(), 0);
    EXPECT_EQ(cold.vCells, *pSnapshot->aSlots[0].pCells);
    EXPECT_EQ(cold.header["cellsX"].toInt(), kW);
    // The lowest is -3.5, not -299.9: the value in cell 0 is left out of the range.
    EXPECT_EQ(cold.header["lowest"].toDouble(), -3.5);
    EXPECT_FLOAT_EQ(static_cast<float>(cold.header["highest"].toDouble()), 5.0F + 1.9F);
    // The region counts as cold only if the configured threshold lies above -3.5, so the test
    // stops here if the settings ever say otherwise.
    ASSERT_GT(ViewerSettings().AlarmThreshold(0), -3.5F);
    EXPECT_EQ(cold.header["threshold"].toDouble(), static_cast<double>(ViewerSettings().AlarmThreshold(0)));

    // The expected labels come from running the same search on a new copy of the cells, with the
    // settings' threshold and expand fraction and the plane's 40 and 10.
    CColdAreaSearch search;
    const auto& vAreas = search.Find(ColdCells()->data(), kW, kH, ViewerSettings().AlarmThreshold(0), 40, 10,
        ViewerSettings().m_fExpandFraction);
    ASSERT_EQ(vAreas.size(), 1U);
    const QJsonArray spots = cold.header["spots"].toArray();
    ASSERT_EQ(spots.size(), 1);
    const QJsonObject spot = spots[0].toObject();
    EXPECT_EQ(spot["temperature"].toString(), QStringLiteral("-3.5°C"));
    // The hub's texts must match the search's numbers, written with the same Russian labels.
    EXPECT_EQ(spot["centre"].toString(),
        QString::asprintf("Центр: %lldм x %lldм", static_cast<long long>(vAreas[0].nCentreX),
            static_cast<long long>(vAreas[0].nCentreY)));
    EXPECT_EQ(spot["area"].toString(),
        QString::asprintf("Площадь: ~%lld кв.м", static_cast<long long>(vAreas[0].nAreaM2)));
    EXPECT_TRUE(spot["alarm"].toBool());
    EXPECT_EQ(spot["x0"].toInt(), vAreas[0].nX0);
    EXPECT_EQ(spot["x1"].toInt(), vAreas[0].nX1);
    EXPECT_EQ(spot["y0"].toInt(), vAreas[0].nY0);
    EXPECT_EQ(spot["y1"].toInt(), vAreas[0].nY1);
    // The box has to cover rows 6 to 8 as they are stored, so a frame whose rows came out in
    // reverse order would fail here.
    EXPECT_LE(spot["y0"].toInt(), 6);
    EXPECT_GE(spot["y1"].toInt(), 8);

    // The top plane's threshold is far lower: its -20 °C is no cold spot there.
    ASSERT_LT(ViewerSettings().AlarmThreshold(5), -20.0F);
    EXPECT_TRUE(vFrames[1].header["spots"].toArray().isEmpty());
}

TEST_F(APlantHub, SendsAFrameOnlyForANewImageAndStatusOrAlarmsOnlyWhenTheyChange)
{
    auto pSnapshot = Snapshot();
    pSnapshot->aSlots[0].pCells = Cells(1.0F);
    pSnapshot->aSlots[5].pCells = Cells(2.0F);
    pSnapshot->pAlarms = std::make_shared<std::vector<CActiveAlarm>>();
    hub.Update(pSnapshot);
    EXPECT_EQ(Frames(Take()).size(), 2U);

    // The same images, alarms as before in a new list, the planes a little older.
    auto pSame = std::make_shared<PlantSnapshot>(*pSnapshot);
    // An empty alarm list in a new vector counts as unchanged, and a changed age alone sends
    // nothing: no frame, no status, no alarms.
    pSame->pAlarms = std::make_shared<std::vector<CActiveAlarm>>();
    pSame->aSlots[0].dAgeSeconds = 1.5;
    hub.Update(pSame);
    EXPECT_TRUE(Take().empty());

    // A new copy of one plane, even with the same values, is a new image.
    auto pNew = std::make_shared<PlantSnapshot>(*pSame);
    // Cells builds a new vector, so slot 5 gets a frame although its values equal the old ones,
    // while slot 0, given the same vector, gets none.
    pNew->aSlots[5].pCells = Cells(2.0F);
    CActiveAlarm alarm;
    alarm.nAlarmId = 7;
    alarm.nPlane = 5;
    alarm.fLowest = -31.5F;
    pNew->pAlarms = std::make_shared<std::vector<CActiveAlarm>>(1, alarm);
    hub.Update(pNew);
    const WebMessages vMessages = Take();
    const std::vector<Frame> vFrames = Frames(vMessages);
    ASSERT_EQ(vFrames.size(), 1U);
    EXPECT_EQ(vFrames[0].header["slot"].toInt(), 5);
    // Nothing in the status changed, so no status message goes with the new frame and alarms.
    EXPECT_TRUE(Texts(vMessages, "status").empty());
    const std::vector<QJsonObject> vAlarms = Texts(vMessages, "alarms");
    ASSERT_EQ(vAlarms.size(), 1U);
    EXPECT_EQ(vAlarms[0]["active"].toArray().at(0).toObject()["id"].toInt(), 7);
}

TEST_F(APlantHub, GreysTheLastFramesOfALostServerUntilTheNextOneSendsItsOwn)
{
    auto pSnapshot = Snapshot(1);
    pSnapshot->aSlots[0].pCells = Cells(1.0F);
    pSnapshot->aSlots[5].pCells = Cells(-40.0F);
    hub.Update(pSnapshot);
    // at(0) throws when no status was sent, and gtest reports that as a failure of this test.
    QJsonObject live = Texts(Take(), "status").at(0);
    EXPECT_EQ(live["state"].toString(), QStringLiteral("live"));
    EXPECT_EQ(PlaneStatus(live, 0)["freshness"].toString(), QStringLiteral("live"));
    EXPECT_FALSE(PlaneStatus(live, 0)["greyed"].toBool());
    EXPECT_TRUE(PlaneStatus(live, 0)["band"].toArray().isEmpty());

    // A default-constructed snapshot: the server is lost and there is no layout to send.
    hub.Update(std::make_shared<PlantSnapshot>());  // no server: no layout, no planes
    const WebMessages vLost = Take();
    EXPECT_TRUE(Frames(vLost).empty());
    EXPECT_TRUE(Texts(vLost, "plant").empty());
    const QJsonObject lost = Texts(vLost, "status").at(0);
    EXPECT_EQ(lost["state"].toString(), QStringLiteral("noserver"));
    for (int nSlot : {0, 5}) {
        const QJsonObject plane = PlaneStatus(lost, nSlot);
        EXPECT_EQ(plane["freshness"].toString(), QStringLiteral("noserver"));
        EXPECT_TRUE(plane["greyed"].toBool());
        ASSERT_EQ(plane["band"].toArray().size(), 2);
        EXPECT_EQ(plane["band"][0].toString(), QStringLiteral("НЕТ СВЯЗИ С СЕРВЕРОМ"));
        EXPECT_TRUE(plane["band"][1].toString().startsWith(QStringLiteral("последние данные: ")));
        // The hub already had frames, so the line names when the last data came rather than saying
        // there was none.
        EXPECT_NE(plane["band"][1].toString(), QStringLiteral("последние данные: нет"));
    }
    // Welcome still hands out both old frames, so a page that opens now sees the greyed picture.
    EXPECT_EQ(Frames(hub.Welcome()).size(), 2U);

    // A new server with the same layout, no image yet: the old picture stays greyed and waits.
    auto pNext = Snapshot(2);
    // Ages of -1 and no cells on both planes give the waiting state checked below.
    pNext->aSlots[0].dAgeSeconds = -1.0;
    pNext->aSlots[5].dAgeSeconds = -1.0;
    hub.Update(pNext);
    const QJsonObject waiting = Texts(Take(), "status").at(0);
    EXPECT_EQ(PlaneStatus(waiting, 0)["freshness"].toString(), QStringLiteral("waiting"));
    EXPECT_TRUE(PlaneStatus(waiting, 0)["greyed"].toBool());
    EXPECT_EQ(PlaneStatus(waiting, 0)["band"][0].toString(), QStringLiteral("ОЖИДАНИЕ ДАННЫХ"));

    // Server 2's first image reaches only slot 0, so slot 0 goes live and ungreyed while slot 5
    // stays greyed until its own frame comes.
    auto pFirst = Snapshot(2);
    pFirst->aSlots[0].pCells = Cells(3.0F);
    hub.Update(pFirst);
    const WebMessages vFirst = Take();
    ASSERT_EQ(Frames(vFirst).size(), 1U);
    const QJsonObject back = Texts(vFirst, "status").at(0);
    EXPECT_EQ(PlaneStatus(back, 0)["freshness"].toString(), QStringLiteral("live"));
    EXPECT_FALSE(PlaneStatus(back, 0)["greyed"].toBool());
    EXPECT_TRUE(PlaneStatus(back, 5)["greyed"].toBool());
}

TEST(APlantHubsStatus, SaysALostInstrumentAndAStalePlaneAsTheControlDoes)
{
    // Each case gives the plant status, the plane's age and the seconds since the last trace, with
    // the freshness, greyed flag and band lines the status must show.
    struct Case {
        const char* szName;
        ePlantStatus eStatus;
        double dAge;
        double dSinceTrace;
        const char* szFreshness;
        bool bGreyed;
        QStringList vBand;
    };
    // "old but traces come" shows that a 40 s age alone neither greys a Live plane nor adds a
    // band, and with both conditions the instrument line comes before the age line.
    const Case aCases[] = {
        {"live", ePlantStatus::Live, 5.0, 5.0, "live", false, {}},
        {"no instrument", ePlantStatus::NotConnected, 5.0, 5.0, "noinstrument", false, {"НЕТ СВЯЗИ С ПРИБОРОМ"}},
        {"stale", ePlantStatus::Stale, 40.0, 40.0, "stale", true, {"ДАННЫЕ УСТАРЕЛИ: 40 с"}},
        {"old but traces come", ePlantStatus::Live, 40.0, 5.0, "live", false, {}},
        {"no instrument, stale", ePlantStatus::NotConnected, 40.0, 40.0, "noinstrument", true,
            {"НЕТ СВЯЗИ С ПРИБОРОМ", "ДАННЫЕ УСТАРЕЛИ: 40 с"}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        WebMessages vLast;
        // Each case gets a hub of its own, and the callback keeps only the last batch it was sent.
        CWebPlantHub hub([&vLast](WebMessages v) { vLast = std::move(v); });
        auto pSnapshot = std::make_shared<PlantSnapshot>();
        pSnapshot->eStatus = c.eStatus;
        pSnapshot->nServer = 1;
        pSnapshot->dSecondsSinceTrace = c.dSinceTrace;
        pSnapshot->nTanks = 1;
        PlantPlane& plane = pSnapshot->aSlots[0];
        plane.bPresent = true;
        plane.nCellsX = kW;
        plane.nCellsY = kH;
        plane.dAgeSeconds = c.dAge;
        plane.pCells = Cells(1.0F);
        hub.Update(pSnapshot);
        // The batch must hold at least two messages, and its second is read as the status.
        ASSERT_GE(vLast.size(), 2U);
        const QJsonObject status = Text(*vLast[1]);
        ASSERT_EQ(status["type"].toString(), QStringLiteral("status"));
        const QJsonObject entry = status["planes"].toArray().at(0).toObject();
        EXPECT_EQ(entry["freshness"].toString(), QLatin1String(c.szFreshness));
        EXPECT_EQ(entry["greyed"].toBool(), c.bGreyed);
        EXPECT_EQ(entry["band"].toVariant().toStringList(), c.vBand);
        // The age is reported as a whole number of seconds, so 40.0 gives 40 and 5.0 gives 5.
        EXPECT_EQ(entry["ageSeconds"].toInt(), static_cast<int>(c.dAge));
    }
}

TEST_F(APlantHub, WelcomesANewPageWithLayoutStatusAlarmsAndEveryFrameInOrder)
{
    // Before any update there is nothing to welcome a page with.
    EXPECT_TRUE(hub.Welcome().empty());
    auto pSnapshot = Snapshot();
    pSnapshot->aSlots[0].pCells = ColdCells();
    CActiveAlarm alarm;
    alarm.nAlarmId = 3;
    alarm.fLowest = -3.5F;
    alarm.fXMetres = 25.5F;
    alarm.cells = {12, 6, 15, 8};
    pSnapshot->pAlarms = std::make_shared<std::vector<CActiveAlarm>>(1, alarm);
    hub.Update(pSnapshot);
    // The second identical update sends no new frame, and the welcome must still hold one frame,
    // for slot 0, the only plane with cells.
    hub.Update(pSnapshot);

    const WebMessages vWelcome = hub.Welcome();
    ASSERT_EQ(vWelcome.size(), 4U);
    const QJsonObject plant = Text(*vWelcome[0]);
    EXPECT_EQ(plant["type"].toString(), QStringLiteral("plant"));
    // The palette has 256 entries, and the plane list follows slot order, so slot 5 comes second.
    EXPECT_EQ(plant["palette"].toArray().size(), 256);
    EXPECT_EQ(plant["planes"].toArray().size(), 2);
    EXPECT_EQ(plant["planes"][1]["slot"].toInt(), 5);
    EXPECT_EQ(Text(*vWelcome[1])["type"].toString(), QStringLiteral("status"));
    EXPECT_EQ(Text(*vWelcome[2])["type"].toString(), QStringLiteral("alarms"));
    EXPECT_EQ(ParseFrame(*vWelcome[3]).header["slot"].toInt(), 0);
    // The same messages the broadcast carried, not copies.
    const WebMessages vFirst = Take();
    // Welcome hands out the same message object the broadcast carried, compared by address.
    EXPECT_EQ(vFirst.back().get(), vWelcome[3].get());

    // Numbers are written with a point whatever the locale.
    EXPECT_TRUE(vWelcome[2]->data.contains("\"lowest\":-3.5")) << vWelcome[2]->data.constData();
    EXPECT_TRUE(vWelcome[2]->data.contains("\"xMetres\":25.5"));
    EXPECT_TRUE(vWelcome[2]->data.contains("\"cells\":[12,6,15,8]"));
    EXPECT_TRUE(vWelcome[3]->data.contains("\"lowest\":-3.5"));
}

} // namespace
