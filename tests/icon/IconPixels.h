/*
 * Turns a figure or a finished QIcon into a premultiplied ARGB32 image and measures it.
 * renderImage() draws straight through the renderer, while iconImage() takes what an icon already
 * holds; both give the same format, so results at equal scale can be compared with ==. The point
 * lookups derive the scale from the image width, so they need an image that covers the whole box.
 */
#pragma once

#include "IconThemeRenderer.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cmath>

// Pixel helpers for the icon tests. Points are given in the figures' own y-up coordinates of
// the 22 x 18 box and mapped to the image rows here, so a figure drawn upside down fails.
namespace IconPixels {

inline constexpr double boxWidth = 22;
inline constexpr double boxHeight = 18;

inline QImage renderImage(WidgetTheme theme, double phase, bool colored, int cpuTier, double scale)
{
    QImage image(
        int(std::lround(boxWidth * scale)), int(std::lround(boxHeight * scale)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    IconThemeRenderer::renderSingle(
        &painter, QRectF(0, 0, image.width(), image.height()), theme, phase, colored, cpuTier);
    painter.end();
    return image;
}

inline QImage iconImage(const QIcon& icon, double scale, QIcon::Mode mode = QIcon::Normal)
{
    const QPixmap pixmap = icon.pixmap(IconThemeRenderer::iconSize, scale, mode);
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    return image;
}

inline QPoint pixelOf(const QImage& image, QPointF point)
{
    const double scale = image.width() / boxWidth;
    // At scale 4 the image is 88 by 72 pixels, and the point (11, 17) lands on pixel (44, 4): a
    // high y gives a low row.
    return { int(std::floor(point.x() * scale)), int(std::floor((boxHeight - point.y()) * scale)) };
}

inline QColor colorAt(const QImage& image, QPointF point)
{
    const QPoint pixel = pixelOf(image, point);
    // A point on the box's bottom or right edge maps one past the last row or column, for example
    // y = 0 to row 72 at scale 4, and reads as transparent.
    if (!image.rect().contains(pixel))
        return QColor(Qt::transparent);
    return image.pixelColor(pixel);
}

inline bool sameColor(const QColor& actual, const QColor& expected, double tolerance = 0.02)
{
    return std::abs(actual.redF() - expected.redF()) <= tolerance
        && std::abs(actual.greenF() - expected.greenF()) <= tolerance
        && std::abs(actual.blueF() - expected.blueF()) <= tolerance
        && std::abs(actual.alphaF() - expected.alphaF()) <= tolerance;
}

inline QString describe(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.redF(), 0, 'f', 3)
        .arg(color.greenF(), 0, 'f', 3)
        .arg(color.blueF(), 0, 'f', 3)
        .arg(color.alphaF(), 0, 'f', 3);
}

// Bounding box of the pixels covered at least half.
inline QRect coveredBounds(const QImage& image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= 128)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace IconPixels
