// Opening a region by the name its server answers, against a stand-in whose answers are scripted.
#include "OpenServerRegion.h"
#include "SharedRegionLayout.h"

#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One scripted reply to the name question: its result, the region name and the announced size.
struct NameAnswer {
    HRESULT hr;
    std::string strName;
    std::int32_t nSize;
};

// The history side of a server that answers the name question from a script.
class CNamingHistory : public IPyrolanBrokerHistory {
public:
    HRESULT FindHistory(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, float, float,
                        std::int32_t*, std::int32_t*, float*, float*) override { return E_NOTIMPL; }
    HRESULT GetErrorInterval(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, float, float,
                             std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT FillHistoryData(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t*,
                            std::int32_t*) override { return E_NOTIMPL; }
    HRESULT GetHistoryState(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT GetSharedName4History(std::string* pstrName, std::int32_t* pnSize) override
    {
        ++nAsked;
        // Once the script runs out, every further question fails with E_FAIL and an empty name, so
        // a reader asking more than planned gets a failure, and nAsked shows how often it asked.
        const NameAnswer answer = vAnswers.empty() ? NameAnswer{E_FAIL, {}, 0} : vAnswers.front();
        if (!vAnswers.empty())
            vAnswers.pop_front();
        *pstrName = answer.strName;
        *pnSize = answer.nSize;
        return answer.hr;
    }

    std::deque<NameAnswer> vAnswers;
    int nAsked = 0;
};

TEST(ARegionOpenedByItsServersName, IsKeptOnlyWhenThatServerStillAnswersTheSameNameAfterwards)
{
    const std::string strOwn = "PyrolanOpenTest-own-" + std::to_string(::getpid());
    const std::string strOther = "PyrolanOpenTest-other-" + std::to_string(::getpid());
    const std::string strStale = "PyrolanOpenTest-stale-" + std::to_string(::getpid());
    CSharedMemory own;
    ASSERT_TRUE(own.Create(strOwn, 4096));
    CSharedMemory other;
    ASSERT_TRUE(other.Create(strOther, 4096));
    // Left behind by a killed server: nobody holds it.
    const int fd = ::shm_open(("/" + strStale).c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);

    struct Case {
        const char* what;
        std::deque<NameAnswer> answers;
        HRESULT hrName;
        eRegionStatus status;
        int nAsked;
    };
    // The opener asks for the name, opens that region, then asks again and keeps the region only
    // if name and size come back the same; any change counts as Replaced. The stale object is
    // refused after the first answer, before a second question.
    const Case cases[] = {
        {"the same answer twice", {{S_OK, strOwn, 4096}, {S_OK, strOwn, 4096}}, S_OK, eRegionStatus_Ok, 2},
        {"no first answer", {{E_ACCESSDENIED, {}, 0}}, E_ACCESSDENIED, eRegionStatus_NotOpen, 1},
        {"the server gone before the second answer", {{S_OK, strOwn, 4096}, {RPC_S_SERVER_UNAVAILABLE, {}, 0}},
         RPC_S_SERVER_UNAVAILABLE, eRegionStatus_NotOpen, 2},
        {"another name the second time", {{S_OK, strOwn, 4096}, {S_OK, strOther, 4096}}, S_OK, eRegionStatus_Replaced, 2},
        {"another size the second time", {{S_OK, strOwn, 4096}, {S_OK, strOwn, 8192}}, S_OK, eRegionStatus_Replaced, 2},
        {"a stale object at the name", {{S_OK, strStale, 4096}, {S_OK, strStale, 4096}}, S_OK, eRegionStatus_Replaced, 1},
    };
    for (const Case& c : cases) {
        CNamingHistory history;
        // The script is copied, so each case starts from its own full list of answers.
        history.vAnswers = c.answers;
        CHistoryRegionReader reader;
        // The name question's result is reported apart from the region status, so a case can end
        // with hrName S_OK and the region still refused.
        const ServerRegionOpen opened = OpenServerRegion(history, reader);
        EXPECT_EQ(opened.hrName, c.hrName) << c.what;
        EXPECT_EQ(opened.status, c.status) << c.what;
        // Every status but Ok must leave the reader closed.
        EXPECT_EQ(reader.IsOpen(), c.status == eRegionStatus_Ok) << c.what;
        EXPECT_EQ(history.nAsked, c.nAsked) << c.what;
    }
    ::shm_unlink(("/" + strStale).c_str());
}

}  // namespace
