// The page's queries and messages: strict, bounded parsing without exceptions.
#include "WebQuery.h"

#include <algorithm>
#include <charconv>

namespace {

// The value 0 to 15 of one hex digit in either case, -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes the query's escaping: "a+b%2F" gives "a b/". A '%' needs two hex digits after it, so "%4"
// at the end or "%zz" fails. A decoded byte may be any value, zero included.
bool Decode(std::string_view text, std::string& strOut)
{
    strOut.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            strOut += ' ';
        } else if (text[i] == '%') {
            if (i + 2 >= text.size())
                return false;
            const int nHigh = HexDigit(text[i + 1]);
            const int nLow = HexDigit(text[i + 2]);
            if (nHigh < 0 || nLow < 0)
                return false;
            strOut += static_cast<char>(nHigh * 16 + nLow);
            i += 2;
        } else {
            strOut += text[i];
        }
    }
    return true;
}

// A linear search, cheap since a query holds at most kMaxQueryParameters pairs; the pointer stays
// valid until the vector changes.
const std::string* Find(const QueryParameters& parameters, std::string_view name)
{
    const auto it = std::find_if(parameters.begin(), parameters.end(),
                                 [&](const auto& parameter) { return parameter.first == name; });
    return it == parameters.end() ? nullptr : &it->second;
}

// A required or optional integer parameter; an absent optional one keeps nValue.
bool Integer(const QueryParameters& parameters, const char* szName, bool bRequired, std::int64_t nMin,
             std::int64_t nMax, std::int64_t& nValue, std::string& strError)
{
    const std::string* pText = Find(parameters, szName);
    if (pText == nullptr) {
        if (bRequired)
            strError = std::string(szName) + " missing";
        return !bRequired;
    }
    // A present but malformed value fails even when the parameter is optional, e.g. "plane=6"
    // gives "plane must be a whole number from 0 to 5".
    if (!ParseQueryInteger(*pText, nMin, nMax, nValue)) {
        strError = std::string(szName) + " must be a whole number from " + std::to_string(nMin) + " to " +
                   std::to_string(nMax);
        return false;
    }
    return true;
}

void SkipSpace(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
}

// Space before the token is skipped, so each token of a message may be preceded by white space.
bool Token(std::string_view& text, std::string_view token)
{
    SkipSpace(text);
    if (!text.starts_with(token))
        return false;
    text.remove_prefix(token.size());
    return true;
}

} // namespace

bool SplitQuery(std::string_view text, QueryParameters& parameters)
{
    // Cleared first; on false the vector may hold the pairs decoded before the refusal.
    parameters.clear();
    if (text.size() > kMaxQueryBytes)
        return false;
    while (!text.empty()) {
        const std::size_t nAmp = text.find('&');
        const std::string_view pair = text.substr(0, nAmp);
        text = nAmp == std::string_view::npos ? std::string_view() : text.substr(nAmp + 1);
        // Empty pieces are skipped, so "a=1&&b=2" and a trailing '&' give two pairs.
        if (pair.empty())
            continue;
        // Checked before adding, so the 17th non-empty pair refuses the whole query.
        if (parameters.size() == kMaxQueryParameters)
            return false;
        const std::size_t nEqual = pair.find('=');
        std::string strName;
        std::string strValue;
        // A pair without '=' gets an empty value: "x" gives ("x", "").
        if (!Decode(pair.substr(0, nEqual), strName) ||
            !Decode(nEqual == std::string_view::npos ? std::string_view() : pair.substr(nEqual + 1), strValue))
            return false;
        // Duplicates are found after decoding, so "a=1&%61=2" is refused too.
        if (Find(parameters, strName) != nullptr)
            return false;
        parameters.emplace_back(std::move(strName), std::move(strValue));
    }
    return true;
}

bool ParseQueryInteger(std::string_view text, std::int64_t nMin, std::int64_t nMax, std::int64_t& nValue)
{
    // Twenty characters is the length of the most negative 64-bit number with its sign.
    if (text.empty() || text.size() > 20 || text.front() == '+')
        return false;
    // A '-' is refused outright when no negative value is allowed, so "-0" fails here.
    if (text.front() == '-' && nMin >= 0)
        return false;
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars must consume every character ("12a" fails) and reports numbers beyond 64 bits as
    // an error; leading zeros pass, so "007" gives 7.
    if (error != std::errc() || end != text.data() + text.size() || n < nMin || n > nMax)
        return false;
    nValue = n;
    return true;
}

bool ParseHistoryOp(std::string_view text, eHistoryOp& op)
{
    static constexpr std::pair<std::string_view, eHistoryOp> kOps[] = {
        {"load", eHistoryOp::Load},
        {"prev", eHistoryOp::Prev},
        {"next", eHistoryOp::Next},
        {"prevAlarm", eHistoryOp::PrevAlarm},
        {"nextAlarm", eHistoryOp::NextAlarm},
    };
    // Exact and case-sensitive: "Load" or "prevalarm" is refused.
    for (const auto& [name, value] : kOps)
        if (text == name) {
            op = value;
            return true;
        }
    return false;
}

bool ParseHistoryQuery(const QueryParameters& parameters, HistoryQuery& query, std::string& strError)
{
    // Built in a local copy so query is only written when every check passes.
    HistoryQuery result;
    std::int64_t nTank = 0;
    std::int64_t nPlane = 0;
    if (!Integer(parameters, "tank", true, 0, 1, nTank, strError) ||
        !Integer(parameters, "plane", true, 0, 5, nPlane, strError) ||
        !Integer(parameters, "time", false, 0, kMaxQueryTimeMs, result.nTimeMs, strError))
        return false;
    // An absent time leaves nTimeMs at 0; bTime is what tells the caller whether it was given.
    result.bTime = Find(parameters, "time") != nullptr;
    const std::string* pOp = Find(parameters, "op");
    if (pOp == nullptr || !ParseHistoryOp(*pOp, result.op)) {
        strError = "op must be load, prev, next, prevAlarm or nextAlarm";
        return false;
    }
    if (result.op != eHistoryOp::Load && !result.bTime) {
        strError = "time is needed to step from";
        return false;
    }
    const bool bFrom = Find(parameters, "from") != nullptr;
    const bool bTo = Find(parameters, "to") != nullptr;
    if (bFrom != bTo) {
        strError = "from and to go together";
        return false;
    }
    if (bFrom) {
        if (!Integer(parameters, "from", true, 0, kMaxQueryTimeMs, result.nFromMs, strError) ||
            !Integer(parameters, "to", true, 0, kMaxQueryTimeMs, result.nToMs, strError))
            return false;
        // Both ends lie in 0..kMaxQueryTimeMs, so the difference cannot overflow; from=0,
        // to=3600000 spans exactly the minimum and passes, while to before from gives a negative
        // span and fails.
        const std::int64_t nSpan = result.nToMs - result.nFromMs;
        if (nSpan < kMinHistoryWindowMs || nSpan > kMaxHistoryWindowMs) {
            strError = "the window must span an hour to a week";
            return false;
        }
        result.bWindow = true;
    }
    // The casts cannot lose anything since tank and plane were checked to 0..1 and 0..5.
    result.nTank = static_cast<int>(nTank);
    result.nPlane = static_cast<int>(nPlane);
    query = result;
    return true;
}

bool ParseJournalQuery(const QueryParameters& parameters, JournalQuery& query, std::string& strError)
{
    JournalQuery result;
    // Starts at kDefaultJournalRows, so an absent limit leaves 200 rows.
    std::int64_t nLimit = result.nLimit;
    if (!Integer(parameters, "from", false, 0, kMaxQueryTimeMs, result.nFromMs, strError) ||
        !Integer(parameters, "to", false, 0, kMaxQueryTimeMs, result.nToMs, strError) ||
        !Integer(parameters, "limit", false, 1, kMaxJournalRows, nLimit, strError))
        return false;
    result.bFrom = Find(parameters, "from") != nullptr;
    result.bTo = Find(parameters, "to") != nullptr;
    // Equal times are refused too, so a given window is never empty.
    if (result.bFrom && result.bTo && result.nFromMs >= result.nToMs) {
        strError = "from must come before to";
        return false;
    }
    result.nLimit = static_cast<int>(nLimit);
    query = result;
    return true;
}

bool IsPageMessageAccepted(std::string_view message)
{
    // The size check comes first, bounding the scanning below.
    if (message.size() > kMaxPageMessageBytes)
        return false;
    if (!Token(message, "{") || !Token(message, "\"type\"") || !Token(message, ":") || !Token(message, "\"ping\"") ||
        !Token(message, "}"))
        return false;
    SkipSpace(message);
    // Trailing text other than white space is refused: " { \"type\" : \"ping\" } " passes,
    // "{\"type\":\"ping\"}x" does not.
    return message.empty();
}
