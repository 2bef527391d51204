// The broker's construction, update thread and interface methods.
#include "CPyrolanBroker.h"

#include "CTermoSensor4Quorax.h"
#include "CTermoSensorDummy.h"
#include "DebugPrint.h"
#include "FileTime.h"
#include "ServerFilePaths.h"
#include "SharedRegionLayout.h"
#include "TimeSource.h"

#include <algorithm>
#include <new>

namespace {

// Sleep between passes of the update loop. A plane is therefore published at most about ten times
// a second, and less often when polling and publishing take time.
constexpr std::uint32_t kUpdatePeriodMs = 100;

// Writes only the outputs the caller asked for. The interface methods reject a call only when
// every output pointer is null, so any subset of outputs may be requested.
template <typename T>
void Put(T* pOut, const T& value)
{
    if (pOut != nullptr)
        *pOut = value;
}

// Joins the two signed 32-bit halves of a bus time into one 64-bit time. Casting each half to
// unsigned keeps its bits, so a low half of -1 is used as 0xFFFFFFFF.
FILETIME64 FileTimeOf(std::int32_t ftH, std::int32_t ftL)
{
    return MakeFileTime(static_cast<std::uint32_t>(ftH), static_cast<std::uint32_t>(ftL));
}
// These reverse FileTimeOf. A low half above 0x7FFFFFFF comes out negative, and FileTimeOf turns
// it back into the same time.
std::int32_t HighOf(FILETIME64 ft) { return static_cast<std::int32_t>(FileTimeHigh(ft)); }
std::int32_t LowOf(FILETIME64 ft) { return static_cast<std::int32_t>(FileTimeLow(ft)); }

} // namespace

CPyrolanBroker::SensorFactory CPyrolanBroker::SensorFactory::Default()
{
    SensorFactory factory;
    factory.makeInstrument = [] { return std::make_unique<CTermoSensor4Quorax>(); };
    factory.makeDummy = [] { return std::make_unique<CTermoSensorDummy>(); };
    factory.makeAlarms = [](const CTermoSensor& sensor) {
        CAlarmSettings settings;
        const std::string strPath = CAlarmSettings::PathBeside(ServerConfigurationPath());
        std::vector<std::string> vErrors;
        // Errors found while reading the alarm rules are only logged, one line each, and the
        // monitor is still made from the settings that result.
        settings.ReadFile(strPath, vErrors);
        for (const std::string& strError : vErrors)
            DebugPrint("%s: %s\n", strPath.c_str(), strError.c_str());
        // The simulated sensor renews each plane once a round of all twelve; silence is longer than that.
        if (dynamic_cast<const CTermoSensorDummy*>(&sensor) != nullptr) {
            // Whole seconds for one round of the simulated sensor. Integer division truncates the
            // period, so a period under 1000 ms gives 0 and no raise. For example, 12 planes at
            // 2000 ms give 24 s, and the no-data limit is raised to at least 48 s.
            constexpr std::int32_t kRoundSeconds =
                CTermoSensorDummy::kPlaneCount * static_cast<std::int32_t>(CTermoSensorDummy::kRefreshPeriodMs / 1000);
            settings.m_nNoDataSeconds = std::max(settings.m_nNoDataSeconds, 2 * kRoundSeconds);
        }
        const int nTanks = sensor.GetTankCount();
        // The monitor is told the plane count of tank 0 only, or 0 when the sensor has no tanks.
        return std::make_unique<CAlarmMonitor>(settings, CAlarmMonitor::JournalPath(settings), sensor.Status(), nTanks,
                                               nTanks > 0 ? sensor.GetPlaneCount(0) : 0);
    };
    return factory;
}

CPyrolanBroker::CPyrolanBroker(SensorFactory factory) : m_factory(std::move(factory)) {}

CPyrolanBroker::~CPyrolanBroker() { FinalRelease(); }

// The flag is set before anything can fail, so a second call answers E_FAIL even when the first
// one failed.
HRESULT CPyrolanBroker::FinalConstruct()
{
    if (m_bConstructed)
        return E_FAIL;
    m_bConstructed = true;
    std::unique_ptr<CTermoSensor> sensor;
    try {
        // An empty factory or a factory answering nullptr counts as out of memory. A bad_alloc it
        // throws also gives E_OUTOFMEMORY, and any other exception gives E_FAIL.
        sensor = m_factory.makeInstrument ? m_factory.makeInstrument() : nullptr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    if (!sensor)
        return E_OUTOFMEMORY;
    try {
        HRESULT hr = sensor->InitSensor();
        // Only the result 1 replaces the instrument sensor with the simulated one. The instrument
        // sensor is released first, then the simulated sensor is made and started.
        if (hr == 1) {
            sensor.reset();
            try {
                // Only bad_alloc is caught here. Any other exception from the simulated factory
                // reaches the outer catch and gives E_FAIL.
                sensor = m_factory.makeDummy ? m_factory.makeDummy() : nullptr;
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            if (!sensor)
                return E_OUTOFMEMORY;
            hr = sensor->InitSensor();
            if (FAILED(hr)) {
                DebugPrint("CTermoSensorDummy::InitSensor UNEXPECTED ERROR 0x%X=%d !!!\n", static_cast<unsigned>(hr),
                           hr);
                return hr;
            }
        }
        m_pSensor = std::move(sensor);
        // A failure here leaves both region sizes at 0. The update loop then publishes nothing and
        // the shared-name calls answer errors, while the sensor's own questions still work.
        m_regions.InitSharedInfo(m_pSensor.get());
        if (m_factory.makeAlarms) {
            // The alarms are made only after the sensor is chosen, so the simulated sensor gets
            // the raised no-data limit from the default factory.
            m_pAlarms = m_factory.makeAlarms(*m_pSensor);
            if (m_pAlarms)
                m_pAlarms->Start();
        }
        m_bStop = false;
        // The thread starts last because UpdateLoop uses m_pSensor and m_pAlarms without checking
        // them. If the thread cannot start, the sensor and regions made so far stay until
        // FinalRelease.
        m_threadUpdate = std::thread(&CPyrolanBroker::UpdateLoop, this);
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

void CPyrolanBroker::FinalRelease()
{
    // Makes any later call do nothing, including the call from the destructor after an explicit
    // FinalRelease.
    if (m_bReleased)
        return;
    m_bReleased = true;
    // The thread is joined first, so no publication or alarm callback runs while the alarms,
    // regions and sensor are torn down. The alarms go before the sensor whose status they were
    // given.
    m_bStop = true;
    if (m_threadUpdate.joinable())
        m_threadUpdate.join();
    if (m_pAlarms) {
        m_pAlarms->Stop();
        m_pAlarms.reset();
    }
    m_regions.CloseSharedInfo();
    if (m_pSensor) {
        m_pSensor->Stop();
        m_pSensor.reset();
    }
}

void CPyrolanBroker::UpdateLoop()
{
    // The callback exists only when there is a monitor. An empty function lets PublishDirtyPlanes
    // skip the call.
    CBrokerRegions::PublishedPlane onPublished;
    if (m_pAlarms) {
        onPublished = [this](int nTank, int nPlane, const float* pfCells, std::int32_t nCount) {
            const int W = m_pSensor->GetPointsPerLine(nTank, nPlane);
            const int H = m_pSensor->GetLineCount(nTank, nPlane);
            // The product W*H is taken in 64 bits and checked against the cells just published.
            // For example, 320×240 = 76800 cells against a count of 70000 skips that plane instead
            // of handing the monitor more cells than were copied.
            if (static_cast<std::int64_t>(W) * H > nCount)
                return;
            std::int32_t nDX = 0;
            std::int32_t nDY = 0;
            m_pSensor->GetPlaneSize(nTank, nPlane, nDX, nDY);
            m_pAlarms->OnPlanePublished(nTank, nPlane, pfCells, W, H, nDX, nDY);
        };
    }
    try {
        // Each pass polls the sensor, publishes when a live region exists, then sleeps. m_bStop is
        // read once per pass, so FinalRelease may wait one period plus a poll.
        while (!m_bStop) {
            m_pSensor->Poll();
            if (m_regions.LiveSize() > 0)
                m_regions.PublishDirtyPlanes(*m_pSensor, onPublished);
            TimeSource().Sleep(kUpdatePeriodMs);
        }
    } catch (...) {
        // A failing publication ends the thread; the broker keeps answering from the sensor.
    }
    // After an exception ends the loop, the flag is set too, so the stop flag also marks a loop
    // that has finished. FinalRelease still joins the thread.
    m_bStop = true;
}

// The tank is checked before its plane count is read, because GetPlaneCount takes that tank.
// Callers must have checked m_pSensor first.
HRESULT CPyrolanBroker::CheckPlane(std::int32_t nTankIndex, std::int32_t nPlaneIndex) const
{
    if (nTankIndex < 0 || nTankIndex >= m_pSensor->GetTankCount())
        return E_INVALIDARG;
    if (nPlaneIndex < 0 || nPlaneIndex >= m_pSensor->GetPlaneCount(nTankIndex))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CPyrolanBroker::get_TankNumber(std::int32_t* pVal)
{
    // Every interface method answers E_ACCESSDENIED while no sensor was chosen, either before
    // FinalConstruct or after it failed.
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = m_pSensor->GetTankCount();
    return S_OK;
}

HRESULT CPyrolanBroker::get_PlaneNumber(std::int32_t nTankIndex, std::int32_t* pVal)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pVal == nullptr)
        return E_POINTER;
    if (nTankIndex < 0 || nTankIndex >= m_pSensor->GetTankCount())
        return E_INVALIDARG;
    *pVal = m_pSensor->GetPlaneCount(nTankIndex);
    return S_OK;
}

HRESULT CPyrolanBroker::get_LinesNumber(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t* pVal)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pVal == nullptr)
        return E_POINTER;
    if (const HRESULT hr = CheckPlane(nTankIndex, nPlaneIndex); FAILED(hr))
        return hr;
    *pVal = m_pSensor->GetLineCount(nTankIndex, nPlaneIndex);
    return S_OK;
}

HRESULT CPyrolanBroker::GetLineTemperature(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t nLineIndex,
                                           float* pfMinTemperature, float* pfMaxTemperature, float* pfAvgTemperature)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    // E_POINTER is returned only when all three outputs are null. The line index is checked
    // against that plane's own line count.
    if (pfMinTemperature == nullptr && pfMaxTemperature == nullptr && pfAvgTemperature == nullptr)
        return E_POINTER;
    if (const HRESULT hr = CheckPlane(nTankIndex, nPlaneIndex); FAILED(hr))
        return hr;
    if (nLineIndex < 0 || nLineIndex >= m_pSensor->GetLineCount(nTankIndex, nPlaneIndex))
        return E_INVALIDARG;
    try {
        // The outputs start as kInvalidTemperature, so a value the sensor leaves unset is reported
        // as invalid. An exception from the sensor comes before any Put, so the caller's outputs
        // stay untouched.
        float fMin = kInvalidTemperature, fMax = kInvalidTemperature, fAvg = kInvalidTemperature;
        m_pSensor->GetLineTemperature(nTankIndex, nPlaneIndex, nLineIndex, fMin, fMax, fAvg);
        Put(pfMinTemperature, fMin);
        Put(pfMaxTemperature, fMax);
        Put(pfAvgTemperature, fAvg);
    } catch (...) {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CPyrolanBroker::GetPlaneTemperature(std::int32_t nTankIndex, std::int32_t nPlaneIndex,
                                            float* pfMinTemperature, std::int32_t* pnLineIndex4MinTemperature,
                                            float* pfMaxTemperature, std::int32_t* pnLineIndex4MaxTemperature,
                                            float* pfAvgTemperature, std::int32_t* pnLastValidLine)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pfMinTemperature == nullptr && pnLineIndex4MinTemperature == nullptr && pfMaxTemperature == nullptr &&
        pnLineIndex4MaxTemperature == nullptr && pfAvgTemperature == nullptr && pnLastValidLine == nullptr)
        return E_POINTER;
    if (const HRESULT hr = CheckPlane(nTankIndex, nPlaneIndex); FAILED(hr))
        return hr;
    try {
        float fMin = kInvalidTemperature, fMax = kInvalidTemperature, fAvg = kInvalidTemperature;
        std::int32_t nMinLine = 0, nMaxLine = 0, nFirstEmpty = 0xFFFF;
        m_pSensor->GetPlaneTemperature(nTankIndex, nPlaneIndex, fMin, nMinLine, fMax, nMaxLine, fAvg, nFirstEmpty);
        Put(pfMinTemperature, fMin);
        Put(pnLineIndex4MinTemperature, nMinLine);
        Put(pfMaxTemperature, fMax);
        Put(pnLineIndex4MaxTemperature, nMaxLine);
        Put(pfAvgTemperature, fAvg);
        Put(pnLastValidLine, nFirstEmpty);
    } catch (...) {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CPyrolanBroker::GetPlaneInfo(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t* pnDXmeter,
                                     std::int32_t* pnDYmeter, std::int32_t* pnTermogrammCount4DX,
                                     std::int32_t* pnTermogrammCount4DY)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pnDXmeter == nullptr && pnDYmeter == nullptr && pnTermogrammCount4DX == nullptr &&
        pnTermogrammCount4DY == nullptr)
        return E_POINTER;
    if (const HRESULT hr = CheckPlane(nTankIndex, nPlaneIndex); FAILED(hr))
        return hr;
    std::int32_t nDX = 0, nDY = 0;
    m_pSensor->GetPlaneSize(nTankIndex, nPlaneIndex, nDX, nDY);
    Put(pnDXmeter, nDX);
    Put(pnDYmeter, nDY);
    // The sensor's point and line counts are narrowed to the 32-bit interface type.
    Put(pnTermogrammCount4DX, static_cast<std::int32_t>(m_pSensor->GetPointsPerLine(nTankIndex, nPlaneIndex)));
    Put(pnTermogrammCount4DY, static_cast<std::int32_t>(m_pSensor->GetLineCount(nTankIndex, nPlaneIndex)));
    return S_OK;
}

HRESULT CPyrolanBroker::GetSharedName(std::string* pstrSharedRegionName, std::int32_t* pDataSize)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pstrSharedRegionName == nullptr && pDataSize == nullptr)
        return E_POINTER;
    const std::int32_t nSize = m_regions.LiveSize();
    // Without a live region this method answers E_OUTOFMEMORY, whereas the history methods answer
    // E_ACCESSDENIED when their region is missing.
    if (nSize <= 0)
        return E_OUTOFMEMORY;
    try {
        // The name is valid only while the size is not 0, which the check above ensures. Copying
        // the string may throw, and that is reported as out of memory.
        Put(pstrSharedRegionName, m_regions.LiveName());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    Put(pDataSize, nSize);
    return S_OK;
}

HRESULT CPyrolanBroker::FindHistory(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                                    std::int32_t ftNeedL, std::int32_t bAfter, float fMinTemperatureLimit,
                                    float fMaxTemperatureLimit, std::int32_t* pftHasH, std::int32_t* pftHasL,
                                    float* pfMinTemperatureHas, float* pfMaxTemperatureHas)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pftHasH == nullptr && pftHasL == nullptr && pfMinTemperatureHas == nullptr && pfMaxTemperatureHas == nullptr)
        return E_POINTER;
    if (const HRESULT hr = CheckPlane(nTankIndex, nPlaneIndex); FAILED(hr))
        return hr;
    try {
        FILETIME64 ftHas = 0;
        float fMinHas = 0.0f, fMaxHas = 0.0f;
        // Nothing found gives S_FALSE and leaves every output untouched. bAfter is read as a
        // boolean, so any value other than 0 searches after the time.
        if (!m_pSensor->FindHistory(nTankIndex, nPlaneIndex, FileTimeOf(ftNeedH, ftNeedL), bAfter != 0,
                                    fMinTemperatureLimit, fMaxTemperatureLimit, ftHas, fMinHas, fMaxHas))
            return S_FALSE;
        Put(pftHasH, HighOf(ftHas));
        Put(pftHasL, LowOf(ftHas));
        Put(pfMinTemperatureHas, fMinHas);
        Put(pfMaxTemperatureHas, fMaxHas);
    } catch (...) {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CPyrolanBroker::GetErrorInterval(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                                         std::int32_t ftNeedL, std::int32_t bAfter, float fMinTemperature,
                                         float fMaxTemperature, std::int32_t* pftFromH, std::int32_t* pftFromL,
                                         std::int32_t* pftToH, std::int32_t* pftToL)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pftFromH == nullptr && pftFromL == nullptr && pftToH == nullptr && pftToL == nullptr)
        return E_POINTER;
    if (const HRESULT hr = CheckPlane(nTankIndex, nPlaneIndex); FAILED(hr))
        return hr;
    try {
        FILETIME64 ftFrom = 0, ftTo = 0;
        // The same split as FindHistory: S_FALSE without an interval, otherwise both bounds are
        // written as high and low halves.
        if (!m_pSensor->GetErrorInterval(nTankIndex, nPlaneIndex, FileTimeOf(ftNeedH, ftNeedL), bAfter != 0,
                                         fMinTemperature, fMaxTemperature, ftFrom, ftTo))
            return S_FALSE;
        Put(pftFromH, HighOf(ftFrom));
        Put(pftFromL, LowOf(ftFrom));
        Put(pftToH, HighOf(ftTo));
        Put(pftToL, LowOf(ftTo));
    } catch (...) {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CPyrolanBroker::GetSharedName4History(std::string* pstrSharedRegionName, std::int32_t* pDataSize)
{
    // Both the sensor and a history region are required before the name and size are given out.
    if (!m_pSensor || m_regions.HistorySize() <= 0)
        return E_ACCESSDENIED;
    if (pstrSharedRegionName == nullptr && pDataSize == nullptr)
        return E_POINTER;
    try {
        Put(pstrSharedRegionName, m_regions.HistoryName());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    Put(pDataSize, m_regions.HistorySize());
    return S_OK;
}

HRESULT CPyrolanBroker::FillHistoryData(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                                        std::int32_t ftNeedL, std::int32_t* pftHasH, std::int32_t* pftHasL)
{
    if (!m_pSensor || m_regions.HistorySize() <= 0)
        return E_ACCESSDENIED;
    // Unlike the other methods, this one needs both time halves, because they are written without
    // Put.
    if (pftHasH == nullptr || pftHasL == nullptr)
        return E_POINTER;
    if (const HRESULT hr = CheckPlane(nTankIndex, nPlaneIndex); FAILED(hr))
        return hr;
    try {
        HistoryImage image;
        // The sensor decodes the image first, and then it is copied into the region. When the
        // region refuses it, for example because it does not fit, the error is returned and the
        // times are not written.
        if (!m_pSensor->FillHistoryData(nTankIndex, nPlaneIndex, FileTimeOf(ftNeedH, ftNeedL), image))
            return S_FALSE;
        const HRESULT hr = m_regions.FillHistoryRegion(nTankIndex, nPlaneIndex, image);
        if (FAILED(hr))
            return hr;
        *pftHasH = HighOf(image.ftTime);
        *pftHasL = LowOf(image.ftTime);
    } catch (...) {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CPyrolanBroker::GetHistoryState(std::int32_t* pnState)
{
    // The pointer is checked before the sensor and the region, unlike the other methods, so a null
    // pointer gives E_POINTER even without a sensor.
    if (pnState == nullptr)
        return E_POINTER;
    if (!m_pSensor || m_regions.HistorySize() <= 0)
        return E_ACCESSDENIED;
    *pnState = static_cast<std::int32_t>(m_pSensor->GetHistoryState());
    return S_OK;
}

HRESULT CPyrolanBroker::GetInstrumentStatus(bool* pbConnected, double* pdSecondsSinceTrace,
                                            std::uint64_t* pnTracesDecoded, std::uint64_t* pnMalformedBlocks,
                                            std::uint64_t* pnConnections)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pbConnected == nullptr && pdSecondsSinceTrace == nullptr && pnTracesDecoded == nullptr &&
        pnMalformedBlocks == nullptr && pnConnections == nullptr)
        return E_POINTER;
    // One snapshot is taken so that all five answers come from the same moment.
    const CSensorStatus::Snapshot status = m_pSensor->Status().GetSnapshot();
    Put(pbConnected, status.bConnected);
    Put(pdSecondsSinceTrace, status.dSecondsSinceTrace);
    Put(pnTracesDecoded, status.nTracesDecoded);
    Put(pnMalformedBlocks, status.nMalformedBlocks);
    Put(pnConnections, status.nConnections);
    return S_OK;
}

HRESULT CPyrolanBroker::GetPlaneAge(std::int32_t nTankIndex, std::int32_t nPlaneIndex, double* pdSeconds)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pdSeconds == nullptr)
        return E_POINTER;
    if (const HRESULT hr = CheckPlane(nTankIndex, nPlaneIndex); FAILED(hr))
        return hr;
    *pdSeconds = m_pSensor->Status().GetPlaneAge(GlobalPlaneIndex(nTankIndex, nPlaneIndex));
    return S_OK;
}

HRESULT CPyrolanBroker::GetPlaneAges(std::vector<double>* pvSeconds)
{
    if (!m_pSensor)
        return E_ACCESSDENIED;
    if (pvSeconds == nullptr)
        return E_POINTER;
    // The vector is cleared first, so the result holds exactly one age per plane. For example,
    // with two tanks of six planes there are 12 values, and index 7 is tank 1, plane 1.
    pvSeconds->clear();
    // Planes are kept in global order: tank 1's follow tank 0's six.
    for (std::int32_t t = 0; t < m_pSensor->GetTankCount(); ++t)
        for (std::int32_t p = 0; p < m_pSensor->GetPlaneCount(t); ++p)
            pvSeconds->push_back(m_pSensor->Status().GetPlaneAge(GlobalPlaneIndex(t, p)));
    return S_OK;
}
