// Bounded parsing of what the page sends: the API's query parameters (tank, plane, history step,
// times in milliseconds since 1970 UTC, journal limits) and its WebSocket messages. Nothing here
// throws; every function answers false for input it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Longest query text and most parameters a request may carry.
inline constexpr std::size_t kMaxQueryBytes = 2048;
inline constexpr std::size_t kMaxQueryParameters = 16;
// Longest message the page may send over its WebSocket.
inline constexpr std::size_t kMaxPageMessageBytes = 1024;
// Latest time a query may name: the end of year 9999.
inline constexpr std::int64_t kMaxQueryTimeMs = 253402300799999;
// Most journal rows one question may ask for, and the rows of a question that names none.
inline constexpr int kMaxJournalRows = 1000;
inline constexpr int kDefaultJournalRows = 200;
// Shortest and longest history window (the timeline's zoom limits).
inline constexpr std::int64_t kMinHistoryWindowMs = 3'600'000;
inline constexpr std::int64_t kMaxHistoryWindowMs = 604'800'000;

// Decoded name and value pairs, in the order given.
using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// The steps of the history view.
enum class eHistoryOp { Load, Prev, Next, PrevAlarm, NextAlarm };

struct HistoryQuery {
    int nTank = 0;
    int nPlane = 0;
    eHistoryOp op = eHistoryOp::Load;
    bool bTime = false;  // time given; else now (load only)
    std::int64_t nTimeMs = 0;
    bool bWindow = false;  // from and to given; else the last day
    std::int64_t nFromMs = 0;
    std::int64_t nToMs = 0;
};

struct JournalQuery {
    // Each absent when not given: the asker's window then (the day up to now).
    bool bFrom = false;
    std::int64_t nFromMs = 0;
    bool bTo = false;
    std::int64_t nToMs = 0;
    int nLimit = kDefaultJournalRows;
};

// Splits "a=1&b=x%20y" into decoded pairs ('+' is a space). False for text over kMaxQueryBytes, more
// than kMaxQueryParameters pairs, a broken %-escape or a name given twice.
bool SplitQuery(std::string_view text, QueryParameters& parameters);
// A whole decimal number from nMin to nMax, digits only (a leading '-' when nMin is negative).
bool ParseQueryInteger(std::string_view text, std::int64_t nMin, std::int64_t nMax, std::int64_t& nValue);
// "load", "prev", "next", "prevAlarm", "nextAlarm".
bool ParseHistoryOp(std::string_view text, eHistoryOp& op);
// tank, plane and op required, time too for all steps but load; from and to both or neither, an hour
// to a week apart. Other names are ignored. strError receives what was wrong.
bool ParseHistoryQuery(const QueryParameters& parameters, HistoryQuery& query, std::string& strError);
// from, to and limit, each optional; from before to, limit from 1 to kMaxJournalRows.
bool ParseJournalQuery(const QueryParameters& parameters, JournalQuery& query, std::string& strError);
// The only message the page may send: {"type":"ping"} (white space allowed between the tokens).
bool IsPageMessageAccepted(std::string_view message);
