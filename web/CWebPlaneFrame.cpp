// Header, padding and temperatures of a plane frame.
#include "CWebPlaneFrame.h"

#include "CViewerSettings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Values at or below this count as invalid and are left out of the lowest and highest. kNoValue
// lies below it, so a header value of kNoValue could never be a measurement.
constexpr float kInvalidBelow = -289.9F;

} // namespace

CWebPlaneFrame::CWebPlaneFrame() : m_finder(*this) {}

QJsonValue CWebPlaneFrame::JsonNumber(float f)
{
    if (!std::isfinite(f))
        return QJsonValue(QJsonValue::Null);
    char sz[32];
    // Called without a precision, to_chars writes the shortest text that reads back as the same
    // float. Parsing that text as a double gives 0.1F as 0.1, not as the double nearest the float
    // (0.100000001490116…), which JSON would otherwise print.
    const auto written = std::to_chars(sz, sz + sizeof sz, f);
    double d = 0.0;
    std::from_chars(sz, written.ptr, d);
    return d;
}

QByteArray CWebPlaneFrame::Make(const PlantPlane& plane, int nSlot, const QJsonObject& extra)
{
    const int W = plane.nCellsX;
    const int H = plane.nCellsY;
    // Zero cells when either side is zero or negative. The product is taken in size_t so that a
    // large W times H cannot overflow int.
    const std::size_t nCells = W > 0 && H > 0 ? static_cast<std::size_t>(W) * static_cast<std::size_t>(H) : 0;
    // Null when there is no image, when it holds fewer values than W times H, or when there are no
    // cells. The frame then has no range, no spots and no values after its header.
    const float* pfCells = plane.pCells && plane.pCells->size() >= nCells && nCells > 0 ? plane.pCells->data() : nullptr;
    const float fThreshold = ViewerSettings().AlarmThreshold(plane.nPlane);

    // Lowest, highest and the cold areas as the control's renderer finds them.
    double dLowest = 999.0;
    double dHighest = -999.0;
    for (std::size_t i = 0; pfCells != nullptr && i < nCells; ++i) {
        const float v = pfCells[i];
        if (v > kInvalidBelow) {
            dLowest = std::min(dLowest, static_cast<double>(v));
            dHighest = std::max(dHighest, static_cast<double>(v));
        }
    }
    // A range needs the highest at least 0.001 above the lowest. A flat plane gives no range. So
    // does one with no valid value: lowest stays 999 and highest stays -999, so the difference is
    // negative. The header then carries kNoValue for both.
    const bool bRange = pfCells != nullptr && dHighest - dLowest >= 0.001;
    m_vSpots.clear();
    // Spots are looked for only when the threshold is above the lowest value. With lowest 12.0 and
    // threshold 10.0 the list stays empty.
    if (bRange && static_cast<double>(fThreshold) > dLowest) {
        // The mask only grows, so later images of the same size reuse it.
        if (m_vMask.size() < 2 * nCells)
            m_vMask.resize(2 * nCells);
        const CViewerSettings& settings = ViewerSettings();
        m_finder.FindColdSpots(pfCells, W, H, QRect(0, 0, W, H), fThreshold, plane.nDXmeter, plane.nDYmeter,
            settings.m_fExpandFraction, m_vMask.data(), m_vSpots);
        CColdSpotFinder::OrderAndThin(m_vSpots, settings.m_fCrossFraction);
    }
    QJsonArray spots;
    for (const CColdSpot& spot : m_vSpots) {
        // With empty extents the three rectangles stack within the area's box, its top row first.
        const int nLeft = spot.rcTemperature.left();
        const int nTop = spot.rcTemperature.top();
        const int nRight = spot.rcArea.left() + spot.rcArea.width();
        const int nBottom = spot.rcArea.top() + spot.rcArea.height();
        // x1 is inclusive, so it is the right edge minus one. Rows turn over: picture row 0 is the
        // top. With H=10, an area with top 2 and height 3 has bottom 5, which gives y0=5 and y1=7.
        spots.append(QJsonObject{{"x0", nLeft}, {"x1", nRight - 1}, {"y0", H - nBottom}, {"y1", H - 1 - nTop},
            {"alarm", spot.bAlarm}, {"temperature", spot.strTemperature}, {"centre", spot.strCentre},
            {"area", spot.strArea}});
    }

    QJsonObject header{{"type", "plane"}, {"tank", plane.nTank}, {"plane", plane.nPlane}, {"slot", nSlot},
        {"counter", plane.nCounter}, {"cellsX", W}, {"cellsY", H}, {"dxMeters", plane.nDXmeter},
        {"dyMeters", plane.nDYmeter}, {"lowest", JsonNumber(bRange ? static_cast<float>(dLowest) : kNoValue)},
        {"highest", JsonNumber(bRange ? static_cast<float>(dHighest) : kNoValue)},
        {"threshold", JsonNumber(fThreshold)}, {"spots", spots}};
    // A key of extra that is already in the header replaces its value.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        header.insert(it.key(), it.value());

    static_assert(std::endian::native == std::endian::little, "frames are little-endian");
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    const auto nJson = static_cast<std::uint32_t>(json.size());
    // The JSON length is rounded up to a multiple of 4, so the floats start 4-aligned. Thirteen
    // bytes of JSON give nPadded 16, and the values then start at byte 20.
    const std::size_t nPadded = (static_cast<std::size_t>(nJson) + 3) & ~std::size_t{3};
    const std::size_t nValues = pfCells != nullptr ? nCells : 0;
    // The frame is the JSON length as 4 bytes, then the JSON, then zero bytes up to nPadded, then
    // the floats. The array starts zero-filled, so the padding needs no writing.
    QByteArray frame(static_cast<qsizetype>(4 + nPadded + nValues * sizeof(float)), '\0');
    char* p = frame.data();
    std::memcpy(p, &nJson, 4);
    std::memcpy(p + 4, json.constData(), nJson);
    if (nValues > 0)
        std::memcpy(p + 4 + nPadded, pfCells, nValues * sizeof(float));
    return frame;
}
