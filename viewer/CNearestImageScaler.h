// Nearest-neighbour scaling of 32-bit pixels straight into the destination's own buffer: needs no
// second picture, so it serves when smooth scaling cannot be had.
#pragma once

#include "IImageScaler.h"

class CNearestImageScaler : public IImageScaler {
public:
    bool Scale(const QImage& source, QImage& destination) override;
};
