#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QIcon>

// The product icon "zel-vora" for window icons: from the desktop's icon theme where it is
// installed, else the PNGs in share/icons/hicolor beside the program's folder (PREFIX/bin/..,
// which is also how the build tree is laid out).
namespace ProductIcon {

inline QIcon windowIcon()
{
    QIcon fallback;
    const QString hicolor
        = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons/hicolor"));
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        const QString file = QStringLiteral("%1/%2x%2/apps/zel-vora.png").arg(hicolor).arg(size);
        if (QFileInfo::exists(file))
            fallback.addFile(file, QSize(size, size));
    }
    return QIcon::fromTheme(QStringLiteral("zel-vora"), fallback);
}

} // namespace ProductIcon
