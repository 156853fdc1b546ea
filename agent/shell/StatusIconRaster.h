#pragma once

#include "DBusTypes.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QImage>

// Turns the store's icon frames into what the status item hands out: the images a status notifier
// host reads (22 × 18 at scale 1 and 2) and an icon for the XEmbed tray. Mask icons (the
// monochrome style) are drawn in a light colour, because hosts show pixmaps as they are and most
// panels are dark. A frame is rasterised once when it is first shown and kept by its cache key,
// so an animation step only looks it up; two generations keep the cache bounded across rebuilds.
class StatusIconRaster
{
public:
    static constexpr int logicalWidth = 22;
    static constexpr int logicalHeight = 18;
    // the colour of mask icons; light enough for a dark panel
    static QColor maskColor();

    struct Frame
    {
        QImage image1x;
        QImage image2x;
        SniIconPixmapList pixmaps;
        QIcon trayIcon;
    };

    // The rasterised frame of an icon (an empty frame for a null icon).
    const Frame& frame(const QIcon& icon);
    // Number of frames rasterised so far (grows only when a new icon arrives).
    qint64 rasterisedCount() const { return m_rasterised; }

    // ARGB32 in network byte order, as the status notifier protocol wants it.
    static SniIconPixmap toSniPixmap(const QImage& image);

private:
    static Frame rasterise(const QIcon& icon);

    static constexpr int generationSize = 40;
    QHash<qint64, Frame> m_current;
    QHash<qint64, Frame> m_previous;
    Frame m_empty;
    qint64 m_rasterised = 0;
};
