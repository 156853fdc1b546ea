#pragma once

#include "DBusTypes.h"

#include <QImage>
#include <QtEndian>

// A status item's pixmap as an image: ARGB32 in network byte order, row by row.
inline QImage fromSni(const SniIconPixmap& pixmap)
{
    QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
    const auto* data = reinterpret_cast<const quint32*>(pixmap.bytes.constData());
    for (int y = 0; y < pixmap.height; ++y)
        for (int x = 0; x < pixmap.width; ++x)
            image.setPixel(x, y, qFromBigEndian(data[y * pixmap.width + x]));
    return image;
}
