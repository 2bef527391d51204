// One plane image as the page's binary frame: its temperatures, the plane panel's lowest and highest
// values and the cold-spot labels as the control places them, in the plane's cells.
#pragma once

#include "CColdSpotFinder.h"
#include "ITextMeasure.h"
#include "PlantSnapshot.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <vector>

// Answers empty text extents to its finder: the label rectangles it places in a W x H "picture" then
// are the area's box in cells, which is what the page needs.
class CWebPlaneFrame : private ITextMeasure {
public:
    // A value no measurement gives; lowest and highest of a plane without values.
    static constexpr float kNoValue = -299.9F;

    CWebPlaneFrame();
    CWebPlaneFrame(const CWebPlaneFrame&) = delete;
    CWebPlaneFrame& operator=(const CWebPlaneFrame&) = delete;

    // The frame of plane (its pCells may be null: no temperatures follow), with the keys of extra added
    // to its header. Keeps the finder's texts and buffers for the next image of the same plane.
    QByteArray Make(const PlantPlane& plane, int nSlot, const QJsonObject& extra = {});

    // A float as the shortest decimal that reads back as it, for JSON; NaN and infinities give null.
    static QJsonValue JsonNumber(float f);

private:
    QSize MainExtent(const QString&) const override { return {}; }
    QSize SmallExtent(const QString&) const override { return {}; }

    CColdSpotFinder m_finder;
    std::vector<std::uint8_t> m_vMask;
    std::vector<CColdSpot> m_vSpots;
};
