// Extents of texts in the control's main and small fonts, so that layout and labels can be computed
// (and tested) without a font.
#pragma once

#include <QSize>
#include <QString>

class ITextMeasure {
public:
    virtual ~ITextMeasure() = default;
    virtual QSize MainExtent(const QString& strText) const = 0;
    virtual QSize SmallExtent(const QString& strText) const = 0;
};
