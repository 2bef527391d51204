// Fuzz target: the page's query strings (history and journal questions) and its WebSocket messages.
#include "WebQuery.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    QueryParameters parameters;
    // The parsers run only on text that splits into parameters, and both are given the same
    // parameters.
    if (SplitQuery(text, parameters)) {
        if (parameters.size() > kMaxQueryParameters)
            __builtin_trap();
        HistoryQuery history;
        std::string strError;
        // An accepted history question must name tank 0 or 1 and plane 0 to 5, and a window must
        // start before it ends.
        if (ParseHistoryQuery(parameters, history, strError) &&
            (history.nTank < 0 || history.nTank > 1 || history.nPlane < 0 || history.nPlane > 5 ||
             (history.bWindow && history.nFromMs >= history.nToMs)))
            __builtin_trap();
        JournalQuery journal;
        if (ParseJournalQuery(parameters, journal, strError) && (journal.nLimit < 1 || journal.nLimit > kMaxJournalRows))
            __builtin_trap();
    }
    // Checked on every input, whether or not it split as a query.
    if (IsPageMessageAccepted(text) && size > kMaxPageMessageBytes)
        __builtin_trap();
    return 0;
}
