// The alarm journal's CSV: quoting, text and numbers whatever the locale.
#include "AlarmJournalCsv.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// 13.12.2026 07:00:00 UTC, 08:00 in the tests' zone.
constexpr FILETIME64 kMorning = 134'416'188'000'000'000ULL;

} // namespace

// Shows the whole format at once. There is a header, and rows end in CRLF. Times are ISO with the
// zone offset, and the tank is given as stored. Numbers use a point and drop a trailing .0 (25,
// not 25.0). A NaN lowest leaves its field empty. Uid and user appear only on the acknowledgement,
// which is why 77 is dropped. Quotes in a comment are doubled, and a field with a comma, quote or
// newline is quoted.
TEST(AnAlarmJournalCsv, QuotesWhatNeedsItAndWritesNumbersWithAPoint)
{
    CAlarmRow raised;
    raised.ftTime = kMorning;
    raised.nTank = 1;
    raised.nPlane = 0;
    raised.nAlarmId = 12;
    raised.fLowest = -3.5F;
    raised.fXMetres = 25.0F;
    raised.fYMetres = 4.25F;
    raised.fAreaM2 = 12.0F;
    raised.fThreshold = 5.0F;
    CAlarmRow acked = raised;
    acked.ftTime = kMorning + 90 * kFileTimeTicksPerSecond;
    acked.event = eAlarmEvent::Acknowledged;
    acked.nUid = 1000;
    acked.strUser = "ivanov";
    acked.strComment = "Обход: лёд, \"снаружи\"\nпроверено";
    CAlarmRow noData;
    noData.ftTime = kMorning + 3600 * kFileTimeTicksPerSecond;
    noData.nPlane = 5;
    noData.nAlarmId = 13;
    noData.type = eAlarmType::NoData;
    noData.fLowest = std::numeric_limits<float>::quiet_NaN();
    noData.fThreshold = 0.5F;
    noData.nUid = 77;  // not an acknowledgement: no user
    noData.strComment = "a,b";

    // The CSV comes back as UTF-8 bytes, so it is decoded before it is compared with the Cyrillic
    // plane names.
    const QByteArray csv = AlarmJournalCsv({raised, acked, noData});
    EXPECT_EQ(QString::fromUtf8(csv).toStdString(),
              QStringLiteral(
                  "time,tank,plane,plane_name,alarm_id,type,event,lowest_c,x_m,y_m,area_m2,threshold_c,uid,user,comment\r\n"
                  "2026-12-13T08:00:00+01:00,1,0,Основание,12,cold,raised,-3.5,25,4.25,12,5,,,\r\n"
                  "2026-12-13T08:01:30+01:00,1,0,Основание,12,cold,acknowledged,-3.5,25,4.25,12,5,1000,ivanov,"
                  "\"Обход: лёд, \"\"снаружи\"\"\nпроверено\"\r\n"
                  "2026-12-13T09:00:00+01:00,0,5,Верх,13,nodata,raised,,0,0,0,0.5,,,\"a,b\"\r\n")
                  .toStdString());
}

// Each special character is tried on its own: comma, double quote, LF and CR must each force
// quoting. Plain text and an empty comment stay unquoted.
TEST(AnAlarmJournalCsv, QuotesACommentForEachCharacterThatNeedsItAlone)
{
    const struct {
        const char* szComment;
        const char* szField;
    } kCases[] = {
        {"проверено", "проверено"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nnext", "\"line\nnext\""},
        {"line\rnext", "\"line\rnext\""},
        {"", ""},
    };
    for (const auto& test : kCases) {
        CAlarmRow row;
        row.ftTime = kMorning;
        row.strComment = test.szComment;
        const QString strCsv = QString::fromUtf8(AlarmJournalCsv({row}));
        // The comment is the last field. The two empty fields before it are uid and user, which a
        // non-acknowledgement row leaves blank.
        EXPECT_TRUE(strCsv.endsWith(QStringLiteral(",,%1\r\n").arg(QString::fromUtf8(test.szField))))
            << test.szComment << " gave " << strCsv.toStdString();
    }
}
