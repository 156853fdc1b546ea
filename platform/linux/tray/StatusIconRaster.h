#pragma once

#include "DBusTypes.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QRectF>

#include <array>

// Turns the store's icon frames into what the status item hands out: square images at the sizes
// panels draw their items (status notifier hosts pick the one nearest their slot and scale
// nothing else) and an icon for the XEmbed tray. The figures are drawn about the centre of their
// 22 × 18 box and leave its sides empty, so the box's height fills the square and its sides fall
// outside: the figure is as large as the host's own icons of that size. Mask icons (the
// monochrome style) are drawn in the mask colour, which the item sets to contrast with the panel;
// coloured figures get a dark rim on a light panel. A frame is rasterised once when it is first
// shown and kept by its cache key, so an animation step only looks it up; two generations keep
// the cache bounded across rebuilds.
class StatusIconRaster
{
public:
    static constexpr int logicalWidth = 22;
    static constexpr int logicalHeight = 18;
    // the square sizes handed to hosts, smallest first
    static constexpr std::array<int, 6> sizes { 16, 22, 24, 32, 48, 64 };

    // mask colours for a dark and for a light panel
    static QColor lightMaskColor() { return QColor(0xEC, 0xEF, 0xF4); }
    static QColor darkMaskColor() { return QColor(0x23, 0x26, 0x2E); }

    struct Frame
    {
        // one pixmap per entry of sizes
        SniIconPixmapList pixmaps;
        // made from the pixmaps when the tray icon first asks for it
        QIcon trayIcon;
    };

    // The rasterised frame of an icon (an empty frame for a null icon).
    const Frame& frame(const QIcon& icon);
    // The frame as an icon for Qt's tray icon, made once per frame and only where that icon shows.
    QIcon trayIcon(const QIcon& icon);
    // Number of frames rasterised so far (grows only when a new icon arrives).
    qint64 rasterisedCount() const { return m_rasterised; }

    QColor maskColor() const { return m_maskColor; }
    // A new colour drops every rasterised frame (mask frames must be drawn again).
    void setMaskColor(const QColor& color);

    // Where the 22 × 18 box goes in a square of side size: its height fills the square, its empty
    // sides reach past the square's, centred.
    static QRectF figureRect(int size);
    // ARGB32 in network byte order, as the status notifier protocol wants it.
    static SniIconPixmap toSniPixmap(const QImage& image);
    // The figure with a rim of width pixels in colour around its shape (coloured figures on a
    // light panel).
    static QImage withRim(const QImage& figure, const QColor& colour, int width);
    // True when the mask colour is for a light panel.
    bool isLightPanel() const;

private:
    Frame rasterise(const QIcon& icon) const;
    Frame& findOrRasterise(const QIcon& icon);

    static constexpr int generationSize = 40;
    QHash<qint64, Frame> m_current;
    QHash<qint64, Frame> m_previous;
    Frame m_empty;
    QColor m_maskColor = lightMaskColor();
    qint64 m_rasterised = 0;
};
