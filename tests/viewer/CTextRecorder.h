// A paint device that keeps every text drawn on it with the box it covers, and draws nothing else:
// fit and overlap of labels are checked from what the painter really asked for.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QRect>
#include <QString>
#include <QTextItem>
#include <QTransform>

#include <vector>

// Painting goes to the private engine, which only appends each text item to m_vTexts. The device
// exists only to feed that engine a size and a resolution.
class CTextRecorder : public QPaintDevice {
public:
    struct DrawnText {
        QString strText;
        QRectF rcBox;  // from the pen position: advance wide, ascent above and descent below the baseline
    };

    // The engine keeps a reference to m_vTexts, so the recorder must outlive every painter that is
    // active on it.
    explicit CTextRecorder(QSize size) : m_size(size), m_engine(m_vTexts) {}

    QPaintEngine* paintEngine() const override { return &m_engine; }
    const std::vector<DrawnText>& Texts() const { return m_vTexts; }
    // Empties the record so that the next paint can be checked on its own.
    void Clear() { m_vTexts.clear(); }

protected:
    // Reports a resolution of 96 dots per inch. The millimetre sizes follow from it: 960 pixels *
    // 254 / 960 = 254 mm, which is 10 inches.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        // Stays consistent with a device pixel ratio of 1.
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        // Declaring every feature lets the painter hand text straight to drawTextItem instead of
        // emulating it.
        explicit Engine(std::vector<DrawnText>& vTexts) : QPaintEngine(AllFeatures), m_vTexts(vTexts) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        Type type() const override { return User; }
        // All drawing other than text is dropped.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            // Pen at (5, 20) with ascent 10, descent 3 and advance 30 gives the box (5, 10, 30,
            // 13).
            const QRectF rcBox(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            // Mapping through the painter's transform puts translated or scaled text into device
            // coordinates, where overlaps can be compared.
            m_vTexts.push_back({item.text(), state->transform().mapRect(rcBox)});
        }

    private:
        std::vector<DrawnText>& m_vTexts;
    };

    QSize m_size;
    std::vector<DrawnText> m_vTexts;
    // Mutable so that the const paintEngine can hand out a non-const pointer.
    mutable Engine m_engine;
};
