/*
 * Reads KDE's configuration and theme files as plain text to find the colour a Plasma panel is
 * painted in. panelColor() takes the theme's name from themeName(), looks for that theme's own
 * colours under the data folders, then in kdeglobals under the configuration folders, and ends at
 * a built-in colour. These look-ups share cascade(), which passes one file's text after another to
 * a parser built on entry(). Nothing is cached, so after a change to a watched file it is enough
 * to ask again.
 */
#include "PlasmaTheme.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

const QString windowColors = QStringLiteral("Colors:Window");
const QString backgroundKey = QStringLiteral("BackgroundNormal");

// Breeze's window background, the colour scheme Plasma starts with
constexpr QRgb breezeWindow = qRgb(0xEF, 0xF0, 0xF1);

// A missing, unreadable, oversized or empty file gives the same empty result, which cascade()
// skips.
QByteArray readSmall(const QString& path)
{
    QFile file(path);
    // configuration files are small; anything far larger is no configuration file
    constexpr qint64 limit = 1 << 20;
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return {};
    // The limit is applied again because a file can grow after its size was asked, and special
    // files may report a size of 0.
    return file.read(limit);
}

// The first of the files, in order, that has the entry (a user's file overrides the system's).
template <typename Read>
auto cascade(const QStringList& dirs, const QString& name, Read read) -> decltype(read(QByteArray()))
{
    for (const QString& dir : dirs) {
        const QByteArray text = readSmall(dir + QLatin1Char('/') + name);
        if (text.isEmpty())
            continue;
        // Tests whether a value was found, not whether it is empty: "name=" in the user's file
        // ends the search with an empty string, while a colour that does not parse lets the next
        // folder answer.
        if (auto value = read(text))
            return value;
    }
    return std::nullopt;
}

QStringList pathList(const char* variable, const QString& fallback)
{
    QStringList dirs;
    // Relative entries are dropped: "/etc/xdg/:conf:/opt/xdg" gives "/etc/xdg" and "/opt/xdg".
    for (const QString& dir : qEnvironmentVariable(variable, fallback).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dirs.append(QDir::cleanPath(dir));
    }
    return dirs;
}

} // namespace

PlasmaTheme::Roots PlasmaTheme::sessionRoots()
{
    Roots roots;
    // The user's folder must come first: cascade() stops at the first hit and watchedFiles() takes
    // the first folder.
    roots.configDirs.append(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    roots.configDirs.append(pathList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")));
    roots.dataDirs.append(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    roots.dataDirs.append(pathList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")));
    return roots;
}

std::optional<QString> PlasmaTheme::entry(const QByteArray& text, const QString& group, const QString& key)
{
    const QByteArray header = '[' + group.toUtf8() + ']';
    const QByteArray wanted = key.toUtf8();
    bool inGroup = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // The whole line has to match, so "[Colors:Window][Inactive]" ends the group
            // "Colors:Window" instead of continuing it.
            inGroup = line == header;
            continue;
        }
        if (!inGroup)
            continue;
        // Only the first "=" separates; later ones belong to the value. A line without one, or
        // with nothing before it, is skipped.
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        QByteArray name = line.left(equals).trimmed();
        // flags such as [$e] after the key
        if (const qsizetype flags = name.indexOf("[$"); flags > 0)
            name = name.left(flags).trimmed();
        if (name == wanted)
            return QString::fromUtf8(line.mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

std::optional<QColor> PlasmaTheme::colorEntry(const QByteArray& text, const QString& group, const QString& key)
{
    const std::optional<QString> value = entry(text, group, key);
    if (!value)
        return std::nullopt;
    // Only "#" forms reach QColor's parser; a colour word such as "red" has a single part and is
    // refused below.
    if (value->startsWith(QLatin1Char('#'))) {
        const QColor named = QColor::fromString(*value);
        return named.isValid() ? std::optional<QColor>(named) : std::nullopt;
    }
    const QStringList parts = value->split(QLatin1Char(','));
    if (parts.size() != 3 && parts.size() != 4)
        return std::nullopt;
    // Alpha stays 255 when three numbers are given: "239,240,241" is opaque, while "239,240,300"
    // is no colour at all.
    int channels[4] = { 0, 0, 0, 255 };
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        channels[i] = parts.at(i).trimmed().toInt(&ok);
        if (!ok || channels[i] < 0 || channels[i] > 255)
            return std::nullopt;
    }
    return QColor(channels[0], channels[1], channels[2], channels[3]);
}

// panelColor() builds a path from the result, so "../other" or ".hidden" becomes "default"; later
// folders are not asked for a better name.
QString PlasmaTheme::themeName(const Roots& roots)
{
    const std::optional<QString> name = cascade(roots.configDirs, QStringLiteral("plasmarc"),
        [](const QByteArray& text) { return entry(text, QStringLiteral("Theme"), QStringLiteral("name")); });
    // a folder's name below the themes' folder, nothing else
    if (!name || name->isEmpty() || name->contains(QLatin1Char('/')) || name->startsWith(QLatin1Char('.')))
        return QStringLiteral("default");
    return *name;
}

QColor PlasmaTheme::panelColor(const Roots& roots)
{
    const auto background = [](const QByteArray& text) { return colorEntry(text, windowColors, backgroundKey); };
    // a theme with colours of its own paints the panel in them
    const QString theme = QStringLiteral("plasma/desktoptheme/") + themeName(roots);
    // A theme without a "colors" file, or without a valid entry in it, falls through to the colour
    // scheme.
    if (const std::optional<QColor> own = cascade(roots.dataDirs, theme + QStringLiteral("/colors"), background))
        return *own;
    if (const std::optional<QColor> scheme = cascade(roots.configDirs, QStringLiteral("kdeglobals"), background))
        return *scheme;
    return QColor(breezeWindow);
}

QStringList PlasmaTheme::watchedFiles(const Roots& roots)
{
    QStringList files;
    // Only the user's copies are listed, whether or not they exist yet; constFirst() must not be
    // called on an empty list.
    if (!roots.configDirs.isEmpty()) {
        files.append(roots.configDirs.constFirst() + QStringLiteral("/kdeglobals"));
        files.append(roots.configDirs.constFirst() + QStringLiteral("/plasmarc"));
    }
    return files;
}
