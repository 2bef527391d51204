// Greying and the freshness band.
#include "CFreshnessPainter.h"

#include "ViewerRect.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Translucent black under the band and translucent grey over old value boxes.
const QColor kBandGround(0, 0, 0, 160);
const QColor kBoxVeil(96, 96, 96, 150);

// A zero time or one that cannot be converted reads as no data. A time on ftNow's local day shows
// the time only; any other, including when ftNow cannot be converted, shows the date too.
QString LastDataText(FILETIME64 ftLastData, FILETIME64 ftNow)
{
    CalendarTime last, now;
    if (ftLastData == 0 || !FileTimeToLocalCalendar(ftLastData, last))
        return QStringLiteral("последние данные: нет");
    const bool bToday = FileTimeToLocalCalendar(ftNow, now) && now.nYear == last.nYear && now.nMonth == last.nMonth &&
                        now.nDay == last.nDay;
    if (bToday)
        return QString::asprintf("последние данные: %02d:%02d:%02d", last.nHour, last.nMinute, last.nSecond);
    return QString::asprintf("последние данные: %02d.%02d.%04d %02d:%02d:%02d", last.nDay, last.nMonth, last.nYear,
                             last.nHour, last.nMinute, last.nSecond);
}

}  // namespace

QStringList CFreshnessPainter::BandLines(ViewerFreshness freshness, const ShownPlane& shown, FILETIME64 ftLastData,
                                         FILETIME64 ftNow)
{
    QStringList vLines;
    // A lost server is said with the time of its last data, and nothing else is added.
    if (freshness == ViewerFreshness::NoServer) {
        vLines << QStringLiteral("НЕТ СВЯЗИ С СЕРВЕРОМ") << LastDataText(ftLastData, ftNow);
        return vLines;
    }
    const bool bInstrumentLost = freshness == ViewerFreshness::NoInstrument;
    if (bInstrumentLost)
        vLines << QStringLiteral("НЕТ СВЯЗИ С ПРИБОРОМ");
    // The age is said only while the plane is stale and the freshness is Stale or NoInstrument.
    if (shown.bStale && (freshness == ViewerFreshness::Stale || bInstrumentLost))
        vLines << QString::asprintf("ДАННЫЕ УСТАРЕЛИ: %d с", shown.nAgeSeconds);
    // An earlier server's copy is said to wait also before the new server's first check.
    const bool bWaitingSaid =
        freshness == ViewerFreshness::Waiting || (freshness == ViewerFreshness::Unknown && shown.bOldData);
    if (shown.bWaiting && (bWaitingSaid || bInstrumentLost)) {
        // Two lines at most: without the instrument the time of the copy shown says enough.
        if (!bInstrumentLost || !shown.bOldData)
            vLines << QStringLiteral("ОЖИДАНИЕ ДАННЫХ");
        // Example: NoInstrument over an earlier server's waiting copy with a known time gives the
        // instrument line, the age line if stale, then the copy's time, with no waiting line.
        if (shown.bOldData && ftLastData != 0)
            vLines << LastDataText(ftLastData, ftNow);
    }
    return vLines;
}

void CFreshnessPainter::GreyImage(QImage& image)
{
    // Every other format is converted to RGB32 first, so each pixel can be read as one QRgb.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* pLine = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = pLine[x];
            // A weighted grey with weights 11, 16 and 5 out of 32, then three parts grey to one
            // part colour. Example: pure red gives grey 87 and the pixel (129, 65, 65); alpha is
            // kept.
            const int nGrey = (qRed(c) * 11 + qGreen(c) * 16 + qBlue(c) * 5) / 32;
            pLine[x] = qRgba((nGrey * 3 + qRed(c)) / 4, (nGrey * 3 + qGreen(c)) / 4, (nGrey * 3 + qBlue(c)) / 4,
                             qAlpha(c));
        }
    }
}

void CFreshnessPainter::DrawBand(QPainter& painter, const QRect& rcPicture, const QStringList& vLines,
                                 const QFont& font)
{
    if (!HasArea(rcPicture) || vLines.isEmpty())
        return;
    // A unit of one letter ("с") stays on the line of its number when a line has to wrap.
    static const QRegularExpression lastShortWord(QStringLiteral(" (\\S)$"), QRegularExpression::MultilineOption);
    const QString strText = vLines.join(QLatin1Char('\n')).replace(lastShortWord, QStringLiteral("\u00A0\\1"));
    const QRect rcText = rcPicture.adjusted(4, 4, -4, -4);
    QFont fontBand(font);
    fontBand.setBold(true);
    // A narrow picture takes the text in a smaller font, down to half its size, and wraps what still
    // does not fit.
    const auto widest = [&vLines](const QFont& f) {
        int nWidest = 0;
        for (const QString& strLine : vLines)
            nWidest = std::max(nWidest, QFontMetrics(f).horizontalAdvance(strLine));
        return nWidest;
    };
    const bool bPixels = fontBand.pixelSize() > 0;
    // A size that is not positive stops the loop at once. Pixel sizes shrink by 1 and point sizes
    // by 0.5; the loop stops once the widest line fits or the size reaches half, so 16 px shrinks
    // to 8 px at the smallest.
    const double dFull = bPixels ? fontBand.pixelSize() : fontBand.pointSizeF();
    // A pixel to spare on each side: word wrapping measures a little wider than the lines' advance.
    for (double dSize = dFull; dSize > 0.0 && widest(fontBand) > rcText.width() - 2 && dSize > dFull / 2;) {
        dSize -= bPixels ? 1.0 : 0.5;
        if (bPixels)
            fontBand.setPixelSize(static_cast<int>(dSize));
        else
            fontBand.setPointSizeF(dSize);
    }
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    // The band is the wrapped text's height plus 4 px of margin above and below, but never taller
    // than the picture.
    const QRect rcNeeded = QFontMetrics(fontBand).boundingRect(rcText, flags, strText);
    const int nHeight = std::min(rcPicture.height(), rcNeeded.height() + 8);
    const QRect rcBand(rcPicture.x(), rcPicture.y(), rcPicture.width(), nHeight);
    // Clip, font and pen are changed here, so save and restore keep them from reaching later
    // drawing.
    painter.save();
    painter.setClipRect(rcBand);
    painter.fillRect(rcBand, kBandGround);
    painter.setFont(fontBand);
    painter.setPen(Qt::white);
    painter.drawText(rcText, flags, strText);
    painter.restore();
}

void CFreshnessPainter::GreyValueBoxes(QPainter& painter,
                                       const std::array<CPlaneRow, CViewerLayout::kPlaneRows>& vRows,
                                       const std::array<bool, CViewerLayout::kPlaneRows>& abOld)
{
    for (std::size_t k = 0; k < vRows.size(); ++k) {
        // Only columns marked old and present are veiled, and only boxes that have an area.
        if (!abOld[k] || vRows[k].bAbsent)
            continue;
        if (HasArea(vRows[k].rcMax))
            painter.fillRect(vRows[k].rcMax, kBoxVeil);
        if (HasArea(vRows[k].rcMin))
            painter.fillRect(vRows[k].rcMin, kBoxVeil);
    }
}
