#include "CSmoothImageScaler.h"

#include <QImage>

bool CSmoothImageScaler::Scale(const QImage& source, QImage& destination)
{
    if (source.isNull() || destination.isNull())
        return false;
    QImage scaled = source.scaled(destination.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return false;
    if (scaled.format() != destination.format())
        scaled = scaled.convertToFormat(destination.format());
    if (scaled.isNull())
        return false;
    // Taking the scaled image's buffer saves copying a full picture on every paint.
    destination = std::move(scaled);
    return true;
}
