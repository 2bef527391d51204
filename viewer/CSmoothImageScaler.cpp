#include "CSmoothImageScaler.h"

#include <QImage>
#include <QPainter>

bool CSmoothImageScaler::Scale(const QImage& source, QImage& destination)
{
    if (source.isNull() || destination.isNull())
        return false;
    // Drawn into the picture the caller keeps: QImage::scaled would allocate, clear and hand over a
    // whole new picture on every call.
    QPainter painter(&destination);
    if (!painter.isActive())
        return false;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(destination.rect(), source);
    return true;
}
