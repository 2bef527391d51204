// Name, open, name again: the region is taken only from a server that answered throughout.
#include "OpenServerRegion.h"

namespace {

// Both overloads run this same sequence: ask for the name, open it, then ask again. Reader needs
// Close() and Open(name, size) that returns an eRegionStatus. AskName fills a string and an int32
// and returns an HRESULT.
template <typename Reader, typename AskName>
ServerRegionOpen OpenConfirmed(Reader& reader, AskName askName)
{
    ServerRegionOpen result;
    // Closing first means a reader mapped by an earlier call never outlives a failed first
    // question. That early return keeps status NotOpen.
    reader.Close();
    result.hrName = askName(&result.strName, &result.nSize);
    if (FAILED(result.hrName))
        return result;
    result.status = reader.Open(result.strName, result.nSize);
    if (result.status != eRegionStatus_Ok)
        return result;
    std::string strAgain;
    std::int32_t nAgain = 0;
    // hrName is overwritten here, so on acceptance it holds the confirming answer, which may be
    // S_FALSE as well as S_OK.
    result.hrName = askName(&strAgain, &nAgain);
    if (FAILED(result.hrName)) {
        reader.Close();
        result.status = eRegionStatus_NotOpen;
    } else if (strAgain != result.strName || nAgain != result.nSize) {
        reader.Close();
        result.status = eRegionStatus_Replaced;
    }
    return result;
}

}  // namespace

ServerRegionOpen OpenServerRegion(IPyrolanBroker& broker, CLiveRegionReader& reader)
{
    return OpenConfirmed(reader, [&](std::string* pstrName, std::int32_t* pnSize) {
        return broker.GetSharedName(pstrName, pnSize);
    });
}

ServerRegionOpen OpenServerRegion(IPyrolanBrokerHistory& history, CHistoryRegionReader& reader)
{
    return OpenConfirmed(reader, [&](std::string* pstrName, std::int32_t* pnSize) {
        return history.GetSharedName4History(pstrName, pnSize);
    });
}
