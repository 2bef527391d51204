// The command line of PyrolanDemoHistory: the history folder, the span in hours and the step in seconds.
#pragma once

#include <string>

class CDemoHistoryArguments {
public:
    // A year of history at most; the span in seconds then still fits an int.
    static constexpr int kMaxHours = 366 * 24;
    static constexpr int kMaxStepSeconds = 366 * 86400;

    // Reads the arguments after the program name; false with the message in strError.
    static bool Parse(int argc, const char* const* argv, CDemoHistoryArguments& arguments, std::string& strError);
    static const char* Usage();

    int SpanSeconds() const { return m_nHours * 3600; }

    std::string m_strRoot;  // ends in '/'
    int m_nHours = 24;
    int m_nStepSeconds = 600;
};
