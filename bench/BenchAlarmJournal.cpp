// The alarm journal with ten years of rows: 2 tanks x 6 planes, 90 alarms a day (raise, up to two
// deepenings, most acknowledged, clear: about 340 rows a day, 1.2 million in all), written once into a
// temporary folder, a month per transaction; a few alarms of the last day are left active. Then the
// journal query of one day, for all planes and for one, taking up the active alarms as at a start, one
// appended row (its fsync), and the daily pruning of the oldest day.
#include "CAlarmJournal.h"
#include "DebugOutput.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// One minute in FILETIME ticks; kDay below is built from it, so all times in this file are in the
// same ticks.
constexpr FILETIME64 kMinute = 60ULL * kFileTimeTicksPerSecond;
constexpr FILETIME64 kDay = 24 * 60 * kMinute;
constexpr int kYears = 10;
// Ten years of 365 days plus 10 / 4 = 2 extra days: 3652 days in all.
constexpr int kDays = kYears * 365 + kYears / 4;
constexpr int kAlarmsPerDay = 90;
// The retention equals the whole generated span, so BM_PruneOneDay must set "now" past the span's
// end to reach the oldest day.
constexpr int kRetentionDays = kDays;
// 2015-01-01 00:00 UTC.
const FILETIME64 kStart = FileTimeFromUnixNanoseconds(1'420'070'400'000'000'000LL);

// Only the identity, event, time, tank, plane and lowest value vary between rows; position, area,
// threshold and cells are the same in every row.
CAlarmRow Row(std::int64_t nAlarmId, eAlarmEvent event, FILETIME64 ftTime, int nTank, int nPlane, float fLowest)
{
    CAlarmRow row;
    row.ftTime = ftTime;
    row.nTank = nTank;
    row.nPlane = nPlane;
    row.nAlarmId = nAlarmId;
    row.event = event;
    row.fLowest = fLowest;
    row.fXMetres = 12.5F;
    row.fYMetres = 1.5F;
    row.fAreaM2 = 0.75F;
    row.fThreshold = -10.0F;
    row.cells = {100, 10, 110, 14};
    return row;
}

// nRows counts only the rows written while generating; rows added later by BM_AppendOneRow are not
// included. nDaysPruned lasts across passes and runs so that each prune moves one day further.
struct JournalFile {
    TempDir dir;
    std::unique_ptr<CAlarmJournal> pJournal;
    std::size_t nRows = 0;
    int nDaysPruned = 0;
};

// The function-local static is built once, so the first benchmark that calls it pays for
// generating the journal. Later benchmarks see what earlier ones changed, such as the appended
// rows and the pruned days.
JournalFile& TenYears()
{
    // Destroyed at exit, which removes the folder.
    static const std::unique_ptr<JournalFile> pFile = [] {
        // Generating writes a great deal, so debug output is silenced first.
        SetDebugOutputSink([](std::string_view) {}, false);
        auto file = std::make_unique<JournalFile>();
        file->pJournal = std::make_unique<CAlarmJournal>(file->dir.File(CAlarmJournal::kFileName), kRetentionDays);
        file->pJournal->Open();
        // The fixed seed makes the journal identical on every run.
        std::mt19937 random(7);
        std::int64_t nextId = 1;
        std::vector<CAlarmRow> month;
        for (int day = 0; day < kDays; ++day) {
            const FILETIME64 dayStart = kStart + static_cast<FILETIME64>(day) * kDay;
            for (int n = 0; n < kAlarmsPerDay; ++n) {
                const std::int64_t id = nextId++;
                const int nTank = static_cast<int>(random() % 2);
                const int nPlane = static_cast<int>(random() % 6);
                // The raise falls on a random minute of its day, so its later events may cross
                // midnight into the next day.
                FILETIME64 t = dayStart + (random() % (24 * 60)) * kMinute;
                float lowest = -12.0F - static_cast<float>(random() % 100) / 10.0F;
                month.push_back(Row(id, eAlarmEvent::Raised, t, nTank, nPlane, lowest));
                // Zero to two deepenings, each 1 to 30 minutes after the previous event and 1.5
                // degrees lower.
                for (unsigned deeper = random() % 3; deeper > 0; --deeper) {
                    t += (1 + random() % 30) * kMinute;
                    lowest -= 1.5F;
                    month.push_back(Row(id, eAlarmEvent::Deepened, t, nTank, nPlane, lowest));
                }
                // Three alarms in four are acknowledged, 1 to 20 minutes after their last event.
                if (random() % 4 != 0) {
                    CAlarmRow ack = Row(id, eAlarmEvent::Acknowledged, t + (1 + random() % 20) * kMinute, nTank, nPlane, lowest);
                    ack.nUid = 1000;
                    ack.strUser = "operator";
                    month.push_back(std::move(ack));
                }
                // On the last day the first three alarms (n = 0, 1, 2) get no Cleared row and stay
                // active; these are what BM_LoadActiveAlarms takes up.
                if (day < kDays - 1 || n >= 3)
                    month.push_back(Row(id, eAlarmEvent::Cleared, t + (30 + random() % 240) * kMinute, nTank, nPlane, lowest));
            }
            // Rows are flushed every 30 days and on the last day. They are sorted by time first,
            // because the events of different alarms interleave.
            if (day % 30 == 29 || day == kDays - 1) {
                std::sort(month.begin(), month.end(),
                    [](const CAlarmRow& a, const CAlarmRow& b) { return a.ftTime < b.ftTime; });
                file->nRows += month.size();
                file->pJournal->Append(month);
                month.clear();
            }
        }
        return file;
    }();
    return *pFile;
}

void QueryDay(benchmark::State& state, int nTank, int nPlane)
{
    JournalFile& file = TenYears();
    // The queried window is the single day kDays / 2 = 1826 days after the start, far from both
    // ends.
    const FILETIME64 from = kStart + static_cast<FILETIME64>(kDays / 2) * kDay;
    std::vector<CAlarmRow> rows;
    for (auto _ : state) {
        // The 100,000 passed to Query is far above the roughly 340 rows one day holds.
        if (!file.pJournal->Query(from, from + kDay, nTank, nPlane, 100'000, rows))
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["journal_rows"] = static_cast<double>(file.nRows);
}

void BM_QueryDayAllPlanes(benchmark::State& state)
{
    QueryDay(state, -1, -1);
}
BENCHMARK(BM_QueryDayAllPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryDayOnePlane(benchmark::State& state)
{
    QueryDay(state, 1, 3);
}
BENCHMARK(BM_QueryDayOnePlane)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadActiveAlarms(benchmark::State& state)
{
    JournalFile& file = TenYears();
    std::vector<CActiveAlarm> active;
    std::int64_t nextId = 0;
    for (auto _ : state)
        if (!file.pJournal->LoadActive(active, nextId))
            state.SkipWithError("load failed");
    state.counters["active"] = static_cast<double>(active.size());
}
BENCHMARK(BM_LoadActiveAlarms)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendOneRow(benchmark::State& state)
{
    JournalFile& file = TenYears();
    // Appended rows begin the day after the generated span and step by a minute. Their ids start
    // at 1,000,000,000, above the 328,680 generated ids.
    FILETIME64 t = kStart + static_cast<FILETIME64>(kDays) * kDay;
    std::int64_t id = 1'000'000'000;
    for (auto _ : state) {
        std::vector<CAlarmRow> rows{Row(id++, eAlarmEvent::Raised, t, 0, 0, -15.0F)};
        t += kMinute;
        if (!file.pJournal->Append(rows))
            state.SkipWithError("append failed");
    }
}
BENCHMARK(BM_AppendOneRow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each pass removes the oldest day that is left, as a daily pruning does.
void BM_PruneOneDay(benchmark::State& state)
{
    JournalFile& file = TenYears();
    for (auto _ : state) {
        // The pre-increment makes the first pass prune at kRetentionDays + 1 days after the start,
        // which removes the first day.
        const FILETIME64 now = kStart + static_cast<FILETIME64>(kRetentionDays + ++file.nDaysPruned) * kDay;
        if (!file.pJournal->Prune(now))
            state.SkipWithError("prune failed");
    }
}
// A fixed count, so exactly 20 days are pruned.
BENCHMARK(BM_PruneOneDay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

BENCHMARK_MAIN();
