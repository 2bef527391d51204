// The 256 colours of temperatures, blue (cold) through cyan to green (warm), and the two extra colours.
#pragma once

#include <QColor>

#include <array>

class CViewerPalette {
public:
    static constexpr int kSize = 256;
    static constexpr QRgb kAlarm = 0xFFFF8000U;    // orange: cold-spot labels, lowest box in alarm
    static constexpr QRgb kInvalid = 0xFF000000U;  // black with the reserved byte set: no value

    CViewerPalette();
    QRgb operator[](int nEntry) const { return m_aColours[static_cast<std::size_t>(nEntry)]; }
    const QRgb* Data() const { return m_aColours.data(); }

private:
    std::array<QRgb, kSize> m_aColours{};
};
