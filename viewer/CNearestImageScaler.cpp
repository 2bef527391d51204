#include "CNearestImageScaler.h"

#include <QImage>

#include <cstdint>

bool CNearestImageScaler::Scale(const QImage& source, QImage& destination)
{
    if (source.isNull() || destination.isNull() || source.depth() != 32 || destination.depth() != 32)
        return false;
    const std::int64_t sw = source.width();
    const std::int64_t sh = source.height();
    const int dw = destination.width();
    const int dh = destination.height();
    for (int y = 0; y < dh; ++y) {
        // The source pixel whose centre is nearest to the centre of this destination pixel.
        const int sy = static_cast<int>(((2 * y + 1) * sh) / (2 * dh));
        const auto* pSource = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
        auto* pDestination = reinterpret_cast<QRgb*>(destination.scanLine(y));
        for (int x = 0; x < dw; ++x)
            pDestination[x] = pSource[((2 * x + 1) * sw) / (2 * dw)];
    }
    return true;
}
