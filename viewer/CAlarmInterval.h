// A stretch of consecutive stored images out of the alarm limits, as the history answers it.
#pragma once

#include "FileTime.h"

struct CAlarmInterval {
    FILETIME64 ftFrom = 0;
    FILETIME64 ftTo = 0;
};
