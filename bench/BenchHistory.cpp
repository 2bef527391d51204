// History search over a full month folder: 12 planes with one image per plane per minute (about 518,000
// files, generated once into a temporary folder), and over several full month folders, where a question
// may walk through every month. Each question is asked by listing the folders afresh and through the
// index; both must give the same answers.
#include "CHistoryQueue.h"
#include "CHistorySearch.h"
#include "DebugOutput.h"
#include "HistoryImageFile.h"
#include "HistoryNames.h"
#include "TimeSource.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr FILETIME64 kSecond = kFileTimeTicksPerSecond;
constexpr int kPlanes = 12;
// Alarm limits of the viewer's timeline: images whose highest value exceeds 60.0 are out.
constexpr float kLower = 10.0f;
constexpr float kUpper = 60.0f;

FILETIME64 Local(int day, int hour, int minute, int second, int month = 11)
{
    CalendarTime local;
    local.nYear = 2024;
    local.nMonth = month;
    local.nDay = day;
    local.nHour = hour;
    local.nMinute = minute;
    local.nSecond = second;
    FILETIME64 ft = 0;
    LocalCalendarToFileTime(local, ft);
    return ft;
}

int EnvironmentNumber(const char* name, int fallback, int lowest, int highest)
{
    const char* text = std::getenv(name);
    return text != nullptr ? std::max(lowest, std::min(highest, std::atoi(text))) : fallback;
}

// A temporary root folder, removed with the fixture.
std::string MakeRoot()
{
    SetDebugOutputSink([](std::string_view) {}, false);
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    std::string pattern = (std::filesystem::temp_directory_path() / "pyrolan-bench-history-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern + "/";
}

// Writes one 4 x 2 image file per plane every `step` minutes of `days` days into the folder; the
// temperatures of plane p come from tenths(p, minute of the day).
template <typename Tenths>
void WriteImages(const std::string& folder, int days, int step, Tenths tenths)
{
    std::filesystem::create_directories(folder);
    std::string bytes(kImageHeaderSize, '\0');
    const unsigned char header[kImageHeaderSize] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                                    4,   0,   0,  0, 2, 0, 0, 0, 1, 0, 8,  0, 0, 0, 0, 0, 8, 0};
    bytes.assign(reinterpret_cast<const char*>(header), kImageHeaderSize);
    bytes.append("\x01\x40\x80\xFF\x00\x01\x02\x03", 8);
    for (int day = 1; day <= days; ++day)
        for (int minute = 0; minute < 1440; minute += step)
            for (int p = 1; p <= kPlanes; ++p) {
                const auto [lowest, highest] = tenths(p, minute);
                HistoryFileName name{p, day, minute / 60, minute % 60, 7, lowest, highest};
                const std::string path = folder + FormatImageFileName(name);
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                    std::abort();
                ::close(fd);
            }
}

// The month folder, made once per run; PYROLAN_BENCH_HISTORY_DAYS may shorten it (default 30 days).
class CMonthFixture {
public:
    CMonthFixture()
    {
        m_strRoot = MakeRoot();
        m_nDays = EnvironmentNumber("PYROLAN_BENCH_HISTORY_DAYS", 30, 1, 30);
        std::filesystem::create_directories(m_strRoot + "2024_10");
        std::filesystem::create_directories(m_strRoot + "2024_12");
        const auto start = std::chrono::steady_clock::now();
        WriteImages(m_strRoot + "2024_11/", m_nDays, 1, [](int, int minute) {
            return std::pair(150, minute % 30 >= 20 ? 650 : 550);
        });
        m_dGenerationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "history month: %d days, %d files, generated in %.1f s under %s\n", m_nDays,
                     m_nDays * 1440 * kPlanes, m_dGenerationSeconds, m_strRoot.c_str());
    }
    ~CMonthFixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_strRoot, ignored);
    }
    const std::string& Root() const { return m_strRoot; }
    int Days() const { return m_nDays; }

private:
    std::string m_strRoot;
    int m_nDays = 30;
    double m_dGenerationSeconds = 0;
};

CMonthFixture& Month()
{
    static CMonthFixture fixture;
    return fixture;
}

// Several full month folders, May to October 2024 by default: 30 days each, one image per plane every
// PYROLAN_BENCH_HISTORY_STEP minutes (default 5: 103,680 files a month). PYROLAN_BENCH_HISTORY_MONTHS
// (1 to 12) sets the number of months. Plane 5 never leaves the alarm limits, plane 6 never enters them;
// the other planes leave them for a third of every half hour.
class CMonthsFixture {
public:
    CMonthsFixture()
    {
        m_strRoot = MakeRoot();
        m_nMonths = EnvironmentNumber("PYROLAN_BENCH_HISTORY_MONTHS", 6, 1, 12);
        m_nStep = EnvironmentNumber("PYROLAN_BENCH_HISTORY_STEP", 5, 1, 60);
        const auto start = std::chrono::steady_clock::now();
        for (int month = FirstMonth(); month <= 10; ++month)
            WriteImages(m_strRoot + FormatMonthFolder(2024, month) + "/", 30, m_nStep, [](int p, int minute) {
                if (p == 5)
                    return std::pair(150, 550);
                if (p == 6)
                    return std::pair(150, 650);
                return std::pair(150, minute % 30 >= 20 ? 650 : 550);
            });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "history months: %d months of %d files, generated in %.1f s under %s\n", m_nMonths,
                     30 * (1440 / m_nStep) * kPlanes, seconds, m_strRoot.c_str());
    }
    ~CMonthsFixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_strRoot, ignored);
    }
    const std::string& Root() const { return m_strRoot; }
    int FirstMonth() const { return 11 - m_nMonths; }

private:
    std::string m_strRoot;
    int m_nMonths = 6;
    int m_nStep = 5;
};

CMonthsFixture& Months()
{
    static CMonthsFixture fixture;
    return fixture;
}

CHistorySearch& Search(CHistorySearch::eMode mode)
{
    static CHistorySearch listing(Month().Root(), CHistorySearch::eListing);
    static CHistorySearch indexed(Month().Root(), CHistorySearch::eIndexed);
    return mode == CHistorySearch::eListing ? listing : indexed;
}

CHistorySearch& MonthsSearch(CHistorySearch::eMode mode)
{
    static CHistorySearch listing(Months().Root(), CHistorySearch::eListing);
    static CHistorySearch indexed(Months().Root(), CHistorySearch::eIndexed);
    return mode == CHistorySearch::eListing ? listing : indexed;
}

// A moment in the middle of the stored days, between two images.
FILETIME64 Middle() { return Local((Month().Days() + 1) / 2, 12, 0, 30); }

// The viewer's LoadHistory: the image at or after the time, its loading, then the alarm intervals of a
// one-day window centred on it, backward and forward, at most 50 questions. Answers the questions asked.
int LoadHistory(CHistorySearch& search, FILETIME64 ft, int g = 4)
{
    FILETIME64 shown = 0;
    float lowest = 0;
    float highest = 0;
    if (!search.FindHistory(g, ft, true, 300.0f, -300.0f, shown, lowest, highest) &&
        !search.FindHistory(g, ft, false, 300.0f, -300.0f, shown, lowest, highest))
        return 0;
    HistoryImage image;
    if (!search.FillHistoryData(g, shown, image))
        std::abort();
    const FILETIME64 t0 = shown - 43200 * kSecond;
    const FILETIME64 t1 = shown + 43200 * kSecond;
    int questions = 0;
    for (FILETIME64 cursor = shown; cursor > t0 && questions < 50;) {
        FILETIME64 from = 0;
        FILETIME64 to = 0;
        ++questions;
        if (!search.GetErrorInterval(g, cursor, false, kLower, kUpper, from, to) || to <= t0)
            break;
        cursor = from - kSecond;
    }
    for (FILETIME64 cursor = shown; cursor < t1 && questions < 50;) {
        FILETIME64 from = 0;
        FILETIME64 to = 0;
        ++questions;
        if (!search.GetErrorInterval(g, cursor, true, kLower, kUpper, from, to) || from >= t1)
            break;
        cursor = to + kSecond;
    }
    return questions;
}

void BM_FindHistory(benchmark::State& state)
{
    auto& search = Search(static_cast<CHistorySearch::eMode>(state.range(0)));
    const FILETIME64 at = Middle();
    FILETIME64 warm = 0;
    float lowest = 0;
    float highest = 0;
    search.FindHistory(4, at, true, 300.0f, -300.0f, warm, lowest, highest);
    bool after = true;
    for (auto _ : state) {
        FILETIME64 has = 0;
        const bool found = search.FindHistory(4, at, after, 300.0f, -300.0f, has, lowest, highest);
        if (!found)
            std::abort();
        benchmark::DoNotOptimize(has);
        after = !after;
    }
}

void BM_FillHistoryData(benchmark::State& state)
{
    auto& search = Search(static_cast<CHistorySearch::eMode>(state.range(0)));
    const FILETIME64 at = Middle();
    HistoryImage warm;
    search.FillHistoryData(4, at, warm);
    for (auto _ : state) {
        HistoryImage image;
        if (!search.FillHistoryData(4, at, image))
            std::abort();
        benchmark::DoNotOptimize(image.vCells.data());
    }
}

void BM_LoadHistory(benchmark::State& state)
{
    auto& search = Search(static_cast<CHistorySearch::eMode>(state.range(0)));
    LoadHistory(search, Middle());
    int questions = 0;
    for (auto _ : state)
        questions = LoadHistory(search, Middle());
    state.counters["intervals"] = questions;
}

// The first question after start: the index lists the month folder once and sorts it.
void BM_FirstFindHistoryWithIndex(benchmark::State& state)
{
    const FILETIME64 at = Middle();
    const std::string& root = Month().Root();  // generated before the clock runs
    for (auto _ : state) {
        CHistorySearch search(root, CHistorySearch::eIndexed);
        FILETIME64 has = 0;
        float lowest = 0;
        float highest = 0;
        if (!search.FindHistory(4, at, true, 300.0f, -300.0f, has, lowest, highest))
            std::abort();
    }
}

// A file appearing between two questions, as the SAVE loop writes them: the index takes it in through
// its event; the question must find it.
void BM_FindHistoryAfterANewFile(benchmark::State& state)
{
    auto& search = Search(CHistorySearch::eIndexed);
    CHistoryData data;
    data.nPlaneNumber = 5;
    data.nWidth = 4;
    data.nHeight = 2;
    data.nCapacity = 8;
    data.nLowest = 100;
    data.nHighest = 200;
    data.pCells = std::make_unique<std::uint8_t[]>(8);
    int second = 0;
    for (auto _ : state) {
        data.ftTime = Local((Month().Days() + 1) / 2, 12, 0, 30) + static_cast<FILETIME64>(second % 29 + 1) * kSecond;
        if (!WriteImageFile(data, Month().Root()))
            std::abort();
        FILETIME64 has = 0;
        float lowest = 0;
        float highest = 0;
        if (!search.FindHistory(4, data.ftTime, true, 300.0f, -300.0f, has, lowest, highest) || has != data.ftTime)
            std::abort();
        ++second;
    }
}

// GetErrorInterval backward from the middle of the newest month across every older month: for plane 5
// (index 4) nothing is out of limits, so the walk reaches the oldest image and answers false; for plane 6
// (index 5) one run spans all months and ends at the oldest image.
void BM_MonthsErrorIntervalBackward(benchmark::State& state)
{
    auto& search = MonthsSearch(static_cast<CHistorySearch::eMode>(state.range(0)));
    const int g = static_cast<int>(state.range(1));
    const FILETIME64 at = Local(15, 12, 0, 30, 10);
    const auto ask = [&] {
        FILETIME64 from = 0;
        FILETIME64 to = 0;
        const bool found = search.GetErrorInterval(g, at, false, kLower, kUpper, from, to);
        if (found != (g == 5) || (found && from != Local(1, 0, 0, 7, Months().FirstMonth())))
            std::abort();
    };
    ask();
    for (auto _ : state)
        ask();
}

// The viewer's LoadHistory in the middle month for plane 5, which never leaves the limits: both interval
// questions walk every month on their side.
void BM_MonthsLoadHistory(benchmark::State& state)
{
    auto& search = MonthsSearch(static_cast<CHistorySearch::eMode>(state.range(0)));
    const FILETIME64 at = Local(15, 12, 0, 30, (Months().FirstMonth() + 10 + 1) / 2);
    LoadHistory(search, at);
    int questions = 0;
    for (auto _ : state)
        questions = LoadHistory(search, at);
    state.counters["intervals"] = questions;
}

// The first such question after start: the index lists every month once, to summarize it.
void BM_MonthsFirstErrorIntervalWithIndex(benchmark::State& state)
{
    const FILETIME64 at = Local(15, 12, 0, 30, 10);
    const std::string& root = Months().Root();  // generated before the clock runs
    for (auto _ : state) {
        CHistorySearch search(root, CHistorySearch::eIndexed);
        FILETIME64 from = 0;
        FILETIME64 to = 0;
        if (search.GetErrorInterval(4, at, false, kLower, kUpper, from, to))
            std::abort();
    }
}

// The same question after the SAVE loop's turns warmed the index, one unit each (the current month's files,
// then one month's summaries): it lists nothing. Counts the turns and the longest one, for which a question
// arriving meanwhile would wait.
void BM_MonthsErrorIntervalAfterWarmUp(benchmark::State& state)
{
    const FILETIME64 at = Local(15, 12, 0, 30, 10);
    const std::string& root = Months().Root();  // generated before the clock runs
    ScopedTimeSource clock(std::make_shared<ManualTimeSource>(1000, at));
    double longest = 0;
    int turns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CHistorySearch search(root, CHistorySearch::eIndexed);
        turns = 0;
        for (std::uint64_t listed = ~0ULL; listed != search.IndexListings(); ++turns) {
            listed = search.IndexListings();
            const auto start = std::chrono::steady_clock::now();
            search.KeepCurrent();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            longest = std::max(longest, took.count());
        }
        const std::uint64_t warmed = search.IndexListings();
        state.ResumeTiming();
        FILETIME64 from = 0;
        FILETIME64 to = 0;
        if (search.GetErrorInterval(4, at, false, kLower, kUpper, from, to) || search.IndexListings() != warmed)
            std::abort();
    }
    state.counters["turns"] = turns;
    state.counters["longest_turn_ms"] = longest;
}

// A question while the SAVE loop's turn warms the index with the files of a full current month (about
// 518,000 names): the listing runs without the search's lock, so the question waits for the planning and
// the taking in alone. Each iteration is one warm-up on a fresh index; the questions (about the empty
// December folder, so that they list nothing themselves) are asked back to back meanwhile. Counts the
// questions, the longest one and those over 10 ms (on a loaded machine the scheduler alone makes some).
void BM_QuestionWhileAMonthIsWarmed(benchmark::State& state)
{
    const std::string& root = Month().Root();  // generated before the clock runs
    ScopedTimeSource clock(std::make_shared<ManualTimeSource>(1000, Middle()));
    const FILETIME64 december = Local(2, 0, 0, 0, 12);
    double longest = 0;
    std::int64_t questions = 0;
    std::int64_t slow = 0;
    for (auto _ : state) {
        CHistorySearch search(root, CHistorySearch::eIndexed);
        FILETIME64 has = 0;
        float lowest = 0;
        float highest = 0;
        search.FindHistory(4, december, true, 300.0f, -300.0f, has, lowest, highest);
        std::atomic<bool> warmed{false};
        std::thread turn([&] {
            search.KeepCurrent();
            warmed = true;
        });
        while (!warmed) {
            const auto start = std::chrono::steady_clock::now();
            search.FindHistory(4, december, true, 300.0f, -300.0f, has, lowest, highest);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            longest = std::max(longest, took.count());
            slow += took.count() > 10.0 ? 1 : 0;
            ++questions;
        }
        turn.join();
    }
    state.counters["questions"] = static_cast<double>(questions);
    state.counters["longest_question_ms"] = longest;
    state.counters["questions_over_10ms"] = static_cast<double>(slow);
}

int NoFlush(int) { return 0; }

// One plane image of 40 lines of 1000 points, written as the SAVE loop writes it: data flushed before
// the rename and the folder after it (argument 1), or with both flushes left out (argument 0), so that
// the difference is the cost of durability.
void BM_WriteOneImage(benchmark::State& state)
{
    const std::string root = MakeRoot();
    if (state.range(0) == 0)
        SetImageFileSyncCalls({NoFlush, NoFlush});
    CHistoryData data;
    data.nPlaneNumber = 1;
    data.nWidth = 1000;
    data.nHeight = 40;
    data.nCapacity = 40'000;
    data.nLowest = 100;
    data.nHighest = 200;
    data.pCells = std::make_unique<std::uint8_t[]>(40'000);
    int second = 0;
    for (auto _ : state) {
        data.ftTime = Local(1 + second / 86400, second / 3600 % 24, second / 60 % 60, second % 60);
        if (!WriteImageFile(data, root))
            std::abort();
        ++second;
    }
    SetImageFileSyncCalls({});
    std::filesystem::remove_all(root);
}

// One SAVE turn after a trace touched all twelve planes: twelve images, each flushed, and one flush of
// their month folder; with flushes (argument 1) or without (0). The time is per turn.
void BM_SaveTurnOfTwelveImages(benchmark::State& state)
{
    const std::string root = MakeRoot();
    if (state.range(0) == 0)
        SetImageFileSyncCalls({NoFlush, NoFlush});
    CHistoryQueue queue;
    queue.Configure(root, kPlanes);
    std::vector<std::unique_ptr<CPlaneInfo>> planes;
    for (int p = 0; p < kPlanes; ++p) {
        planes.push_back(std::make_unique<CPlaneInfo>(137, 40, 40, 1000, false));
        for (std::size_t c = 0; c < planes.back()->m_vImage.size(); ++c)
            planes.back()->m_vImage[c] = 10.0f + static_cast<float>(c % 50);
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (int p = 0; p < kPlanes; ++p)
            queue.AddData(p, *planes[static_cast<std::size_t>(p)]);
        state.ResumeTiming();
        if (!queue.SavePending())
            std::abort();
        state.PauseTiming();
        // Names carry the second: the next turn's images must not replace these.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        state.ResumeTiming();
    }
    SetImageFileSyncCalls({});
    std::filesystem::remove_all(root);
}

void ModeArguments(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("index")->Arg(CHistorySearch::eListing)->Arg(CHistorySearch::eIndexed)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_FindHistory)->Apply(ModeArguments);
BENCHMARK(BM_FillHistoryData)->Apply(ModeArguments);
BENCHMARK(BM_LoadHistory)->Apply(ModeArguments);
BENCHMARK(BM_MonthsErrorIntervalBackward)
    ->ArgNames({"index", "g"})
    ->ArgsProduct({{CHistorySearch::eListing, CHistorySearch::eIndexed}, {4, 5}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthsLoadHistory)->Apply(ModeArguments);
BENCHMARK(BM_MonthsFirstErrorIntervalWithIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MonthsErrorIntervalAfterWarmUp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstFindHistoryWithIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindHistoryAfterANewFile)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_QuestionWhileAMonthIsWarmed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteOneImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveTurnOfTwelveImages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
