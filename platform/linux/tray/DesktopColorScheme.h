#pragma once

#include "PlasmaTheme.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

class QFileSystemWatcher;
class QTimer;

// Which colour a monochrome status icon needs to stand out on the desktop's panel: light on a
// dark panel, dark on a light one. Follows what the panel itself is drawn in where the desktop
// says so (XFCE's xfconf, Plasma's theme and colour scheme files, each followed as they change),
// else the desktop's published colour scheme (the xdg-desktop-portal appearance setting
// "color-scheme", read once and then followed as it changes), else the palette of the Qt
// platform theme the agent started with, else what the desktop's panel looks like out of the box.
class DesktopColorScheme : public QObject
{
    Q_OBJECT

public:
    // The portal's values of org.freedesktop.appearance color-scheme.
    enum class Preference : uint
    {
        None = 0,
        Dark = 1,
        Light = 2,
    };

    explicit DesktopColorScheme(QDBusConnection bus, QObject* parent = nullptr);

    // The palette the platform theme gave the application, noted before the agent sets its own.
    static void noteThemePalette(const QPalette& palette);
    static std::optional<QPalette> themePalette();

    QColor maskColor() const { return m_maskColor; }
    std::optional<Preference> portalPreference() const { return m_portal; }

    // The choice itself. desktop is XDG_CURRENT_DESKTOP; a palette equal to Qt's built-in one
    // counts as no palette (no theme published one). panelDark is what the panel itself says
    // (XFCE's xfconf), which beats the rest.
    static QColor maskColorFor(std::optional<Preference> portal, const std::optional<QPalette>& palette,
        const QString& desktop, std::optional<bool> panelDark = std::nullopt);
    // XFCE's panel: dark with its dark-mode setting, else as dark as the GTK theme it follows.
    static std::optional<bool> xfcePanelIsDark(std::optional<bool> darkMode, const std::optional<QString>& themeName);
    // Plasma's panel: as dark as the colour it is drawn in.
    static bool plasmaPanelIsDark(const PlasmaTheme::Roots& roots);
    std::optional<bool> panelDark() const { return m_panelDark; }
    // The value a portal sent, unwrapped from the variants around it; none for anything else.
    static std::optional<Preference> preferenceFromVariant(const QVariant& value);

signals:
    void maskColorChanged(const QColor& color);

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
    void onXfconfChanged(const QString& channel, const QString& property, const QDBusVariant& value);

private:
    void setPortalPreference(std::optional<Preference> preference);
    void readXfcePanel();
    void watchPlasmaPanel();
    void readPlasmaPanel();
    void update();

    QDBusConnection m_bus;
    std::optional<Preference> m_portal;
    std::optional<bool> m_panelDark;
    std::optional<bool> m_xfceDarkMode;
    std::optional<QString> m_xfceTheme;
    std::optional<bool> m_plasmaPanelDark;
    PlasmaTheme::Roots m_plasmaRoots;
    QFileSystemWatcher* m_plasmaWatcher = nullptr;
    QTimer* m_plasmaReread = nullptr;
    QColor m_maskColor;
};
