// Client side of the LIVE region: maps it read-only and copies plane records by the head/tail rule,
// checking every offset and size against the mapped bytes first.
#pragma once

#include "CSharedMemory.h"
#include "RegionStatus.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A record's fixed fields, as read and checked.
struct LiveRecordInfo {
    std::uint32_t nOffset = 0;
    std::int32_t nRecordSize = 0;
    std::int32_t nTankIndex = 0;
    std::int32_t nPlaneIndex = 0;
    std::int32_t nTailOffset = 0;
    std::int32_t nDXmeter = 0;
    std::int32_t nDYmeter = 0;
    std::int32_t nTermogrammCount4DX = 0;
    std::int32_t nTermogrammCount4DY = 0;
    std::int32_t nCellCount = 0;
};

class CLiveRegionReader {
public:
    // Maps the region. nAnnouncedSize is the size the broker answered (0: not known); an object
    // smaller than that is refused, and so is one that no running server holds (Replaced).
    eRegionStatus Open(const std::string& strName, std::int64_t nAnnouncedSize = 0);
    void Close();
    bool IsOpen() const { return m_memory.IsOpen(); }
    std::size_t MappedSize() const { return m_memory.Size(); }
    // Why Open failed, with the system's error text where there is one.
    std::string ErrorString() const;
    // errno of the failing system call of Open; 0 when there was none.
    int ErrorNumber() const { return m_memory.ErrorNumber(); }
    // Ok while the server that created the mapped object holds it, whatever became of its name;
    // Replaced once that server closed it or ended (the mapping stays readable, but is no longer
    // written); NotOpen without a mapping. One fcntl, no bus call.
    eRegionStatus CheckReplaced() const;

    // dwTickCount, read with acquire order; 0 when nothing is mapped.
    std::uint32_t TickCount() const;
    std::string Version() const;
    // nRecordCount as stored (it may exceed the 24 entries of the offset table).
    int RecordCount() const;
    // Reads and checks record k's fixed fields.
    eRegionStatus ReadRecordInfo(int nRecord, LiveRecordInfo& info) const;
    // Copies record k's temperatures into vTemperatures (resized to its cell count) by the head/tail
    // rule: up to nMaxCopies copies until head and tail before and after agree. Answers Ok for a
    // consistent copy, Torn when none was (the last copy stays), or the error of ReadRecordInfo.
    // pnCounter, when given, receives the head counter of the copy taken.
    eRegionStatus CopyTemperatures(int nRecord, std::vector<float>& vTemperatures, int nMaxCopies = 10,
                                   std::int32_t* pnCounter = nullptr) const;

    // The first record (of those the header counts and the table holds) whose fields name the tank and
    // plane and check out. Ok with *pnRecord set, or NoSuchRecord.
    eRegionStatus FindRecord(std::int32_t nTankIndex, std::int32_t nPlaneIndex, int* pnRecord) const;
    // Record k's head counter (acquire order), after the checks of ReadRecordInfo.
    eRegionStatus ReadHeadCounter(int nRecord, std::int32_t* pnCounter) const;
    // Copies record k's cells into the caller's buffer of nBufferCells floats, only when its head
    // counter differs from nSinceCounter (nullopt: always), by the head/tail rule of CopyTemperatures.
    // Ok: *pnCells cells copied, *pnCounter their head counter. Unchanged: nothing copied. TooLarge:
    // the record holds more cells than the buffer, nothing copied. Torn: the buffer holds a torn copy,
    // the outputs are untouched. Else the error of ReadRecordInfo.
    eRegionStatus CopyIfChanged(int nRecord, std::optional<std::int32_t> nSinceCounter, float* pBuffer,
                                std::size_t nBufferCells, std::int32_t* pnCounter, std::int32_t* pnCells,
                                int nMaxCopies = 10) const;

private:
    // The head/tail copy of a checked record into nCells floats at pBuffer; *pnCounter the head seen last.
    eRegionStatus CopyCells(const LiveRecordInfo& info, float* pBuffer, int nMaxCopies, std::int32_t* pnCounter) const;

    CSharedMemory m_memory;
    eRegionStatus m_eOpenStatus = eRegionStatus_NotOpen;
    std::int64_t m_nAnnouncedSize = 0;
};
