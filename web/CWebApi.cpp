// History questions on a thread per question, the journal through the server's alarms interface.
#include "CWebApi.h"

#include "AlarmBusValues.h"
#include "CHistoryRegionReader.h"
#include "CHistoryRequest.h"
#include "CHistoryTimeline.h"
#include "CViewerConnection.h"
#include "CViewerSettings.h"
#include "CWebPlaneFrame.h"
#include "IPyrolanBroker.h"
#include "IPyrolanBrokerCallTimeout.h"
#include "OpenServerRegion.h"
#include "PlantTypes.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"
#include "WebQuery.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <thread>

namespace {

constexpr std::uint32_t kMinuteMs = 60'000;
// The journal is read in pages of this many rows, at most this many pages a question.
constexpr std::uint32_t kJournalPageRows = 1000;
constexpr int kJournalMaxPages = 50;
constexpr std::int32_t kJournalCallTimeoutMs = 10'000;
constexpr qint64 kDayMs = 86'400'000LL;

FILETIME64 FileTimeOfMs(qint64 nMs)
{
    return static_cast<FILETIME64>(nMs + kFileTimeEpochOffsetSeconds * 1000) * 10'000;
}

qint64 MsOfFileTime(FILETIME64 ft) { return static_cast<qint64>(ft / 10'000) - kFileTimeEpochOffsetSeconds * 1000; }

WebResponse JsonResponse(int nStatus, const QJsonObject& object)
{
    return WebResponse{nStatus, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

WebResponse ErrorResponse(int nStatus, const QString& strText)
{
    return JsonResponse(nStatus, QJsonObject{{"error", strText}});
}

struct HistoryQuestion {
    QString strOp;
    CHistoryRequest::eKind kind = CHistoryRequest::eKind::Load;
    bool bForward = false;
    std::int32_t nTank = 0;
    std::int32_t nPlane = 0;
    std::optional<qint64> nTimeMs;
    std::optional<CHistoryTimeline::Window> window;
};

struct JournalQuestion {
    qint64 nFromMs = 0;
    qint64 nToMs = 0;
    std::uint32_t nLimit = kDefaultJournalRows;
};

// The query's text split by the page's parsing rules; false when it is malformed or too long.
bool SplitParameters(const QUrlQuery& query, QueryParameters& parameters)
{
    return SplitQuery(query.query(QUrl::FullyEncoded).toStdString(), parameters);
}

// The query's values, each range-checked; an error text for the page when one is not acceptable.
QString ParseHistory(const QUrlQuery& query, HistoryQuestion& question)
{
    QueryParameters parameters;
    HistoryQuery parsed;
    std::string strError;
    if (!SplitParameters(query, parameters))
        return QStringLiteral("the query is malformed or too long");
    if (!ParseHistoryQuery(parameters, parsed, strError))
        return QString::fromStdString(strError);
    question.nTank = parsed.nTank;
    question.nPlane = parsed.nPlane;
    switch (parsed.op) {
    case eHistoryOp::Load:
        question.strOp = QStringLiteral("load");
        question.kind = CHistoryRequest::eKind::Load;
        break;
    case eHistoryOp::Prev:
    case eHistoryOp::Next:
        question.strOp = parsed.op == eHistoryOp::Next ? QStringLiteral("next") : QStringLiteral("prev");
        question.kind = CHistoryRequest::eKind::Step;
        question.bForward = parsed.op == eHistoryOp::Next;
        break;
    case eHistoryOp::PrevAlarm:
    case eHistoryOp::NextAlarm:
        question.strOp = parsed.op == eHistoryOp::NextAlarm ? QStringLiteral("nextAlarm") : QStringLiteral("prevAlarm");
        question.kind = CHistoryRequest::eKind::FindAlarm;
        question.bForward = parsed.op == eHistoryOp::NextAlarm;
        break;
    }
    if (parsed.bTime)
        question.nTimeMs = parsed.nTimeMs;
    if (parsed.bWindow)
        question.window = CHistoryTimeline::Window{FileTimeOfMs(parsed.nFromMs), FileTimeOfMs(parsed.nToMs)};
    return {};
}

QString ParseJournal(const QUrlQuery& query, JournalQuestion& question)
{
    QueryParameters parameters;
    JournalQuery parsed;
    std::string strError;
    if (!SplitParameters(query, parameters))
        return QStringLiteral("the query is malformed or too long");
    if (!ParseJournalQuery(parameters, parsed, strError))
        return QString::fromStdString(strError);
    question.nToMs = parsed.bTo ? parsed.nToMs : MsOfFileTime(TimeSource().SystemFileTime()) + 1;
    question.nFromMs = parsed.bFrom ? parsed.nFromMs : std::max<qint64>(0, question.nToMs - kDayMs);
    if (question.nFromMs >= question.nToMs)
        return QStringLiteral("from must come before to");
    question.nLimit = static_cast<std::uint32_t>(parsed.nLimit);
    return {};
}

QJsonObject JournalRow(const CAlarmRow& row)
{
    return QJsonObject{{"row", static_cast<qint64>(row.nRow)}, {"time", MsOfFileTime(row.ftTime)},
        {"tank", row.nTank}, {"plane", row.nPlane}, {"alarmId", static_cast<qint64>(row.nAlarmId)},
        {"type", QString::fromUtf8(AlarmTypeName(row.type))}, {"event", QString::fromUtf8(AlarmEventName(row.event))},
        {"lowest", CWebPlaneFrame::JsonNumber(row.fLowest)}, {"xMetres", CWebPlaneFrame::JsonNumber(row.fXMetres)},
        {"yMetres", CWebPlaneFrame::JsonNumber(row.fYMetres)}, {"areaM2", CWebPlaneFrame::JsonNumber(row.fAreaM2)},
        {"threshold", CWebPlaneFrame::JsonNumber(row.fThreshold)}, {"user", QString::fromStdString(row.strUser)},
        {"comment", QString::fromStdString(row.strComment)}};
}

} // namespace

struct CWebApi::State {
    struct Client {
        std::deque<std::uint32_t> dqAsked;  // ticks of the history questions of the last minute
        bool bBusy = false;                 // a question runs
    };
    // A question's thread and the flag it sets as its very last step.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> pEnded;
    };
    // The history side opened for one broker: kept while the follower holds that broker.
    struct History {
        std::weak_ptr<IPyrolanBroker> pFor;
        std::shared_ptr<IPyrolanBroker> pBroker;  // with the history's longer waiting time
        std::shared_ptr<IPyrolanBrokerHistory> pHistory;
        std::shared_ptr<CHistoryRegionReader> pRegion;
    };

    QDBusConnection connection;
    BrokerFunction fnBroker;
    std::atomic<bool> bStop{false};
    std::mutex mutex;
    std::map<QString, Client> mapClients;
    std::vector<Worker> vWorkers;
    History history;

    State(const QDBusConnection& c, BrokerFunction fn) : connection(c), fnBroker(std::move(fn)) {}
    // Empty when the client may ask now (the question is counted), else why not.
    static QString Admit(Client& client, std::uint32_t dwNow);
    bool OpenHistory(const std::shared_ptr<IPyrolanBroker>& pBroker, History& opened);
    WebResponse AnswerHistory(const HistoryQuestion& question, const std::shared_ptr<IPyrolanBroker>& pBroker);
    struct JournalRead;
    void Journal(const JournalQuestion& question, WebRespond fnRespond);
    static void AskJournalPage(std::shared_ptr<JournalRead> pRead);
};

QString CWebApi::State::Admit(Client& client, std::uint32_t dwNow)
{
    if (client.bBusy)
        return QStringLiteral("the previous history question still runs");
    if (client.dqAsked.size() >= static_cast<std::size_t>(kHistoryPerMinute))
        return QStringLiteral("too many history questions this minute");
    client.dqAsked.push_back(dwNow);
    return {};
}

// As the control opens it: a reference with the history's waiting time, the HISTORY region mapped.
bool CWebApi::State::OpenHistory(const std::shared_ptr<IPyrolanBroker>& pBroker, History& opened)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (history.pFor.lock() == pBroker && history.pRegion) {
            opened = history;
            return true;
        }
    }
    History fresh;
    fresh.pFor = pBroker;
    fresh.pBroker = pBroker;
    std::shared_ptr<IPyrolanBrokerCallTimeout> pTimeout;
    std::shared_ptr<IPyrolanBroker> pClone;
    if (SUCCEEDED(QueryBrokerCallTimeout(pBroker, &pTimeout)) &&
        SUCCEEDED(pTimeout->CloneWithCallTimeout(CViewerConnection::kHistoryCallTimeoutMs, &pClone)) && pClone)
        fresh.pBroker = pClone;
    if (FAILED(QueryBrokerHistory(fresh.pBroker, &fresh.pHistory)) || !fresh.pHistory)
        return false;
    fresh.pRegion = std::make_shared<CHistoryRegionReader>();
    const ServerRegionOpen region = OpenServerRegion(*fresh.pHistory, *fresh.pRegion);
    if (FAILED(region.hrName) || region.status != eRegionStatus_Ok)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    history = fresh;
    opened = std::move(fresh);
    return true;
}

WebResponse CWebApi::State::AnswerHistory(const HistoryQuestion& question, const std::shared_ptr<IPyrolanBroker>& pBroker)
{
    History opened;
    if (!OpenHistory(pBroker, opened))
        return ErrorResponse(503, QStringLiteral("the server's history cannot be reached"));

    PlantPlane plane;
    plane.nTank = question.nTank;
    plane.nPlane = question.nPlane;
    const HRESULT hrInfo = opened.pBroker->GetPlaneInfo(question.nTank, question.nPlane, &plane.nDXmeter,
        &plane.nDYmeter, &plane.nCellsX, &plane.nCellsY);
    if (hrInfo == E_INVALIDARG)
        return ErrorResponse(400, QStringLiteral("the plant has no such plane"));
    if (FAILED(hrInfo))
        return ErrorResponse(503, QStringLiteral("the server does not answer"));

    const FILETIME64 ftNow = TimeSource().SystemFileTime();
    CHistoryRequest::Query query;
    query.kind = question.kind;
    query.nTank = question.nTank;
    query.nPlane = question.nPlane;
    query.ftTime = question.nTimeMs ? FileTimeOfMs(*question.nTimeMs) : ftNow;
    query.bCentre = true;
    query.bForward = question.bForward;
    query.fAlarmLower = ViewerSettings().AlarmThreshold(question.nPlane);
    query.window = question.window.value_or(CHistoryTimeline::Enter(ftNow));
    query.pHistory = opened.pHistory;
    query.pRegion = opened.pRegion;
    query.nBufferCells = opened.pRegion->MappedSize() / sizeof(float);
    const CHistoryRequest::Result result = CHistoryRequest::Run(query, bStop);

    QJsonArray intervals;
    for (const CAlarmInterval& interval : result.vIntervals)
        intervals.append(QJsonArray{MsOfFileTime(interval.ftFrom), MsOfFileTime(interval.ftTo)});
    const QJsonObject answer{{"op", question.strOp}, {"found", result.bSearchFound}, {"image", result.bImage},
        {"time", MsOfFileTime(result.ftShown)},
        {"timeText", QString::fromStdString(CHistoryTimeline::FullTimeText(result.ftShown))},
        {"from", MsOfFileTime(result.window.ftFrom)}, {"to", MsOfFileTime(result.window.ftTo)},
        {"intervals", intervals}};
    if (result.bImage) {
        plane.nCellsX = result.info.nTermogrammCount4DX;
        plane.nCellsY = result.info.nTermogrammCount4DY;
        plane.pCells = std::make_shared<const std::vector<float>>(result.vCells);
    }
    CWebPlaneFrame maker;
    return WebResponse{200, "application/octet-stream",
        maker.Make(plane, GlobalPlaneIndex(question.nTank, question.nPlane), QJsonObject{{"history", answer}})};
}

// The server answers a window's oldest rows first, at most the number asked; the page wants the newest.
// The window is read forward in pages, from the time of the last row read, keeping the newest rows.
struct CWebApi::State::JournalRead {
    QDBusConnection connection;
    JournalQuestion question;
    WebRespond fnRespond;
    std::deque<CAlarmRow> dqNewest;  // oldest first, at most question.nLimit
    FILETIME64 ftLast = 0;           // time and row of the last row taken
    std::int64_t nLastRow = -1;
    int nPages = 0;
};

void CWebApi::State::Journal(const JournalQuestion& question, WebRespond fnRespond)
{
    auto pRead = std::make_shared<JournalRead>(JournalRead{connection, question, std::move(fnRespond), {},
        FileTimeOfMs(question.nFromMs), -1, 0});
    AskJournalPage(std::move(pRead));
}

void CWebApi::State::AskJournalPage(std::shared_ptr<JournalRead> pRead)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kBrokerBusName),
        QString::fromLatin1(kAlarmsObjectPath), QString::fromLatin1(kAlarmsInterface), QStringLiteral("GetJournal"));
    // A page never starts a server.
    message.setAutoStartService(false);
    message << static_cast<qint64>(pRead->ftLast) << static_cast<qint64>(FileTimeOfMs(pRead->question.nToMs)) << -1
            << -1 << static_cast<uint>(kJournalPageRows);
    // The answer needs nothing of the API: it may come after the API has gone.
    const auto answer = [pRead](const QDBusPendingCall& call) {
        const QDBusPendingReply<AlarmRowList> reply = call;
        if (reply.isError()) {
            pRead->fnRespond(
                ErrorResponse(503, QStringLiteral("the server keeps no journal now: %1").arg(reply.error().name())));
            return;
        }
        const AlarmRowList vRows = reply.value();
        bool bNew = false;
        for (const CAlarmRow& row : vRows) {
            // A page starts at the time the last one ended: rows of that time already taken come again.
            if (row.ftTime < pRead->ftLast || (row.ftTime == pRead->ftLast && row.nRow <= pRead->nLastRow))
                continue;
            bNew = true;
            pRead->ftLast = row.ftTime;
            pRead->nLastRow = row.nRow;
            pRead->dqNewest.push_back(row);
            if (pRead->dqNewest.size() > pRead->question.nLimit)
                pRead->dqNewest.pop_front();
        }
        ++pRead->nPages;
        const bool bFull = vRows.size() >= static_cast<qsizetype>(kJournalPageRows);
        if (bFull && bNew && pRead->nPages < kJournalMaxPages) {
            AskJournalPage(pRead);
            return;
        }
        QJsonArray rows;
        for (auto it = pRead->dqNewest.crbegin(); it != pRead->dqNewest.crend(); ++it)
            rows.append(JournalRow(*it));
        // Rows beyond the pages read (or a page of one time alone) were not looked at.
        pRead->fnRespond(JsonResponse(200, QJsonObject{{"rows", rows}, {"complete", !bFull}}));
    };
    const QDBusPendingCall call = pRead->connection.asyncCall(message, kJournalCallTimeoutMs);
    // A call that could not be sent has failed already, and no watcher would say so.
    if (call.isFinished()) {
        answer(call);
        return;
    }
    auto* pWatcher = new QDBusPendingCallWatcher(call);
    QObject::connect(pWatcher, &QDBusPendingCallWatcher::finished, pWatcher, [pWatcher, answer] {
        pWatcher->deleteLater();
        answer(*pWatcher);
    });
}

CWebApi::CWebApi(const QDBusConnection& connection, BrokerFunction fnBroker)
    : m_pState(std::make_unique<State>(connection, std::move(fnBroker)))
{
    RegisterAlarmBusTypes();
}

CWebApi::~CWebApi()
{
    State& s = *m_pState;
    s.bStop.store(true);
    std::vector<State::Worker> vWorkers;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        vWorkers.swap(s.vWorkers);
    }
    // Each ends within one broker call's waiting time.
    for (State::Worker& worker : vWorkers)
        worker.thread.join();
}

void CWebApi::Get(const QString& strPath, const QUrlQuery& query, const QString& strClient, WebRespond fnRespond)
{
    State& s = *m_pState;
    if (strPath == QLatin1String("journal")) {
        JournalQuestion question;
        const QString strError = ParseJournal(query, question);
        if (!strError.isEmpty())
            fnRespond(ErrorResponse(400, strError));
        else
            s.Journal(question, std::move(fnRespond));
        return;
    }
    if (strPath != QLatin1String("history")) {
        fnRespond(ErrorResponse(404, QStringLiteral("no such call")));
        return;
    }
    HistoryQuestion question;
    const QString strError = ParseHistory(query, question);
    if (!strError.isEmpty()) {
        fnRespond(ErrorResponse(400, strError));
        return;
    }

    std::vector<State::Worker> vEnded;
    std::optional<WebResponse> refusal;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const std::uint32_t dwNow = TimeSource().TickCount();
        // Clients that asked nothing for a minute are forgotten.
        for (auto it = s.mapClients.begin(); it != s.mapClients.end();) {
            State::Client& other = it->second;
            while (!other.dqAsked.empty() && dwNow - other.dqAsked.front() >= kMinuteMs)
                other.dqAsked.pop_front();
            it = !other.bBusy && other.dqAsked.empty() ? s.mapClients.erase(it) : std::next(it);
        }
        const auto ended = std::stable_partition(s.vWorkers.begin(), s.vWorkers.end(),
            [](const State::Worker& worker) { return !worker.pEnded->load(); });
        std::move(ended, s.vWorkers.end(), std::back_inserter(vEnded));
        s.vWorkers.erase(ended, s.vWorkers.end());

        State::Client& client = s.mapClients[strClient];
        // Every client's question has a thread: their number is bounded whatever the number of clients.
        const QString strRefusal = s.vWorkers.size() >= static_cast<std::size_t>(kHistoryAtOnce)
                                       ? QStringLiteral("too many history questions at once")
                                       : s.Admit(client, dwNow);
        std::shared_ptr<IPyrolanBroker> pBroker = strRefusal.isEmpty() && s.fnBroker ? s.fnBroker() : nullptr;
        if (!strRefusal.isEmpty()) {
            refusal = ErrorResponse(429, strRefusal);
        } else if (!pBroker) {
            refusal = ErrorResponse(503, QStringLiteral("no server"));
        } else {
            client.bBusy = true;
            auto pEnded = std::make_shared<std::atomic<bool>>(false);
            std::thread thread([&s, &client, question, pBroker = std::move(pBroker), fnRespond, pEnded]() mutable {
                WebResponse response = s.AnswerHistory(question, pBroker);
                // The broker goes on this thread: letting go of it may talk to the bus.
                pBroker.reset();
                {
                    // Free before the answer leaves, so that the page's next question is not refused.
                    std::lock_guard<std::mutex> lockClient(s.mutex);
                    client.bBusy = false;
                }
                fnRespond(std::move(response));
                pEnded->store(true);
            });
            s.vWorkers.push_back(State::Worker{std::move(thread), std::move(pEnded)});
        }
    }
    if (refusal)
        fnRespond(std::move(*refusal));
    // Past their last step: these joins do not wait.
    for (State::Worker& worker : vEnded)
        worker.thread.join();
}
