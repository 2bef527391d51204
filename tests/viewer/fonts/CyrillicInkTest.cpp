// The viewer's default face on Qt's offscreen platform: "MS Shell Dlg" resolves through the project's
// fontconfig alias to a face with Cyrillic glyphs, and Russian text draws as letters of full width.
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

const QString kWord = QStringLiteral("История");

QFont PixelFont(const QString& strFamily)
{
    QFont font(strFamily);
    font.setPixelSize(16);
    return font;
}

QImage Draw(const QFont& font, const QString& strText)
{
    const int nAdvance = QFontMetrics(font).horizontalAdvance(strText);
    QImage image(nAdvance + 20, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(10, 28, strText);
    return image;
}

// Leftmost and rightmost column holding a pixel darker than mid-grey; -1, -2 when there is none.
std::pair<int, int> InkColumns(const QImage& image)
{
    int nLeft = -1;
    int nRight = -2;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 128) {
                if (nLeft < 0)
                    nLeft = x;
                nRight = x;
                break;
            }
    return {nLeft, nRight};
}

} // namespace

TEST(TheViewersDefaultFace, DrawsRussianTextAsLettersOffscreen)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("FONTCONFIG_FILE", PYROLAN_FONTCONFIG_FILE, 1);
    int argc = 1;
    char name[] = "viewer_font_tests";
    char* argv[] = {name, nullptr};
    const QGuiApplication app(argc, argv);

    const QFont font = PixelFont(QStringLiteral("MS Shell Dlg"));
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
    const QRawFont raw = QRawFont::fromFont(font);
    for (const QChar c : kWord)
        EXPECT_TRUE(raw.supportsCharacter(c)) << "no glyph for U+" << std::hex << static_cast<int>(c.unicode());

    // A missing glyph draws the same empty box for every letter: each letter must leave ink of its own.
    std::set<QByteArray> letters;
    for (const QChar c : kWord) {
        const QImage image = Draw(font, QString(c));
        const auto [nLeft, nRight] = InkColumns(image);
        EXPECT_GE(nRight, nLeft) << "no ink for U+" << std::hex << static_cast<int>(c.unicode());
        letters.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    EXPECT_EQ(letters.size(), static_cast<std::size_t>(kWord.size()));

    // The word's ink spans nearly its advance, as the same word does in the face the alias names.
    const int nAdvance = QFontMetrics(font).horizontalAdvance(kWord);
    const auto [nLeft, nRight] = InkColumns(Draw(font, kWord));
    const auto [nExpectedLeft, nExpectedRight] = InkColumns(Draw(PixelFont(QStringLiteral("DejaVu Sans")), kWord));
    EXPECT_GT(nRight - nLeft + 1, nAdvance * 8 / 10);
    EXPECT_LE(nRight - nLeft + 1, nAdvance + 2);
    EXPECT_EQ(nRight - nLeft, nExpectedRight - nExpectedLeft);
}
