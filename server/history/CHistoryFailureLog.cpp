// Rate-limited log lines of failed history writes.
#include "CHistoryFailureLog.h"

#include "DebugPrint.h"
#include "TimeSource.h"

void CHistoryFailureLog::Failed(const ImageWriteResult& result)
{
    // The same step, error and folder is the same failure; image names change with every image.
    std::string key = result.szFailure != nullptr ? result.szFailure : "";
    key += '\n';
    key += std::to_string(result.nErrno);
    key += '\n';
    key += result.strPath.substr(0, result.strPath.rfind('/'));
    const std::uint32_t now = TimeSource().TickCount();
    if (key == m_strLastKey && now - m_dwLastLine < kRepeatMs) {
        ++m_nLost;
        return;
    }
    std::string line = DescribeImageWriteFailure(result);
    if (m_nLost > 0)
        line += " (" + std::to_string(m_nLost) + " more images lost since the last line)";
    DebugPrint("%s", line.c_str());
    m_strLastKey = std::move(key);
    m_dwLastLine = now;
    m_nLost = 0;
}

void CHistoryFailureLog::Saved()
{
    if (m_nLost > 0)
        DebugPrint("History images are saved again; %d more images were lost since the last failure line", m_nLost);
    m_strLastKey.clear();
    m_nLost = 0;
}
