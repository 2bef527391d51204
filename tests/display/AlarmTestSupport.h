// What the display's alarm tests share: the application, a private bus with an alarms service of the
// test, and alarms to serve.
#pragma once

#include "BusFixture.h"
#include "FakeAlarmsService.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// One application for the process, on Qt's offscreen platform (a wide screen first, as the window
// tests have) with the project's fonts. Kept to the
// end of the process: destroyed among the static objects at exit, it would outlive the platform's
// input devices it still refers to.
inline void EnsureAlarmTestApp()
{
    if (QApplication::instance() != nullptr)
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen:configfile=" PYROLAN_DISPLAY_TEST_DIR "/screens.json", 1);
    ::setenv("FONTCONFIG_FILE", PYROLAN_FONTCONFIG_FILE, 1);
    static int argc = 1;
    static char name[] = "display_alarm_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// 13.12.2026 07:00:00 UTC, 08:00 in the tests' zone.
inline constexpr FILETIME64 kMorning = 134'416'188'000'000'000ULL;

inline CActiveAlarm TestAlarm(std::int64_t nId, int nTank, int nPlane, float fLowest, bool bAcknowledged = false)
{
    CActiveAlarm alarm;
    alarm.nAlarmId = nId;
    alarm.nTank = nTank;
    alarm.nPlane = nPlane;
    alarm.ftSince = kMorning + static_cast<FILETIME64>(nId) * 60 * kFileTimeTicksPerSecond;
    alarm.fLowest = fLowest;
    alarm.fXMetres = 25.0F;
    alarm.fYMetres = 5.0F;
    alarm.fAreaM2 = 12.0F;
    alarm.fThreshold = 5.0F;
    alarm.bAcknowledged = bAcknowledged;
    return alarm;
}

// The application first: the bus fixture would make a core application of its own.
class AlarmBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureAlarmTestApp();
        BusFixture::Options options;
        options.bRegister = false;
        m_pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(m_pBus->Started()) << m_pBus->Error();
        m_pService = std::make_unique<FakeAlarmsService>(m_pBus->Connect());
        ASSERT_TRUE(m_pService->Serving());
    }

    BusFixture& Bus() { return *m_pBus; }
    FakeAlarmsService& Service() { return *m_pService; }

private:
    std::unique_ptr<BusFixture> m_pBus;
    std::unique_ptr<FakeAlarmsService> m_pService;
};
