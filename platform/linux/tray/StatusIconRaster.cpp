/*
 * Paints an icon at the panel sizes, converts the pixels to the protocol's bytes and caches the
 * result under the icon's cache key. frame() and trayIcon() both go through findOrRasterise() and
 * so share one Frame; trayIcon() builds its QIcon from the stored bytes instead of painting again.
 * The mask colour affects the painting but is not part of the key, which is why setMaskColor() has
 * to empty the cache.
 */
#include "StatusIconRaster.h"

#include <QPainter>
#include <QtEndian>

#include <algorithm>

void StatusIconRaster::setMaskColor(const QColor& color)
{
    if (color == m_maskColor)
        return;
    m_maskColor = color;
    // Coloured frames go too, since their rim depends on this colour. References handed out by
    // frame() end here.
    m_current.clear();
    m_previous.clear();
}

QRectF StatusIconRaster::figureRect(int size)
{
    // For size 22 the width is 22 * 22 / 18 = 26.9 and the left edge -2.4, so about 2.4 pixels are
    // cut off at either side.
    const double width = double(size) * logicalWidth / logicalHeight;
    return QRectF((size - width) / 2, 0, width, size);
}

// The reference points into the cache: use it before the next call to frame(), trayIcon() or
// setMaskColor(), which may move or drop the frame.
const StatusIconRaster::Frame& StatusIconRaster::frame(const QIcon& icon)
{
    if (icon.isNull())
        return m_empty;
    return findOrRasterise(icon);
}

QIcon StatusIconRaster::trayIcon(const QIcon& icon)
{
    if (icon.isNull())
        return {};
    Frame& frame = findOrRasterise(icon);
    if (frame.trayIcon.isNull()) {
        for (const SniIconPixmap& pixmap : std::as_const(frame.pixmaps)) {
            QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
            // Undoes toSniPixmap(): the bytes are one unbroken run, so the input pointer carries
            // on from row to row.
            const auto* in = reinterpret_cast<const quint32*>(pixmap.bytes.constData());
            for (int y = 0; y < pixmap.height; ++y) {
                auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
                for (int x = 0; x < pixmap.width; ++x)
                    line[x] = qFromBigEndian(*in++);
            }
            frame.trayIcon.addPixmap(QPixmap::fromImage(std::move(image)));
        }
    }
    return frame.trayIcon;
}

StatusIconRaster::Frame& StatusIconRaster::findOrRasterise(const QIcon& icon)
{
    // Copies of a QIcon share this key; an icon built anew gets another one and is painted again,
    // even if it looks the same.
    const qint64 key = icon.cacheKey();
    if (auto it = m_current.find(key); it != m_current.end())
        return *it;
    // A full generation becomes the previous one and the older one is dropped, so at most 2 * 40
    // frames are held. Rotating before the insertions below keeps m_current within its limit.
    if (m_current.size() >= generationSize) {
        m_previous = std::move(m_current);
        m_current.clear();
    }
    if (auto it = m_previous.find(key); it != m_previous.end()) {
        // Still in use: the frame moves back to the current generation without repainting, and is
        // taken out before erase() invalidates the iterator.
        Frame moved = std::move(*it);
        m_previous.erase(it);
        return *m_current.insert(key, std::move(moved));
    }
    ++m_rasterised;
    return *m_current.insert(key, rasterise(icon));
}

StatusIconRaster::Frame StatusIconRaster::rasterise(const QIcon& icon) const
{
    Frame frame;
    const bool mask = icon.isMask();
    for (int size : sizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, and what the figure leaves uncovered must be
        // transparent.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF target = figureRect(size);
        const QSize box(logicalWidth, logicalHeight);
        // drawn engines paint at any size (the box's fraction of a pixel through the painter's
        // scale); an icon made of a fixed pixmap is scaled up to fit
        if (icon.actualSize(box) == box) {
            // At size 22 the scale is 22 / 18 = 1.22, taking the box's x from 0..22 to -2.4..24.4.
            painter.translate(target.topLeft());
            painter.scale(target.width() / logicalWidth, target.height() / logicalHeight);
            icon.paint(&painter, QRect(QPoint(0, 0), box), Qt::AlignCenter);
            painter.resetTransform();
        } else {
            // icon.pixmap() may return less than the size asked for, so drawPixmap() does the
            // enlarging.
            const QPixmap pixmap = icon.pixmap(target.size().toSize());
            painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
        }
        if (mask) {
            // SourceIn keeps the alpha already painted and replaces only the colour, so smooth
            // edges survive.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), m_maskColor);
        }
        // The painter must let go of the image before it is replaced or converted.
        painter.end();
        // on a light panel the coloured figures' pale fills (yellow, light blue) would hardly
        // show: a dark rim around the figure keeps it legible
        if (!mask && isLightPanel())
            image = withRim(image, m_maskColor, std::max(1, size / 22));
        frame.pixmaps.append(toSniPixmap(image));
    }
    return frame;
}

bool StatusIconRaster::isLightPanel() const
{
    // the mask colour is chosen to contrast with the panel: dark means a light panel
    return m_maskColor.lightnessF() < 0.5;
}

QImage StatusIconRaster::withRim(const QImage& figure, const QColor& colour, int width)
{
    // the figure's shape grown by width pixels, in the rim's colour, under the figure itself
    QImage rim(figure.size(), QImage::Format_ARGB32_Premultiplied);
    rim.fill(Qt::transparent);
    QPainter painter(&rim);
    // Width 1 stamps 8 shifted copies, width 2 stamps 24; what passes the image's edge is clipped.
    for (int dy = -width; dy <= width; ++dy) {
        for (int dx = -width; dx <= width; ++dx) {
            if (dx != 0 || dy != 0)
                painter.drawImage(QPoint(dx, dy), figure);
        }
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(rim.rect(), colour);
    // Under SourceIn the figure would wipe out the rim wherever it is transparent itself.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPoint(0, 0), figure);
    painter.end();
    return rim;
}

SniIconPixmap StatusIconRaster::toSniPixmap(const QImage& source)
{
    // Removes the premultiplication: half-transparent white goes from 0x80808080 to 0x80FFFFFF.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    SniIconPixmap pixmap;
    pixmap.width = image.width();
    pixmap.height = image.height();
    pixmap.bytes.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    // Big-endian order puts alpha first: 0xFF23262E is stored as the bytes FF 23 26 2E on any
    // machine.
    auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            *out++ = qToBigEndian(line[x]);
    }
    return pixmap;
}
