// Log lines of failed history writes, with repeats of an unchanged failure held back to one a minute.
#pragma once

#include "HistoryImageFile.h"

#include <cstdint>
#include <string>

// Used by the SAVE loop alone. A full disk fails every image; the operator gets the path and the error at
// once and then one line a minute with the number of images lost since the line before.
class CHistoryFailureLog {
public:
    // One image was lost for this failure.
    void Failed(const ImageWriteResult& result);
    // An image was saved: a failure after it is logged at once, and images lost unreported are counted.
    void Saved();

private:
    static constexpr std::uint32_t kRepeatMs = 60'000;

    std::string m_strLastKey;
    std::uint32_t m_dwLastLine = 0;
    int m_nLost = 0;
};
