// Snapshots into the page's messages: layout, frames, freshness and alarms, each made again only when
// what it shows changed.
#include "CWebPlantHub.h"

#include "CFreshnessMonitor.h"
#include "CFreshnessPainter.h"
#include "CViewerPalette.h"
#include "CViewerSettings.h"
#include "CWebPlaneFrame.h"
#include "TimeSource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

// FILETIME ticks of 100 ns divided by 10,000 give milliseconds. Subtracting the epoch offset in
// milliseconds turns them into Unix milliseconds, as the page's "now" and "since" carry them.
qint64 UnixMs(FILETIME64 ft)
{
    return static_cast<qint64>(ft / 10'000) - kFileTimeEpochOffsetSeconds * 1000;
}

// NoServer, and any value the switch does not list, falls through to "noserver".
const char* StatusName(ePlantStatus eStatus)
{
    switch (eStatus) {
    case ePlantStatus::Live: return "live";
    case ePlantStatus::NotConnected: return "notconnected";
    case ePlantStatus::Stale: return "stale";
    case ePlantStatus::NoTraceYet: return "notraceyet";
    case ePlantStatus::NoServer: break;
    }
    return "noserver";
}

// Unknown, and any unlisted value, gives "unknown".
const char* FreshnessName(ViewerFreshness freshness)
{
    switch (freshness) {
    case ViewerFreshness::Live: return "live";
    case ViewerFreshness::Stale: return "stale";
    case ViewerFreshness::NoInstrument: return "noinstrument";
    case ViewerFreshness::NoServer: return "noserver";
    case ViewerFreshness::Waiting: return "waiting";
    case ViewerFreshness::Unknown: break;
    }
    return "unknown";
}

// Always a text message holding compact JSON.
std::shared_ptr<const WebMessage> TextMessage(const QJsonObject& object)
{
    return std::make_shared<const WebMessage>(WebMessage{false, QJsonDocument(object).toJson(QJsonDocument::Compact)});
}

// Only the low 24 bits are kept, as six hex digits, so the top byte is dropped: 0xFF336699 gives
// "#336699".
QString Colour(QRgb rgb) { return QString::asprintf("#%06x", rgb & 0xFFFFFFU); }

} // namespace

// The first group of members is read and written only inside Update, on the follower's thread. The
// three messages and the slots' pFrame are also read by Welcome, so they change only under the
// hub's mutex.
struct CWebPlantHub::State {
    struct Slot {
        PlantPlane layout;  // the plane as the layout message gave it (no image)
        CWebPlaneFrame maker;
        // The image the frame shows, the server it came from, and the frame.
        std::shared_ptr<const std::vector<float>> pCells;
        // The server whose snapshot gave pCells. MakeStatus compares it with the current server to
        // mark a frame as old data.
        std::uint64_t nServer = 0;
        std::shared_ptr<const WebMessage> pFrame;
        bool bStale = false;
        // Set by JudgeAges. A value of -1 means the age is not known. Both are reset when the
        // server changes.
        int nAgeSeconds = -1;
        // The wall-clock time of the plane's last data, worked out from its age. Zero until an age
        // is known, and again after the frame is dropped.
        FILETIME64 ftLastData = 0;
    };

    // Touched by Update only.
    std::array<Slot, kPlantSlots> aSlots;
    CFreshnessMonitor monitor;
    bool bServerSeen = false;
    std::uint64_t nServer = 0;
    // The snapshot tick of the last judgement. It only counts once bAgesJudged is set.
    std::uint32_t dwLastAges = 0;
    bool bAgesJudged = false;
    // The layout and status messages as compact JSON without the parts that do not mark a change.
    // Comparing these decides whether a message is sent.
    QByteArray layoutKey;
    QByteArray statusKey;
    // Compared by pointer, not by content. A new vector with the same alarms is caught later by
    // comparing bytes.
    std::shared_ptr<const std::vector<CActiveAlarm>> pAlarmsSeen;
    bool bAlarmsMade = false;

    // The latest of each message, and the slots' frames: written under the hub's mutex.
    std::shared_ptr<const WebMessage> pPlant;
    std::shared_ptr<const WebMessage> pStatus;
    std::shared_ptr<const WebMessage> pAlarms;

    bool UpdateLayout(const PlantSnapshot& snapshot);
    void JudgeAges(const PlantSnapshot& snapshot);
    std::shared_ptr<const WebMessage> MakeStatus(const PlantSnapshot& snapshot, QByteArray& key);
    std::shared_ptr<const WebMessage> MakeAlarms(const PlantSnapshot& snapshot) const;
    WebMessages Frames() const;
};

// A server's layout replaces the one shown; while there is none, the last one stays with its frames.
bool CWebPlantHub::State::UpdateLayout(const PlantSnapshot& snapshot)
{
    // A snapshot with no present plane changes nothing, so the last layout and its frames stay.
    bool bAny = false;
    for (const PlantPlane& plane : snapshot.aSlots)
        bAny = bAny || plane.bPresent;
    if (!bAny)
        return false;
    QJsonArray planes;
    for (std::size_t k = 0; k < snapshot.aSlots.size(); ++k) {
        const PlantPlane& plane = snapshot.aSlots[k];
        if (!plane.bPresent)
            continue;
        planes.append(QJsonObject{{"tank", plane.nTank}, {"plane", plane.nPlane}, {"slot", static_cast<int>(k)},
            {"lines", plane.nLines}, {"dxMeters", plane.nDXmeter}, {"dyMeters", plane.nDYmeter},
            {"cellsX", plane.nCellsX}, {"cellsY", plane.nCellsY},
            {"threshold", CWebPlaneFrame::JsonNumber(ViewerSettings().AlarmThreshold(plane.nPlane))}});
    }
    QJsonObject plant{{"type", "plant"}, {"tanks", snapshot.nTanks}, {"planes", planes}};
    // The key is taken before the server, palette and colours are added. The same layout from
    // another server therefore gives no new plant message and keeps its frames.
    QByteArray key = QJsonDocument(plant).toJson(QJsonDocument::Compact);
    if (key == layoutKey)
        return false;
    layoutKey = std::move(key);

    // Every slot is renewed, absent ones included, so slot.layout.bPresent always follows the
    // latest layout.
    for (std::size_t k = 0; k < aSlots.size(); ++k) {
        Slot& slot = aSlots[k];
        const PlantPlane& plane = snapshot.aSlots[k];
        // A frame of another shape, or of a plane the plant no longer has, is not this plane's.
        if (!plane.bPresent || plane.nTank != slot.layout.nTank || plane.nPlane != slot.layout.nPlane ||
            plane.nCellsX != slot.layout.nCellsX || plane.nCellsY != slot.layout.nCellsY ||
            plane.nDXmeter != slot.layout.nDXmeter || plane.nDYmeter != slot.layout.nDYmeter) {
            slot.pFrame.reset();
            slot.pCells.reset();
            slot.ftLastData = 0;
        }
        slot.layout = plane;
        // Only the shape is kept. The image pointer is tracked separately in pCells.
        slot.layout.pCells.reset();
    }

    // Built once for the whole process, from one default CViewerPalette.
    static const QJsonArray palette = [] {
        const CViewerPalette colours;
        QJsonArray entries;
        for (int i = 0; i < CViewerPalette::kSize; ++i)
            entries.append(Colour(colours[i]));
        return entries;
    }();
    plant.insert("server", static_cast<qint64>(snapshot.nServer));
    plant.insert("palette", palette);
    plant.insert("invalid", Colour(CViewerPalette::kInvalid));
    plant.insert("alarmColour", Colour(CViewerPalette::kAlarm));
    pPlant = TextMessage(plant);
    return true;
}

// The control judges the planes' ages once a second, with the server answering.
void CWebPlantHub::State::JudgeAges(const PlantSnapshot& snapshot)
{
    // Without a server nothing is judged, and the slots keep their last staleness and age.
    if (snapshot.eStatus == ePlantStatus::NoServer)
        return;
    // Unsigned subtraction survives the tick wrapping: last 0xFFFFFFF0 and now 5 give 21 ms, so no
    // new judgement is made yet.
    if (bAgesJudged && snapshot.dwTick - dwLastAges < CFreshnessMonitor::kAgePeriodMs)
        return;
    bAgesJudged = true;
    dwLastAges = snapshot.dwTick;
    const FILETIME64 ftNow = TimeSource().SystemFileTime();
    for (std::size_t k = 0; k < aSlots.size(); ++k) {
        const PlantPlane& plane = snapshot.aSlots[k];
        if (!plane.bPresent)
            continue;
        Slot& slot = aSlots[k];
        slot.bStale = monitor.JudgePlane(static_cast<int>(k), plane.dAgeSeconds, snapshot.dSecondsSinceTrace);
        // An age of 2.7 s gives 2. A negative age, meaning unknown, gives -1 and leaves ftLastData
        // as it was.
        slot.nAgeSeconds = plane.dAgeSeconds >= 0.0 ? static_cast<int>(plane.dAgeSeconds) : -1;
        if (plane.dAgeSeconds >= 0.0)
            slot.ftLastData =
                ftNow - static_cast<FILETIME64>(plane.dAgeSeconds * static_cast<double>(kFileTimeTicksPerSecond));
    }
}

// key: the message without the times that move by themselves, so that it changes only with what the page
// shows.
std::shared_ptr<const WebMessage> CWebPlantHub::State::MakeStatus(const PlantSnapshot& snapshot, QByteArray& key)
{
    const FILETIME64 ftNow = TimeSource().SystemFileTime();
    QJsonArray planes;
    QJsonArray keyPlanes;
    for (std::size_t k = 0; k < aSlots.size(); ++k) {
        const Slot& slot = aSlots[k];
        // Only planes in the shown layout get an entry. Absent slots give none.
        if (!slot.layout.bPresent)
            continue;
        const PlantPlane& plane = snapshot.aSlots[k];
        CFreshnessPainter::ShownPlane shown;
        shown.bStale = slot.bStale;
        shown.nAgeSeconds = slot.nAgeSeconds;
        // Old data means a frame is held, but it came from an earlier server or the current
        // snapshot has no image for the plane.
        shown.bOldData = slot.pFrame && (slot.nServer != snapshot.nServer || !plane.pCells);
        // The plane counts as waiting when its data is old, when it has no image now, or when its
        // age is unknown.
        shown.bWaiting = shown.bOldData || !plane.pCells || plane.dAgeSeconds < 0.0;
        CFreshnessMonitor::Check check;
        // Only NoServer is passed on as the server being unavailable. Any other state counts as
        // the server answering.
        check.hrServer = snapshot.eStatus == ePlantStatus::NoServer ? RPC_S_SERVER_UNAVAILABLE : S_OK;
        check.bStatusSide = true;
        check.bConnected = snapshot.eStatus != ePlantStatus::NotConnected;
        check.bShownStale = shown.bStale;
        check.bShownWaiting = shown.bWaiting;
        const ViewerFreshness freshness = monitor.Evaluate(check);
        const QStringList vBand = CFreshnessPainter::BandLines(freshness, shown, slot.ftLastData, ftNow);
        const QJsonObject entry{{"slot", static_cast<int>(k)}, {"freshness", FreshnessName(freshness)},
            {"greyed", CFreshnessPainter::PictureGreyed(freshness, shown)}, {"band", QJsonArray::fromStringList(vBand)}};
        keyPlanes.append(entry);
        // ageSeconds goes into the sent message but not into keyPlanes. A growing age alone
        // therefore does not count as a change of status.
        QJsonObject withAge = entry;
        withAge.insert("ageSeconds", slot.nAgeSeconds);
        planes.append(withAge);
    }
    key = QJsonDocument(QJsonObject{{"state", StatusName(snapshot.eStatus)}, {"planes", keyPlanes}})
              .toJson(QJsonDocument::Compact);
    // "now" is also left out of the key, so it is sent only when something else changed.
    return TextMessage(QJsonObject{{"type", "status"}, {"state", StatusName(snapshot.eStatus)},
        {"now", UnixMs(ftNow)}, {"planes", planes}});
}

std::shared_ptr<const WebMessage> CWebPlantHub::State::MakeAlarms(const PlantSnapshot& snapshot) const
{
    QJsonArray active;
    // With no alarm list, "known" is false and "active" empty. This lets the page tell "none
    // known" from "none active".
    if (snapshot.pAlarms) {
        for (const CActiveAlarm& alarm : *snapshot.pAlarms) {
            active.append(QJsonObject{{"id", static_cast<qint64>(alarm.nAlarmId)}, {"tank", alarm.nTank},
                {"plane", alarm.nPlane}, {"type", QString::fromUtf8(AlarmTypeName(alarm.type))},
                {"since", UnixMs(alarm.ftSince)}, {"lowest", CWebPlaneFrame::JsonNumber(alarm.fLowest)},
                {"xMetres", CWebPlaneFrame::JsonNumber(alarm.fXMetres)},
                {"yMetres", CWebPlaneFrame::JsonNumber(alarm.fYMetres)},
                {"areaM2", CWebPlaneFrame::JsonNumber(alarm.fAreaM2)},
                {"threshold", CWebPlaneFrame::JsonNumber(alarm.fThreshold)},
                {"cells", QJsonArray{alarm.cells.nLeft, alarm.cells.nTop, alarm.cells.nRight, alarm.cells.nBottom}},
                {"acknowledged", alarm.bAcknowledged}, {"ackUser", QString::fromStdString(alarm.strAckUser)},
                {"ackComment", QString::fromStdString(alarm.strAckComment)}});
        }
    }
    return TextMessage(QJsonObject{{"type", "alarms"}, {"known", snapshot.pAlarms != nullptr}, {"active", active}});
}

WebMessages CWebPlantHub::State::Frames() const
{
    // Frames are listed in slot order, and only for slots holding one.
    WebMessages vFrames;
    for (const Slot& slot : aSlots)
        if (slot.pFrame)
            vFrames.push_back(slot.pFrame);
    return vFrames;
}

CWebPlantHub::CWebPlantHub(BroadcastFunction fnBroadcast)
    : m_fnBroadcast(std::move(fnBroadcast)), m_pState(std::make_unique<State>())
{
}

CWebPlantHub::~CWebPlantHub() = default;

void CWebPlantHub::Update(std::shared_ptr<const PlantSnapshot> pSnapshot)
{
    if (!pSnapshot)
        return;
    const PlantSnapshot& snapshot = *pSnapshot;
    State& s = *m_pState;

    // Judgements and learnt renewals belong to one server.
    if (!s.bServerSeen || snapshot.nServer != s.nServer) {
        s.bServerSeen = true;
        s.nServer = snapshot.nServer;
        s.monitor.Reset();
        s.bAgesJudged = false;
        for (State::Slot& slot : s.aSlots) {
            slot.bStale = false;
            slot.nAgeSeconds = -1;
        }
    }
    bool bLayout = false;
    {
        // It drops frames and renews the layout message that Welcome reads.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Locked because UpdateLayout can drop slots' frames and replace pPlant, both of which
        // Welcome reads.
        bLayout = s.UpdateLayout(snapshot);
    }
    s.JudgeAges(snapshot);

    WebMessages vFrames;
    for (std::size_t k = 0; k < s.aSlots.size(); ++k) {
        State::Slot& slot = s.aSlots[k];
        const PlantPlane& plane = snapshot.aSlots[k];
        // A new image is noticed by pointer: a snapshot sharing the vector already shown makes no
        // frame. Planes absent now, or absent from the layout shown, are skipped.
        if (!slot.layout.bPresent || !plane.bPresent || !plane.pCells || plane.pCells == slot.pCells)
            continue;
        slot.pCells = plane.pCells;
        slot.nServer = snapshot.nServer;
        // The frame is made without the lock. Only storing the pointer happens under it.
        auto pFrame = std::make_shared<const WebMessage>(WebMessage{true, slot.maker.Make(plane, static_cast<int>(k))});
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.pFrame = std::move(pFrame);
        // After a layout change every held frame is sent together below, after the layout, so it
        // is not also added here.
        if (!bLayout)
            vFrames.push_back(slot.pFrame);
    }

    QByteArray statusKey;
    auto pStatus = s.MakeStatus(snapshot, statusKey);
    // Status goes out after a layout change, or when its key differs from the last one.
    const bool bStatus = bLayout || statusKey != s.statusKey;
    s.statusKey = std::move(statusKey);

    std::shared_ptr<const WebMessage> pAlarms;
    // Alarms are rebuilt the first time and whenever the list pointer changes. A message with the
    // same bytes as the last one sent is dropped.
    if (!s.bAlarmsMade || snapshot.pAlarms != s.pAlarmsSeen) {
        s.pAlarmsSeen = snapshot.pAlarms;
        pAlarms = s.MakeAlarms(snapshot);
        if (s.bAlarmsMade && s.pAlarms && pAlarms->data == s.pAlarms->data)
            pAlarms.reset();
        s.bAlarmsMade = true;
    }

    WebMessages vChanged;
    // Held up to and through the broadcast.
    std::lock_guard<std::mutex> lock(m_mutex);
    s.pStatus = std::move(pStatus);
    // The order is layout, status, alarms and then frames, so the page knows the planes before
    // their images.
    if (bLayout) {
        // The page starts the plant afresh: it gets the frames still held after the layout.
        vChanged.push_back(s.pPlant);
        vChanged.push_back(s.pStatus);
        // This replaces the frames gathered above with every frame held, including slots whose
        // image did not change.
        vFrames = s.Frames();
    } else if (bStatus) {
        vChanged.push_back(s.pStatus);
    }
    if (pAlarms) {
        s.pAlarms = std::move(pAlarms);
        vChanged.push_back(s.pAlarms);
    }
    vChanged.insert(vChanged.end(), vFrames.begin(), vFrames.end());
    // Under the mutex: a page welcomed meanwhile gets either the state before these messages or after.
    if (!vChanged.empty() && m_fnBroadcast)
        m_fnBroadcast(std::move(vChanged));
}

WebMessages CWebPlantHub::Welcome() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const State& s = *m_pState;
    WebMessages vMessages;
    // Messages not made yet are skipped. Before the first Update the list is empty.
    for (const auto& pMessage : {s.pPlant, s.pStatus, s.pAlarms})
        if (pMessage)
            vMessages.push_back(pMessage);
    const WebMessages vFrames = s.Frames();
    vMessages.insert(vMessages.end(), vFrames.begin(), vFrames.end());
    return vMessages;
}
