// PyrolanDemoHistory's command line: the span's bound is in hours, so the span in seconds fits.
#include "CDemoHistoryArguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool Parse(const std::vector<const char*>& vArgs, CDemoHistoryArguments& arguments, std::string& strError)
{
    const char* argv[8] = {"PyrolanDemoHistory"};
    std::size_t n = 1;
    for (const char* pszArg : vArgs)
        argv[n++] = pszArg;
    return CDemoHistoryArguments::Parse(static_cast<int>(n), argv, arguments, strError);
}

} // namespace

TEST(DemoHistoryArguments, ReadTheFolderSpanAndStep)
{
    CDemoHistoryArguments arguments;
    std::string strError;
    ASSERT_TRUE(Parse({"--history", "/tmp/h"}, arguments, strError)) << strError;
    EXPECT_EQ(arguments.m_strRoot, "/tmp/h/");
    EXPECT_EQ(arguments.SpanSeconds(), 24 * 3600);
    EXPECT_EQ(arguments.m_nStepSeconds, 600);

    // A year of hours is the most, and its seconds are exact.
    ASSERT_TRUE(Parse({"--hours", "8784", "--history", "/tmp/h/", "--step-seconds", "31622400"}, arguments, strError));
    EXPECT_EQ(arguments.m_strRoot, "/tmp/h/");
    EXPECT_EQ(arguments.SpanSeconds(), 366 * 86400);
    EXPECT_EQ(arguments.m_nStepSeconds, 366 * 86400);
}

TEST(DemoHistoryArguments, RefuseWhatDoesNotFitNamingIt)
{
    struct Case {
        std::vector<const char*> vArgs;
        const char* szError;
    };
    const Case cases[] = {
        // Below the old bound, which was in seconds, and beyond an int once multiplied by 3600.
        {{"--history", "h", "--hours", "600000"}, "bad argument '600000'"},
        {{"--history", "h", "--hours", "8785"}, "bad argument '8785'"},
        {{"--history", "h", "--hours", "0"}, "bad argument '0'"},
        {{"--history", "h", "--hours", "1.5"}, "bad argument '1.5'"},
        {{"--history", "h", "--step-seconds", "31622401"}, "bad argument '31622401'"},
        {{"--history", "h", "--hours"}, "bad argument '--hours'"},
        {{"--history", "h", "--days", "2"}, "bad argument '--days'"},
        {{"--hours", "2"}, "no history folder (--history DIR)"},
    };
    for (const Case& c : cases) {
        CDemoHistoryArguments arguments;
        std::string strError;
        EXPECT_FALSE(Parse(c.vArgs, arguments, strError)) << c.szError;
        EXPECT_EQ(strError, c.szError);
    }
}
