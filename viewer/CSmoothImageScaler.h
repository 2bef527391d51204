// Smooth (bilinear) scaling drawn straight into the destination's own buffer.
#pragma once

#include "IImageScaler.h"

class CSmoothImageScaler : public IImageScaler {
public:
    bool Scale(const QImage& source, QImage& destination) override;
};
