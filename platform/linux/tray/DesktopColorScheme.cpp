#include "DesktopColorScheme.h"

#include "StatusIconRaster.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString xfconfService = QStringLiteral("org.xfce.Xfconf");
const QString xfconfPath = QStringLiteral("/org/xfce/Xfconf");
const QString xfconfInterface = QStringLiteral("org.xfce.Xfconf");
const QString panelChannel = QStringLiteral("xfce4-panel");
const QString darkModeProperty = QStringLiteral("/panels/dark-mode");
const QString xsettingsChannel = QStringLiteral("xsettings");
const QString themeProperty = QStringLiteral("/Net/ThemeName");
// a configuration file is written as a new file renamed over the old one, often several in a row
// (a colour scheme and a theme applied together): one reading once they are written
constexpr int plasmaRereadMs = 150;

std::optional<QPalette>& notedPalette()
{
    static std::optional<QPalette> palette;
    return palette;
}

bool isDark(const QColor& color)
{
    return color.lightnessF() < 0.5;
}

// What Qt falls back to when the platform theme has no palette of its own.
bool isBuiltInPalette(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Window) == QColor(0xEF, 0xEF, 0xEF)
        && palette.color(QPalette::Active, QPalette::WindowText) == QColor(Qt::black);
}

} // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Plasma's panel: its files are at hand, so its colour is known from the start
    if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("kde"), Qt::CaseInsensitive)) {
        m_plasmaRoots = PlasmaTheme::sessionRoots();
        m_plasmaPanelDark = plasmaPanelIsDark(m_plasmaRoots);
        m_panelDark = m_plasmaPanelDark;
        watchPlasmaPanel();
    }
    m_maskColor = maskColorFor(std::nullopt, themePalette(), qEnvironmentVariable("XDG_CURRENT_DESKTOP"), m_panelDark);
    if (!m_bus.isConnected())
        return;
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    // asynchronous: a portal that starts slowly (or never answers) must not hold up the agent
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, "Read");
    read << appearanceGroup << colorSchemeKey;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            setPortalPreference(preferenceFromVariant(reply.arguments().constFirst()));
    });
    // XFCE's panel is dark or light by its own setting, which no portal reports
    if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("xfce"), Qt::CaseInsensitive)) {
        m_bus.connect(xfconfService, xfconfPath, xfconfInterface, QStringLiteral("PropertyChanged"), this,
            SLOT(onXfconfChanged(QString, QString, QDBusVariant)));
        readXfcePanel();
    }
}

void DesktopColorScheme::readXfcePanel()
{
    const auto read = [this](const QString& channel, const QString& property, auto apply) {
        QDBusMessage get
            = QDBusMessage::createMethodCall(xfconfService, xfconfPath, xfconfInterface, QStringLiteral("GetProperty"));
        get << channel << property;
        auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, apply](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusMessage reply = call->reply();
            QVariant value;
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                value = reply.arguments().constFirst();
            if (value.metaType() == QMetaType::fromType<QDBusVariant>())
                value = value.value<QDBusVariant>().variant();
            apply(value);
            update();
        });
    };
    read(panelChannel, darkModeProperty, [this](const QVariant& value) {
        m_xfceDarkMode = value.metaType().id() == QMetaType::Bool ? std::optional<bool>(value.toBool()) : std::nullopt;
    });
    read(xsettingsChannel, themeProperty, [this](const QVariant& value) {
        m_xfceTheme
            = value.metaType().id() == QMetaType::QString ? std::optional<QString>(value.toString()) : std::nullopt;
    });
}

bool DesktopColorScheme::plasmaPanelIsDark(const PlasmaTheme::Roots& roots)
{
    return isDark(PlasmaTheme::panelColor(roots));
}

void DesktopColorScheme::watchPlasmaPanel()
{
    if (m_plasmaRoots.configDirs.isEmpty())
        return;
    m_plasmaReread = new QTimer(this);
    m_plasmaReread->setSingleShot(true);
    m_plasmaReread->setInterval(plasmaRereadMs);
    connect(m_plasmaReread, &QTimer::timeout, this, &DesktopColorScheme::readPlasmaPanel);
    m_plasmaWatcher = new QFileSystemWatcher(this);
    // the folder sees a file replaced (or made for the first time), the file itself a write in place
    m_plasmaWatcher->addPath(m_plasmaRoots.configDirs.constFirst());
    for (const QString& file : PlasmaTheme::watchedFiles(m_plasmaRoots)) {
        if (QFileInfo::exists(file))
            m_plasmaWatcher->addPath(file);
    }
    const auto reread = [this] { m_plasmaReread->start(); };
    connect(m_plasmaWatcher, &QFileSystemWatcher::directoryChanged, this, reread);
    connect(m_plasmaWatcher, &QFileSystemWatcher::fileChanged, this, reread);
}

void DesktopColorScheme::readPlasmaPanel()
{
    // a replaced file is no longer watched: the new one is
    const QStringList watched = m_plasmaWatcher->files();
    for (const QString& file : PlasmaTheme::watchedFiles(m_plasmaRoots)) {
        if (!watched.contains(file) && QFileInfo::exists(file))
            m_plasmaWatcher->addPath(file);
    }
    m_plasmaPanelDark = plasmaPanelIsDark(m_plasmaRoots);
    update();
}

void DesktopColorScheme::onXfconfChanged(const QString& channel, const QString& property, const QDBusVariant&)
{
    if ((channel == panelChannel && property == darkModeProperty)
        || (channel == xsettingsChannel && property == themeProperty))
        readXfcePanel();
}

std::optional<bool> DesktopColorScheme::xfcePanelIsDark(
    std::optional<bool> darkMode, const std::optional<QString>& themeName)
{
    if (darkMode && *darkMode)
        return true;
    // without dark mode the panel is drawn in the GTK theme's colours
    if (themeName && !themeName->isEmpty())
        return themeName->contains(QLatin1String("dark"), Qt::CaseInsensitive);
    // dark mode off and no theme known: GTK's own, light
    if (darkMode)
        return false;
    return std::nullopt;
}

void DesktopColorScheme::update()
{
    m_panelDark = m_plasmaPanelDark ? m_plasmaPanelDark : xfcePanelIsDark(m_xfceDarkMode, m_xfceTheme);
    const QColor color
        = maskColorFor(m_portal, themePalette(), qEnvironmentVariable("XDG_CURRENT_DESKTOP"), m_panelDark);
    if (color == m_maskColor)
        return;
    m_maskColor = color;
    emit maskColorChanged(color);
}

void DesktopColorScheme::noteThemePalette(const QPalette& palette)
{
    notedPalette() = palette;
}

std::optional<QPalette> DesktopColorScheme::themePalette()
{
    return notedPalette();
}

std::optional<DesktopColorScheme::Preference> DesktopColorScheme::preferenceFromVariant(const QVariant& value)
{
    QVariant inner = value;
    // the portal's Read wraps the value in a second variant; allow a few levels, no more
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    uint number = 0;
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        number = static_cast<uint>(inner.toLongLong(&ok));
        ok = ok && inner.toLongLong() >= 0 && inner.toLongLong() <= 2;
        break;
    default:
        break;
    }
    if (!ok)
        return std::nullopt;
    return static_cast<Preference>(number);
}

QColor DesktopColorScheme::maskColorFor(std::optional<Preference> portal, const std::optional<QPalette>& palette,
    const QString& desktop, std::optional<bool> panelDark)
{
    const QColor light = StatusIconRaster::lightMaskColor();
    const QColor dark = StatusIconRaster::darkMaskColor();
    const QStringList desktops = desktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // GNOME's top bar is dark in its light style too
    if (desktops.contains(QLatin1String("gnome")))
        return light;
    // the panel's own word
    if (panelDark)
        return *panelDark ? light : dark;
    if (portal == Preference::Dark)
        return light;
    if (portal == Preference::Light)
        return dark;
    if (palette && !isBuiltInPalette(*palette))
        return isDark(palette->color(QPalette::Active, QPalette::Window)) ? light : dark;
    // nothing published: the panels as they come; LXQt's and MATE's are light, the others' dark
    if (desktops.contains(QLatin1String("lxqt")) || desktops.contains(QLatin1String("mate")))
        return dark;
    return light;
}

void DesktopColorScheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group == appearanceGroup && key == colorSchemeKey)
        setPortalPreference(preferenceFromVariant(QVariant::fromValue(value)));
}

void DesktopColorScheme::setPortalPreference(std::optional<Preference> preference)
{
    m_portal = preference;
    update();
}
