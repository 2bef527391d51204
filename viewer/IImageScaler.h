// Scales a grid of 32-bit cell colours to the picture size.
#pragma once

class QImage;

class IImageScaler {
public:
    virtual ~IImageScaler() = default;
    // Fills destination (its size and format stay) with source scaled to that size, row 0 of the source
    // on row 0 of the destination. False when it could not.
    virtual bool Scale(const QImage& source, QImage& destination) = 0;
};
