#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QtGlobal>

namespace platform {

/**
 * @brief An icon of our own in the desktop's XEmbed system tray.
 *
 * The icon docks with the screen's tray manager when one exists and docks again whenever a tray
 * manager appears later (a restarted tray). Frames are uploaded to the display once, each under a
 * key of the caller's choosing, at the square size the tray gives the icon; showing a frame then
 * costs the display a background swap and nothing else. All calls and signals are on the main
 * thread.
 */
class EmbeddedTrayIcon : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~EmbeddedTrayIcon() override = default;

    /// True while the screen has a tray manager.
    virtual bool isManagerPresent() const = 0;
    /// True while a tray holds the icon.
    virtual bool isDocked() const = 0;
    /// Starts docking (now, or as soon as a tray manager appears); false withdraws the icon.
    virtual void setWanted(bool wanted) = 0;
    /// The icon's place on the screen while docked, else an empty rectangle.
    virtual QRect geometry() const = 0;
    /// Side of the square the tray gives the icon, in device pixels; 0 until the tray sizes it.
    virtual int iconSize() const = 0;

    /// The tray's mean colour behind the icon where the icon is blended over it; invalid otherwise.
    virtual QColor backgroundColor() const = 0;

    /// Shows the frame uploaded under key; false when there is none at the current size.
    virtual bool showFrame(qint64 key) = 0;
    /**
     * @brief Uploads a frame under key and shows it.
     *
     * @p image is iconSize() pixels square; its alpha is honoured (blended over the tray's
     * background where the tray has no alpha channel).
     */
    virtual void addFrame(qint64 key, const QImage& image) = 0;
    /// Drops every uploaded frame.
    virtual void clearFrames() = 0;
    /// Frames uploaded since the icon was created (a figure for tests and benchmarks).
    virtual qint64 uploadedCount() const = 0;
    /// The native window of the icon (for tests), 0 when there is none.
    virtual quint32 nativeWindow() const = 0;

signals:
    /// A tray manager appeared or went away.
    void managerPresenceChanged(bool present);
    void dockedChanged(bool docked);
    /// The uploaded frames no longer fit (new size or new tray); the current one needs uploading.
    void framesInvalidated();
    /// A mouse button went down on the icon, at this point of the screen.
    void pressed(Qt::MouseButton button, const QPoint& screenPos);
    /// The pointer entered (true) or left (false) the icon, at this point of the screen.
    void hovered(bool inside, const QPoint& screenPos);
};

} // namespace platform
