// The alarm journal on real database files: what it keeps, what it answers, and how it waits out faults.
#include "CAlarmJournal.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// kHour and kDay are counted in FILETIME ticks.
constexpr FILETIME64 kHour = 3600ULL * kFileTimeTicksPerSecond;
constexpr FILETIME64 kDay = 24 * kHour;
// 2025-01-01 00:00 UTC.
const FILETIME64 kT0 = FileTimeFromUnixNanoseconds(1'735'689'600'000'000'000LL);
// kForever is the largest time value, the open upper bound for queries.
constexpr FILETIME64 kForever = std::numeric_limits<FILETIME64>::max();

// fLowest comes from the id, for example id 41 gives -61.5, so rows of different ids differ. The
// threshold is -10. Fields not set here keep CAlarmRow's defaults.
CAlarmRow Row(std::int64_t nAlarmId, eAlarmEvent event, FILETIME64 ftTime, int nTank = 0, int nPlane = 0)
{
    CAlarmRow row;
    row.ftTime = ftTime;
    row.nTank = nTank;
    row.nPlane = nPlane;
    row.nAlarmId = nAlarmId;
    row.event = event;
    row.fLowest = -20.5F - static_cast<float>(nAlarmId);
    row.fThreshold = -10.0F;
    return row;
}

std::vector<std::int64_t> AlarmIds(const std::vector<CAlarmRow>& vRows)
{
    std::vector<std::int64_t> ids;
    for (const auto& row : vRows)
        ids.push_back(row.nAlarmId);
    return ids;
}

// Tank and plane -1 select every row, as the query cases below show. 100000 is far above any row
// count in these tests.
std::vector<CAlarmRow> AllRows(CAlarmJournal& journal)
{
    std::vector<CAlarmRow> rows;
    EXPECT_TRUE(journal.Query(0, kForever, -1, -1, 100'000, rows));
    return rows;
}

// Counting matching messages lets a test check that something was logged exactly once and not on
// every failure.
std::size_t MessagesContaining(const LogCapture& log, std::string_view text)
{
    const auto messages = log.Messages();
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
        [&](const std::string& message) { return message.find(text) != std::string::npos; }));
}

// A plain SQLite connection of the test's own, as another program would hold one.
class Database {
public:
    // sqlite3_open creates the file if it is absent. The handle is owned by this object, so
    // copying is deleted.
    explicit Database(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &m_pDb), SQLITE_OK); }
    ~Database() { sqlite3_close(m_pDb); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Exec is true only on SQLITE_OK, and error texts are dropped.
    bool Exec(const std::string& sql) { return sqlite3_exec(m_pDb, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The first column of each row, as text.
    std::vector<std::string> Column(const std::string& sql)
    {
        std::vector<std::string> values;
        sqlite3_stmt* pStmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_pDb, sql.c_str(), -1, &pStmt, nullptr), SQLITE_OK) << sqlite3_errmsg(m_pDb);
        // Stepping stops at the first result other than SQLITE_ROW, whether that is the end of the
        // rows or an error.
        while (sqlite3_step(pStmt) == SQLITE_ROW)
            values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0)));
        sqlite3_finalize(pStmt);
        return values;
    }

private:
    sqlite3* m_pDb = nullptr;
};

class AnAlarmJournal : public ::testing::Test {
protected:
    std::string Path() const { return m_dir.File(CAlarmJournal::kFileName); }

    // Writes the rows through a journal of its own, closed again at the end; answers them with their row ids.
    std::vector<CAlarmRow> Write(std::vector<CAlarmRow> vRows)
    {
        // The journal is destroyed on return, closing the file, so a later journal reads what
        // reached the disk. Append fills each row's nRow, which is why the rows are taken by value
        // and handed back.
        CAlarmJournal journal(Path(), 3650);
        EXPECT_TRUE(journal.Open());
        EXPECT_TRUE(journal.Append(vRows));
        return vRows;
    }

    // A fault comes between two appends and goes before a third: the rows of the first two wait, one
    // log line says so, and all are written in order with the third, with one line saying how many.
    void ExpectRowsWaitThroughFault(bool bOpenBeforeFault, const std::function<void()>& startFault,
        const std::function<void()>& endFault)
    {
        LogCapture log;
        CAlarmJournal journal(Path(), 3650);
        // Opening before the fault covers a journal whose file is already open when the fault
        // comes. Otherwise Open itself fails under the fault, and Append must still keep the rows.
        if (bOpenBeforeFault) {
            std::vector<CAlarmRow> before{Row(1, eAlarmEvent::Raised, kT0)};
            ASSERT_TRUE(journal.Open());
            ASSERT_TRUE(journal.Append(before));
        }
        startFault();
        if (!bOpenBeforeFault) {
            EXPECT_FALSE(journal.Open());
        }
        std::vector<CAlarmRow> first{Row(2, eAlarmEvent::Raised, kT0 + kHour), Row(3, eAlarmEvent::Raised, kT0 + kHour)};
        std::vector<CAlarmRow> second{Row(2, eAlarmEvent::Cleared, kT0 + 2 * kHour)};
        EXPECT_FALSE(journal.Append(first));
        EXPECT_FALSE(journal.Append(second));
        EXPECT_FALSE(journal.Flush());
        // Two appends under the fault leave 2 + 1 = 3 rows waiting, and Flush cannot write them
        // either. Three failures still give one log line.
        EXPECT_EQ(journal.WaitingRows(), 3U);
        EXPECT_EQ(MessagesContaining(log, "cannot be written"), 1U);
        endFault();

        std::vector<CAlarmRow> third{Row(3, eAlarmEvent::Cleared, kT0 + 3 * kHour)};
        EXPECT_TRUE(journal.Append(third));
        EXPECT_EQ(journal.WaitingRows(), 0U);
        EXPECT_GT(third[0].nRow, 0);
        EXPECT_EQ(MessagesContaining(log, "cannot be written"), 1U);
        // The third append writes the 3 waiting rows plus its own 1, giving the "4 rows written"
        // message.
        EXPECT_EQ(MessagesContaining(log, "is written again: 4 rows written"), 1U);

        CAlarmJournal reopened(Path(), 3650);
        ASSERT_TRUE(reopened.Open());
        std::vector<CAlarmRow> rows;
        ASSERT_TRUE(reopened.Query(kT0 + kHour, kForever, -1, -1, 100, rows));
        // Row 1 at kT0 is before the from bound, so only the four rows of the fault remain, in the
        // order they were appended.
        EXPECT_EQ(AlarmIds(rows), (std::vector<std::int64_t>{2, 3, 2, 3}));
        EXPECT_EQ(rows.back().nRow, third[0].nRow);
    }

    TempDir m_dir;
};

TEST_F(AnAlarmJournal, KeepsEveryFieldOfEveryKindOfRow)
{
    // 1234567 ticks after kT0 appear in the utc column as .123 seconds.
    CAlarmRow cold = Row(41, eAlarmEvent::Deepened, kT0 + 1234567);
    cold.nTank = 3;
    cold.nPlane = 5;
    cold.fLowest = -31.125F;
    cold.fXMetres = 12.3F;
    cold.fYMetres = 0.7F;
    cold.fAreaM2 = 2.25F;
    cold.fThreshold = -12.5F;
    cold.cells = {17, 3, 42, 9};
    CAlarmRow noData = Row(42, eAlarmEvent::Raised, kT0 + kHour, 3, 0);
    noData.type = eAlarmType::NoData;
    // A no-data row carries NaN, compared below with isnan because NaN never equals itself.
    noData.fLowest = std::numeric_limits<float>::quiet_NaN();
    noData.fThreshold = 0.0F;
    noData.cells = {};
    CAlarmRow ack = Row(41, eAlarmEvent::Acknowledged, kT0 + 2 * kHour, 3, 5);
    // The largest uid, a Cyrillic name, and a comment with quotes and a newline test that values
    // round-trip unchanged.
    ack.nUid = std::numeric_limits<std::uint32_t>::max();
    ack.strUser = "оператор Пётр";
    ack.strComment = "Проверено на месте, °C — ok; \"кавычки\"\n вторая строка";
    const auto written = Write({cold, noData, ack});
    // Row ids are positive and grow in append order.
    EXPECT_GT(written[0].nRow, 0);
    EXPECT_LT(written[0].nRow, written[1].nRow);
    EXPECT_LT(written[1].nRow, written[2].nRow);

    CAlarmJournal journal(Path(), 3650);
    ASSERT_TRUE(journal.Open());
    const auto rows = AllRows(journal);
    ASSERT_EQ(rows.size(), written.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const CAlarmRow& got = rows[i];
        const CAlarmRow& want = written[i];
        EXPECT_EQ(got.nRow, want.nRow);
        EXPECT_EQ(got.ftTime, want.ftTime);
        EXPECT_EQ(got.nTank, want.nTank);
        EXPECT_EQ(got.nPlane, want.nPlane);
        EXPECT_EQ(got.nAlarmId, want.nAlarmId);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.event, want.event);
        if (std::isnan(want.fLowest)) {
            EXPECT_TRUE(std::isnan(got.fLowest));
        } else {
            EXPECT_EQ(got.fLowest, want.fLowest);
        }
        EXPECT_EQ(got.fXMetres, want.fXMetres);
        EXPECT_EQ(got.fYMetres, want.fYMetres);
        EXPECT_EQ(got.fAreaM2, want.fAreaM2);
        EXPECT_EQ(got.fThreshold, want.fThreshold);
        EXPECT_EQ(got.cells, want.cells);
        EXPECT_EQ(got.nUid, want.nUid);
        EXPECT_EQ(got.strUser, want.strUser);
        EXPECT_EQ(got.strComment, want.strComment);
    }

    // What the sqlite3 tool shows of the file.
    Database plain(Path());
    // The utc column holds the time as text to the millisecond. The type and event columns hold
    // words.
    EXPECT_EQ(plain.Column("SELECT utc || ' ' || type || ' ' || event FROM journal ORDER BY row"),
        (std::vector<std::string>{"2025-01-01 00:00:00.123 cold deepened", "2025-01-01 01:00:00.000 nodata raised",
            "2025-01-01 02:00:00.000 cold acknowledged"}));
}

TEST_F(AnAlarmJournal, AnswersRowsOfATimeSpanAndPlaneOldestFirstUpToTheLimit)
{
    // Alarm id 10 * tank + plane + 100 * hour; the last row comes late but is the oldest.
    std::vector<CAlarmRow> rows;
    for (int hour = 0; hour < 3; ++hour)
        for (int tank = 0; tank < 2; ++tank)
            for (int plane = 0; plane < 2; ++plane)
                rows.push_back(Row(100 * hour + 10 * tank + plane, eAlarmEvent::Raised,
                    kT0 + static_cast<FILETIME64>(hour) * kHour, tank, plane));
    // Id 999 is appended last but is an hour older than every other row. It comes first wherever
    // it is included, so results are ordered by time, not by row id.
    rows.push_back(Row(999, eAlarmEvent::Raised, kT0 - kHour, 1, 1));
    Write(rows);

    struct Case {
        FILETIME64 ftFrom;
        FILETIME64 ftTo;
        int nTank;
        int nPlane;
        std::uint32_t nMaxRows;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {kT0 + kHour, kT0 + 2 * kHour, -1, -1, 100, {100, 101, 110, 111}},
        {kT0 + kHour, kT0 + kHour + 1, -1, -1, 100, {100, 101, 110, 111}},
        {kT0 + kHour + 1, kT0 + 2 * kHour, -1, -1, 100, {}},
        {0, kForever, 1, 1, 100, {999, 11, 111, 211}},
        {0, kForever, 0, 1, 2, {1, 101}},
        {0, kForever, 1, -1, 100, {999, 10, 11, 110, 111, 210, 211}},
        {0, kForever, -1, 0, 100, {0, 10, 100, 110, 200, 210}},
        {0, kForever, -1, -1, 3, {999, 0, 1}},
        {kT0, kForever, 1, 1, 0, {}},
    };
    CAlarmJournal journal(Path(), 3650);
    ASSERT_TRUE(journal.Open());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        // got starts with a stray row, which must not survive, so Query replaces the vector's
        // contents rather than adding to it.
        std::vector<CAlarmRow> got{Row(-1, eAlarmEvent::Raised, 0)};
        ASSERT_TRUE(journal.Query(c.ftFrom, c.ftTo, c.nTank, c.nPlane, c.nMaxRows, got));
        EXPECT_EQ(AlarmIds(got), c.expected);
    }
}

TEST_F(AnAlarmJournal, TakesUpTheActiveAlarmsWithTheirLatestStateAfterReopening)
{
    CAlarmRow raised = Row(1, eAlarmEvent::Raised, kT0, 0, 4);
    raised.cells = {1, 1, 2, 2};
    CAlarmRow deepened = Row(1, eAlarmEvent::Deepened, kT0 + kHour, 0, 4);
    deepened.fLowest = -40.0F;
    deepened.fXMetres = 5.5F;
    deepened.fYMetres = 1.5F;
    deepened.fAreaM2 = 3.0F;
    deepened.cells = {1, 0, 3, 2};
    CAlarmRow firstAck = Row(1, eAlarmEvent::Acknowledged, kT0 + 2 * kHour, 0, 4);
    firstAck.nUid = 1000;
    firstAck.strUser = "ivanov";
    CAlarmRow secondAck = Row(1, eAlarmEvent::Acknowledged, kT0 + 3 * kHour, 0, 4);
    secondAck.nUid = 1001;
    secondAck.strUser = "петров";
    secondAck.strComment = "смена";
    CAlarmRow noData = Row(3, eAlarmEvent::Raised, kT0 + kHour, 1, 2);
    noData.type = eAlarmType::NoData;
    noData.fLowest = std::numeric_limits<float>::quiet_NaN();
    // The rows are interleaved, so the active state must follow each alarm's own rows in time.
    // Alarms 2 and 4 are cleared; alarms 1 and 3 stay active.
    Write({raised, Row(2, eAlarmEvent::Raised, kT0, 0, 1), noData, deepened, Row(2, eAlarmEvent::Cleared, kT0 + kHour, 0, 1),
        firstAck, secondAck, Row(4, eAlarmEvent::Raised, kT0 + 4 * kHour), Row(4, eAlarmEvent::Cleared, kT0 + 5 * kHour)});

    CAlarmJournal journal(Path(), 3650);
    // LoadActive is called without Open, and the stray entry must be replaced.
    std::vector<CActiveAlarm> active{CActiveAlarm{}};
    std::int64_t nextId = 0;
    ASSERT_TRUE(journal.LoadActive(active, nextId));
    // The next id is one past the highest id ever written, 4, even though that alarm is cleared.
    EXPECT_EQ(nextId, 5);
    ASSERT_EQ(active.size(), 2U);

    const CActiveAlarm& cold = active[0];
    EXPECT_EQ(cold.nAlarmId, 1);
    EXPECT_EQ(cold.nTank, 0);
    EXPECT_EQ(cold.nPlane, 4);
    EXPECT_EQ(cold.type, eAlarmType::Cold);
    // ftSince comes from the raise. Place, value and cells come from the deepening. The
    // acknowledgement comes from the later of the two acknowledgements.
    EXPECT_EQ(cold.ftSince, kT0);
    EXPECT_EQ(cold.fLowest, -40.0F);
    EXPECT_EQ(cold.fXMetres, 5.5F);
    EXPECT_EQ(cold.fYMetres, 1.5F);
    EXPECT_EQ(cold.fAreaM2, 3.0F);
    EXPECT_EQ(cold.fThreshold, -10.0F);
    EXPECT_EQ(cold.cells, deepened.cells);
    EXPECT_TRUE(cold.bAcknowledged);
    EXPECT_EQ(cold.ftAcknowledged, kT0 + 3 * kHour);
    EXPECT_EQ(cold.nAckUid, 1001U);
    EXPECT_EQ(cold.strAckUser, "петров");
    EXPECT_EQ(cold.strAckComment, "смена");

    const CActiveAlarm& silent = active[1];
    EXPECT_EQ(silent.nAlarmId, 3);
    EXPECT_EQ(silent.type, eAlarmType::NoData);
    EXPECT_EQ(silent.nTank, 1);
    EXPECT_EQ(silent.nPlane, 2);
    EXPECT_TRUE(std::isnan(silent.fLowest));
    EXPECT_FALSE(silent.bAcknowledged);
}

TEST_F(AnAlarmJournal, PrunesOldRowsButKeepsActiveAlarmsAndNeverGivesAnIdTwice)
{
    // With 30 days kept, rows from 31 days before now are old. Alarm 9 was cleared, so its rows
    // go. Alarm 5 is still active, so its rows stay. Alarm 8's rows, 29 days old, stay by age.
    const FILETIME64 now = kT0 + 100 * kDay;
    const FILETIME64 old = now - 31 * kDay;
    Write({Row(5, eAlarmEvent::Raised, old), Row(9, eAlarmEvent::Raised, old), Row(9, eAlarmEvent::Cleared, old + kHour),
        Row(5, eAlarmEvent::Deepened, old + kHour), Row(8, eAlarmEvent::Raised, now - 29 * kDay),
        Row(8, eAlarmEvent::Cleared, now - 29 * kDay + kHour)});

    CAlarmJournal journal(Path(), 30);
    ASSERT_TRUE(journal.Open());
    ASSERT_TRUE(journal.Prune(now));
    EXPECT_EQ(AlarmIds(AllRows(journal)), (std::vector<std::int64_t>{5, 5, 8, 8}));

    std::vector<CActiveAlarm> active;
    std::int64_t nextId = 0;
    ASSERT_TRUE(journal.LoadActive(active, nextId));
    ASSERT_EQ(active.size(), 1U);
    EXPECT_EQ(active[0].nAlarmId, 5);
    EXPECT_EQ(active[0].ftSince, old);
    // Id 9 is pruned, yet the next id is still 10, so a pruned id is not given again.
    EXPECT_EQ(nextId, 10);
}

TEST_F(AnAlarmJournal, KeepsRowsWaitingWhileAFolderStandsInItsPlace)
{
    ExpectRowsWaitThroughFault(
        false, [&] { std::filesystem::create_directory(Path()); }, [&] { std::filesystem::remove(Path()); });
}

TEST_F(AnAlarmJournal, KeepsRowsWaitingWhenItsFileIsReplacedByAFolder)
{
    // SQLite alone would go on writing into the removed file and call the rows written.
    ExpectRowsWaitThroughFault(
        true,
        [&] {
            // The database and its write-ahead-log and shared-memory files go, then a folder takes
            // the file's place.
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(Path() + suffix);
            std::filesystem::create_directory(Path());
        },
        [&] { std::filesystem::remove(Path()); });
}

TEST_F(AnAlarmJournal, KeepsRowsWaitingWhileAnotherProgramHoldsTheWriteLock)
{
    Database other(Path());
    // BEGIN IMMEDIATE holds the write lock until ROLLBACK.
    ExpectRowsWaitThroughFault(
        true, [&] { ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE")); }, [&] { ASSERT_TRUE(other.Exec("ROLLBACK")); });
}

TEST_F(AnAlarmJournal, KeepsRowsWaitingWhileItsFolderIsReadOnly)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    // An empty write makes the file exist before its permissions and its folder's are taken away.
    // endFault gives them back so the journal can write again and the folder can be removed.
    Write({});
    ExpectRowsWaitThroughFault(
        false,
        [&] {
            ::chmod(Path().c_str(), 0444);
            ::chmod(m_dir.Path().c_str(), 0555);
        },
        [&] {
            ::chmod(m_dir.Path().c_str(), 0755);
            ::chmod(Path().c_str(), 0644);
        });
}

TEST_F(AnAlarmJournal, LeavesAFileThatIsNoJournalOfItsKindUntouched)
{
    struct Case {
        const char* szName;
        std::function<void()> make;
        const char* szLogText;
    };
    const Case cases[] = {
        {"bytes of something else", [&] { m_dir.Write(CAlarmJournal::kFileName, std::string(5000, 'x') + "\n"); },
            "not an alarm journal"},
        {"another program's database",
            [&] {
                Database other(Path());
                ASSERT_TRUE(other.Exec("CREATE TABLE tanks (name TEXT); INSERT INTO tanks VALUES ('T1')"));
            },
            "not an alarm journal"},
        {"a journal of a newer version",
            [&] {
                Write({Row(1, eAlarmEvent::Raised, kT0)});
                Database other(Path());
                // A user_version above the journal's own schema marks the file as a newer version.
                ASSERT_TRUE(other.Exec("PRAGMA user_version = 2"));
            },
            "newer version (schema 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        std::filesystem::remove(Path());
        c.make();
        const std::string before = ReadWholeFile(Path());
        // Each case must leave a non-empty file, so the comparison after the failed calls means
        // something.
        ASSERT_FALSE(before.empty());

        LogCapture log;
        CAlarmJournal journal(Path(), 3650);
        EXPECT_FALSE(journal.Open());
        std::vector<CAlarmRow> rows{Row(7, eAlarmEvent::Raised, kT0)};
        EXPECT_FALSE(journal.Append(rows));
        EXPECT_FALSE(journal.Append(rows));
        // Two failed appends of one row each leave 2 rows waiting. The file's bytes stay as they
        // were.
        EXPECT_EQ(journal.WaitingRows(), 2U);
        std::vector<CActiveAlarm> active;
        std::int64_t nextId = 0;
        EXPECT_FALSE(journal.LoadActive(active, nextId));
        EXPECT_EQ(MessagesContaining(log, c.szLogText), 1U);
        EXPECT_EQ(MessagesContaining(log, "it is left as it is"), 1U);
        EXPECT_EQ(ReadWholeFile(Path()), before);
    }
}

TEST_F(AnAlarmJournal, KeepsEveryReportedRowOfAWriterKilledMidway)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The child appends one row per id, without calling Open first, and reports an id through the
    // pipe only after its Append succeeded.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        CAlarmJournal journal(Path(), 3650);
        for (std::int64_t id = 1;; ++id) {
            std::vector<CAlarmRow> rows{Row(id, eAlarmEvent::Raised, kT0 + static_cast<FILETIME64>(id))};
            // _exit ends the child without running destructors or the test framework's exit
            // handling.
            if (!journal.Append(rows) || ::write(report[1], &id, sizeof id) != sizeof id)
                ::_exit(1);
        }
    }
    ::close(report[1]);
    // The parent takes 20 reports, then kills the writer partway through its work.
    std::set<std::int64_t> reported;
    std::int64_t id = 0;
    while (reported.size() < 20 && ::read(report[0], &id, sizeof id) == sizeof id)
        reported.insert(id);
    ::kill(child, SIGKILL);
    // Reports sent before the kill count too.
    while (::read(report[0], &id, sizeof id) == sizeof id)
        reported.insert(id);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A writer that stopped by itself would have failed an append or a report, so only a kill
    // counts.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    ASSERT_GE(reported.size(), 20U);

    CAlarmJournal journal(Path(), 3650);
    ASSERT_TRUE(journal.Open());
    const auto ids = AlarmIds(AllRows(journal));
    const std::set<std::int64_t> stored(ids.begin(), ids.end());
    // Every reported id must be stored. Ids written but not reported may be stored as well.
    EXPECT_TRUE(std::includes(stored.begin(), stored.end(), reported.begin(), reported.end()));
}

} // namespace
