/*
 * Builds the 256-entry ramp: blue into cyan over 96 entries, then cyan towards green.
 */
#include "CViewerPalette.h"

CViewerPalette::CViewerPalette()
{
    for (int i = 0; i < 96; ++i)
        m_aColours[static_cast<std::size_t>(i)] = qRgb(0, (256 * i) / 96, 255);
    for (int i = 96; i < kSize; ++i)
        m_aColours[static_cast<std::size_t>(i)] = qRgb(0, 255, 255 - (256 * (i - 96)) / 160);
}
