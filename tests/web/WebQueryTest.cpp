// The page's queries and WebSocket messages: what is taken and what is refused.
#include "WebQuery.h"

#include <gtest/gtest.h>

namespace {

// A query that fails to split is reported as a test failure, and whatever was parsed is still
// returned.
QueryParameters Split(std::string_view text)
{
    QueryParameters parameters;
    EXPECT_TRUE(SplitQuery(text, parameters)) << text;
    return parameters;
}

} // namespace

TEST(AWebQuery, SplitsAndDecodesAndRefusesBrokenOrOversizedQueries)
{
    // The empty piece from "&&" is skipped, "c" with no '=' gets an empty value, '+' becomes a
    // space, and %C3%A4 turns into its two raw bytes: four parameters in all.
    const QueryParameters parameters = Split("a=1&b=x%20y+z&&c&d=%C3%A4");
    ASSERT_EQ(parameters.size(), 4U);
    EXPECT_EQ(parameters[1], (std::pair<std::string, std::string>{"b", "x y z"}));
    EXPECT_EQ(parameters[2], (std::pair<std::string, std::string>{"c", ""}));
    EXPECT_EQ(parameters[3].second, "\xC3\xA4");

    QueryParameters refused;
    std::string strMany;
    // kMaxQueryParameters + 1 parameters, one more than allowed.
    for (int i = 0; i <= static_cast<int>(kMaxQueryParameters); ++i)
        strMany += "p" + std::to_string(i) + "=1&";
    // The query is refused for a cut-off escape, a non-hex escape, a repeated name, one byte over
    // kMaxQueryBytes, and too many parameters.
    for (const std::string& strText : {std::string("a=%2"), std::string("a=%zz"), std::string("a=1&a=2"),
                                       std::string(kMaxQueryBytes + 1, 'a'), strMany})
        EXPECT_FALSE(SplitQuery(strText, refused)) << strText.substr(0, 40);
}

TEST(AWebQuery, ReadsHistoryQuestionsWithinTheirRanges)
{
    HistoryQuery query;
    std::string strError;
    // "_=7" is not one of the history parameters, and the query is still taken.
    ASSERT_TRUE(ParseHistoryQuery(Split("tank=1&plane=5&op=prevAlarm&time=1765620000000&from=1765533600000"
                                        "&to=1765620000000&_=7"),
                                  query, strError))
        << strError;
    EXPECT_EQ(query.nTank, 1);
    EXPECT_EQ(query.nPlane, 5);
    EXPECT_EQ(query.op, eHistoryOp::PrevAlarm);
    EXPECT_EQ(query.nTimeMs, 1765620000000);
    EXPECT_TRUE(query.bWindow);
    EXPECT_EQ(query.nFromMs, 1765533600000);

    // time=0 counts as a given time: bTime is set, while bWindow stays false without from and to.
    ASSERT_TRUE(ParseHistoryQuery(Split("tank=0&plane=0&op=load&time=0"), query, strError));
    EXPECT_FALSE(query.bWindow);
    EXPECT_TRUE(query.bTime);
    // Loading without a time loads the newest image.
    ASSERT_TRUE(ParseHistoryQuery(Split("tank=0&plane=0&op=load"), query, strError)) << strError;
    EXPECT_FALSE(query.bTime);

    struct Case {
        const char* szQuery;
        const char* szError;
    };
    // Only tanks 0 and 1 and planes 0 to 5 pass, a sign is refused, and the window must run from
    // one hour (3600000 ms) to one week (604800000 ms) forwards; each error message is matched
    // only by the substring given.
    const Case refused[] = {
        {"plane=0&op=load&time=0", "tank missing"},
        {"tank=2&plane=0&op=load&time=0", "tank must be"},
        {"tank=0&plane=6&op=load&time=0", "plane must be"},
        {"tank=0&plane=-1&op=load&time=0", "plane must be"},
        {"tank=+0&plane=0&op=load&time=0", "tank must be"},
        {"tank=0&plane=0&op=last&time=0", "op must be"},
        {"tank=0&plane=0&time=0", "op must be"},
        {"tank=0&plane=0&op=load&time=1.5", "time must be"},
        {"tank=0&plane=0&op=load&time=99999999999999999999", "time must be"},
        {"tank=0&plane=0&op=load&time=0&from=5", "from and to go together"},
        {"tank=0&plane=0&op=prev", "time is needed"},
        {"tank=0&plane=0&op=load&from=0&to=3599999", "an hour to a week"},
        {"tank=0&plane=0&op=load&from=0&to=604800001", "an hour to a week"},
        {"tank=0&plane=0&op=load&from=7200000&to=0", "an hour to a week"},
    };
    for (const Case& c : refused) {
        // The error is cleared so that a message left by an earlier case cannot satisfy the check.
        strError.clear();
        EXPECT_FALSE(ParseHistoryQuery(Split(c.szQuery), query, strError)) << c.szQuery;
        EXPECT_NE(strError.find(c.szError), std::string::npos) << c.szQuery << ": " << strError;
    }
}

TEST(AWebQuery, ReadsJournalQuestionsWithDefaultsAndBounds)
{
    JournalQuery query;
    std::string strError;
    // An empty query gives the default limit and a window with neither end set.
    ASSERT_TRUE(ParseJournalQuery(Split(""), query, strError));
    EXPECT_EQ(query.nLimit, kDefaultJournalRows);
    EXPECT_FALSE(query.bFrom);
    EXPECT_FALSE(query.bTo);
    ASSERT_TRUE(ParseJournalQuery(Split("from=10&to=20&limit=3"), query, strError));
    EXPECT_EQ(query.nLimit, 3);
    EXPECT_EQ(query.nToMs, 20);
    // The limit must lie from 1 to 1000, "from" must come strictly before "to", and an end that is
    // not a number is refused.
    for (const char* szQuery : {"limit=0", "limit=1001", "from=30&to=20", "from=20&to=20", "to=x"})
        EXPECT_FALSE(ParseJournalQuery(Split(szQuery), query, strError)) << szQuery;
}

TEST(AWebQuery, AcceptsOnlyThePingMessage)
{
    EXPECT_TRUE(IsPageMessageAccepted("{\"type\":\"ping\"}"));
    // Whitespace, newlines included, may surround the braces, the key and the value.
    EXPECT_TRUE(IsPageMessageAccepted(" { \"type\" :\n\"ping\" } "));
    // The message is refused when it is empty, has another type, has an extra key, has trailing
    // text, is an array, is cut off, or is valid JSON padded past kMaxPageMessageBytes.
    for (const std::string& strMessage :
         {std::string(""), std::string("{\"type\":\"pong\"}"), std::string("{\"type\":\"ping\",\"x\":1}"),
          std::string("{\"type\":\"ping\"}}"), std::string("[\"ping\"]"), std::string("{\"type\":\"ping\""),
          "{\"type\":\"ping\"}" + std::string(kMaxPageMessageBytes, ' ')})
        EXPECT_FALSE(IsPageMessageAccepted(strMessage)) << strMessage.substr(0, 40);
}
