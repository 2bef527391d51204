// What the running broker has published into its LIVE region, read as a client reads it.
#pragma once

#include "CLiveRegionReader.h"
#include "IPyrolanBroker.h"
#include "WaitUntil.h"

#include <cstdio>
#include <string>
#include <vector>

// Opens the LIVE region by the name and size the broker answers, waits until record 0 (tank 0,
// plane 0) holds a publication (counter 2) and describes records 0 and 1: counter, fixed fields and,
// for record 0, the cells. Answers the failure instead when there is one.
inline std::string PublishedFirstPlane(IPyrolanBroker& broker)
{
    std::string strName;
    std::int32_t nSize = 0;
    if (broker.GetSharedName(&strName, &nSize) != S_OK)
        return "GetSharedName failed";
    CLiveRegionReader reader;
    if (reader.Open(strName, nSize) != eRegionStatus_Ok)
        return "open failed: " + reader.ErrorString();
    std::vector<float> vCells;
    std::int32_t nCounter = 0;
    const bool bPublished = WaitUntil([&] {
        return reader.CopyTemperatures(0, vCells, 10, &nCounter) == eRegionStatus_Ok && nCounter >= 2;
    });
    if (!bPublished)
        return "record 0 never published, counter " + std::to_string(nCounter);
    LiveRecordInfo first;
    LiveRecordInfo second;
    std::vector<float> vSecond;
    std::int32_t nSecondCounter = 0;
    if (reader.ReadRecordInfo(0, first) != eRegionStatus_Ok || reader.ReadRecordInfo(1, second) != eRegionStatus_Ok ||
        reader.CopyTemperatures(1, vSecond, 10, &nSecondCounter) != eRegionStatus_Ok)
        return "records unreadable";
    std::string text = "record 0 counter " + std::to_string(nCounter) + ", tank " +
                       std::to_string(first.nTankIndex) + " plane " + std::to_string(first.nPlaneIndex) + ", " +
                       std::to_string(first.nTermogrammCount4DX) + " x " +
                       std::to_string(first.nTermogrammCount4DY) + ":";
    for (const float f : vCells) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), " %g", static_cast<double>(f));
        text += buffer;
    }
    text += "; record 1 counter " + std::to_string(nSecondCounter) + ", tank " + std::to_string(second.nTankIndex) +
            " plane " + std::to_string(second.nPlaneIndex);
    return text;
}

// PublishedFirstPlane's answer for the simulated sensor with the table's CSV picture: plane 0 was
// published once, plane 1 not yet (it is refreshed 30 s later).
inline constexpr const char* kPublishedDummyPlane =
    "record 0 counter 2, tank 0 plane 0, 3 x 3: 5 6 7 3 9 4 3 8 5; record 1 counter 1, tank 0 plane 1";
