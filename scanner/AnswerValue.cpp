// SequenceChannels: the channel list of the sequence answer.
#include "AnswerValue.h"

#include "CInstrumentLink.h"

// The text is split at every ',' or ';', and empty tokens from runs of separators are skipped.
// Only values of 1 or more are kept. For example, "1,,3" yields the tokens "1" and "3".
std::vector<std::int32_t> SequenceChannels(const std::string& strAnswer)
{
    std::vector<std::int32_t> vChannels;
    std::size_t nPos = 0;
    while (nPos < strAnswer.size()) {
        const std::size_t nEnd = strAnswer.find_first_of(",;", nPos);
        const std::size_t nLength = (nEnd == std::string::npos ? strAnswer.size() : nEnd) - nPos;
        if (nLength > 0) {
            const std::int32_t nChannel = CInstrumentLink::AnswerInteger(strAnswer.substr(nPos, nLength));
            if (nChannel >= 1)
                vChannels.push_back(nChannel);
        }
        // A last token with no separator after it ends the loop. A trailing separator moves nPos
        // to the end, which ends it too.
        if (nEnd == std::string::npos)
            break;
        nPos = nEnd + 1;
    }
    return vChannels;
}
