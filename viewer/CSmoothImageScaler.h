// Smooth (bilinear) scaling through QImage::scaled.
#pragma once

#include "IImageScaler.h"

class CSmoothImageScaler : public IImageScaler {
public:
    bool Scale(const QImage& source, QImage& destination) override;
};
