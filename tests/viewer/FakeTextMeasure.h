// Text extents without a font: a fixed width per character in each font.
#pragma once

#include "ITextMeasure.h"

class FakeTextMeasure : public ITextMeasure {
public:
    QSize MainExtent(const QString& strText) const override { return {8 * static_cast<int>(strText.size()), 16}; }
    QSize SmallExtent(const QString& strText) const override { return {6 * static_cast<int>(strText.size()), 12}; }
};
