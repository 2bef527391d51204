#include "CNearestImageScaler.h"

#include <QImage>

#include <cstdint>
#include <cstring>
#include <vector>

bool CNearestImageScaler::Scale(const QImage& source, QImage& destination)
{
    if (source.isNull() || destination.isNull() || source.depth() != 32 || destination.depth() != 32)
        return false;
    const std::int64_t sw = source.width();
    const std::int64_t sh = source.height();
    const int dw = destination.width();
    const int dh = destination.height();
    // The source column of each destination column: the one whose centre is nearest to its centre.
    std::vector<int> vColumns(static_cast<std::size_t>(dw));
    for (int x = 0; x < dw; ++x)
        vColumns[static_cast<std::size_t>(x)] = static_cast<int>(((2 * x + 1) * sw) / (2 * dw));
    int nLastSource = -1;
    for (int y = 0; y < dh; ++y) {
        const int sy = static_cast<int>(((2 * y + 1) * sh) / (2 * dh));
        auto* pDestination = reinterpret_cast<QRgb*>(destination.scanLine(y));
        if (sy == nLastSource) {
            // Enlarged pictures repeat a source row many times: copy the row already made.
            std::memcpy(pDestination, destination.constScanLine(y - 1), static_cast<std::size_t>(dw) * sizeof(QRgb));
            continue;
        }
        nLastSource = sy;
        const auto* pSource = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
        for (int x = 0; x < dw; ++x)
            pDestination[x] = pSource[vColumns[static_cast<std::size_t>(x)]];
    }
    return true;
}
