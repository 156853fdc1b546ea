#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

// The colour Plasma draws its panels in. Plasma's desktop theme paints the panel in its own
// colours where it brings them (Breeze Dark's, Breeze Light's) and in the colour scheme's window
// background where it does not (the default Breeze theme, which so follows the colour scheme);
// both are read from the configuration files Plasma itself reads.
class PlasmaTheme
{
public:
    // The folders searched, the user's own first (XDG_CONFIG_HOME, then XDG_CONFIG_DIRS; and
    // XDG_DATA_HOME, then XDG_DATA_DIRS, for the installed themes).
    struct Roots
    {
        QStringList configDirs;
        QStringList dataDirs;
    };

    // The folders of this session.
    static Roots sessionRoots();

    // The panel's background; Breeze's light one when nothing says otherwise, as Plasma does.
    static QColor panelColor(const Roots& roots);
    // The desktop theme's name (plasmarc), "default" when none is set.
    static QString themeName(const Roots& roots);
    // The configuration files whose change may change the panel's colour.
    static QStringList watchedFiles(const Roots& roots);

    // A colour entry of a KDE configuration file's text ("r,g,b", "r,g,b,a" or "#rrggbb"), none
    // when the group or the key is missing or the value is no colour.
    static std::optional<QColor> colorEntry(const QByteArray& text, const QString& group, const QString& key);
    // A text entry of a KDE configuration file's text.
    static std::optional<QString> entry(const QByteArray& text, const QString& group, const QString& key);
};
