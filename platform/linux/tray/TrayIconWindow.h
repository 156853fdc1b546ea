#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class QTimer;

namespace platform {
class EmbeddedTrayIcon;
}

// The agent's icon in an XEmbed tray: a window of its own rather than Qt's tray icon, so that an
// animation step only swaps the window's background on the display. Each frame of the store is
// drawn once at the tray's icon size and uploaded; showing it again is a look-up. Hovering shows
// the product's name and the title as a tool tip.
class TrayIconWindow : public QObject
{
    Q_OBJECT

public:
    static constexpr int toolTipDelayMs = 500;

    // The icon on the application's X11 display; nullptr without one.
    static TrayIconWindow* create(QObject* parent = nullptr);
    // Takes ownership of icon.
    TrayIconWindow(platform::EmbeddedTrayIcon* icon, QObject* parent = nullptr);

    bool isManagerPresent() const;
    bool isDocked() const;
    // Docks (now or when a tray appears), or leaves the tray.
    void setWanted(bool wanted);
    void setImage(const QIcon& icon);
    void setTitle(const QString& title);
    QString toolTipText() const;
    QRect geometry() const;
    platform::EmbeddedTrayIcon* platformIcon() const { return m_icon; }

    // A frame as the tray shows it: side pixels square, the figure centred, mask icons (the
    // monochrome style) in maskColor; on a light tray (a dark maskColor) coloured figures get a
    // dark rim.
    static QImage renderFrame(const QIcon& icon, int side, const QColor& maskColor);
    // The colour of mask icons over a tray of this colour: dark on a light tray, else the light
    // colour of the status item (also where the tray's colour is unknown).
    static QColor maskColorOver(const QColor& background);

signals:
    void managerPresenceChanged(bool present);
    void dockedChanged(bool docked);
    void leftClicked(const QPoint& screenPos);
    void rightClicked(const QPoint& screenPos);

private:
    void uploadCurrent();

    platform::EmbeddedTrayIcon* m_icon = nullptr;
    QTimer* m_toolTipDelay = nullptr;
    QPoint m_hoverPos;
    bool m_hovered = false;
    QIcon m_image;
    QString m_title;
};
