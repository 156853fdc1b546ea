/*
 * Draws each icon once at two sizes and keeps the result by the icon's cache key, so a repeated
 * frame costs a hash lookup. A new key goes through rasterise, which paints the images, packs them
 * as bus pixmaps and builds the tray icon from the same pixels.
 */
#include "StatusIconRaster.h"

#include <QPainter>
#include <QtEndian>

QColor StatusIconRaster::maskColor()
{
    return QColor(0xEC, 0xEF, 0xF4);
}

// The reference points into a cache that later calls change, so copy whatever must outlive the
// next call.
const StatusIconRaster::Frame& StatusIconRaster::frame(const QIcon& icon)
{
    if (icon.isNull())
        return m_empty;
    const qint64 key = icon.cacheKey();
    if (auto it = m_current.constFind(key); it != m_current.constEnd())
        return *it;
    // Each generation holds at most 40 frames: the 41st new key pushes the full set into
    // m_previous and drops what was there.
    if (m_current.size() >= generationSize) {
        m_previous = std::move(m_current);
        m_current.clear();
    }
    if (auto it = m_previous.find(key); it != m_previous.end()) {
        Frame moved = std::move(*it);
        m_previous.erase(it);
        return *m_current.insert(key, std::move(moved));
    }
    ++m_rasterised;
    return *m_current.insert(key, rasterise(icon));
}

StatusIconRaster::Frame StatusIconRaster::rasterise(const QIcon& icon)
{
    Frame frame;
    const bool mask = icon.isMask();
    auto draw = [&](int scale) {
        QImage image(logicalWidth * scale, logicalHeight * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        icon.paint(&painter, image.rect(), Qt::AlignCenter);
        if (mask) {
            // SourceIn keeps the painted alpha and replaces the colour, so antialiased edges
            // survive the tint.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), maskColor());
        }
        painter.end();
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    frame.image1x = draw(1);
    frame.image2x = draw(2);
    frame.pixmaps = { toSniPixmap(frame.image1x), toSniPixmap(frame.image2x) };

    QPixmap pixmap2x = QPixmap::fromImage(frame.image2x);
    // With ratio 2 the 44 × 36 pixels count as 22 × 18 logical ones.
    pixmap2x.setDevicePixelRatio(2.0);
    frame.trayIcon.addPixmap(QPixmap::fromImage(frame.image1x));
    frame.trayIcon.addPixmap(pixmap2x);
    return frame;
}

SniIconPixmap StatusIconRaster::toSniPixmap(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    SniIconPixmap pixmap;
    pixmap.width = image.width();
    pixmap.height = image.height();
    pixmap.bytes.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        // An opaque mask pixel 0xFFECEFF4 goes out as the bytes FF EC EF F4.
        for (int x = 0; x < image.width(); ++x)
            *out++ = qToBigEndian(line[x]);
    }
    return pixmap;
}
