#pragma once

#include "platform/EmbeddedTrayIcon.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>

struct xcb_connection_t;
class QSocketNotifier;

namespace platform::x11 {

/**
 * @brief The freedesktop system tray protocol over an xcb connection of the icon's own.
 *
 * Docks a window of its own with the _NET_SYSTEM_TRAY_S<n> selection owner
 * (SYSTEM_TRAY_REQUEST_DOCK, _XEMBED_INFO), docks again when a tray manager announces itself
 * (MANAGER), and withdraws the window when the tray that held it goes away. Each frame lives on
 * the display as a pixmap the size of the window; showing one sets it as the window's background
 * and clears the window, so the display server draws the icon and no toolkit repaint happens.
 * Where the tray offers a visual with alpha (_NET_SYSTEM_TRAY_VISUAL) the frames keep theirs;
 * otherwise they are blended once over the tray's background as the window shows it.
 */
class X11EmbeddedTrayIcon final : public EmbeddedTrayIcon
{
    Q_OBJECT

public:
    /// The icon on the display the application uses, owned by parent; nullptr without X11.
    static X11EmbeddedTrayIcon* create(QObject* parent = nullptr);
    ~X11EmbeddedTrayIcon() override;

    bool isManagerPresent() const override { return m_manager != 0; }
    bool isDocked() const override { return m_docked; }
    void setWanted(bool wanted) override;
    QRect geometry() const override;
    int iconSize() const override;
    QColor backgroundColor() const override { return m_backgroundColor; }
    bool showFrame(qint64 key) override;
    void addFrame(qint64 key, const QImage& image) override;
    void clearFrames() override;
    qint64 uploadedCount() const override { return m_uploaded; }
    quint32 nativeWindow() const override { return m_window; }

    /// The tray window that holds the icon, 0 when undocked (for tests).
    quint32 embedderWindow() const { return m_docked ? m_parent : 0; }

private:
    X11EmbeddedTrayIcon(xcb_connection_t* connection, int screen, QObject* parent);

    void processEvents();
    void handleEvent(const void* event);
    void flush();
    void takeQueuedEvents() const;
    void findManager();
    void managerGone();
    void requestDock();
    void createWindow(quint32 visual, quint8 depth);
    void destroyWindow();
    void setDocked(bool docked);
    void withdrawFromRoot();
    void grabBackdrop();
    void freeFrames();

    xcb_connection_t* m_connection = nullptr;
    int m_screen = 0;
    QSocketNotifier* m_notifier = nullptr;
    // events xcb read while sending, handled on the next turn of the event loop
    mutable QList<void*> m_queued;
    mutable bool m_processQueued = false;

    quint32 m_root = 0;
    quint32 m_rootVisual = 0;
    quint8 m_rootDepth = 24;
    bool m_lsbFirst = true;
    quint32 m_maxRequestBytes = 0;

    quint32 m_selectionAtom = 0;
    quint32 m_opcodeAtom = 0;
    quint32 m_managerAtom = 0;
    quint32 m_xembedInfoAtom = 0;
    quint32 m_visualAtom = 0;
    quint32 m_netWmNameAtom = 0;
    quint32 m_utf8Atom = 0;

    quint32 m_manager = 0;
    quint32 m_window = 0;
    quint32 m_windowVisual = 0;
    quint8 m_windowDepth = 0;
    quint32 m_colormap = 0;
    quint32 m_gc = 0;
    quint32 m_parent = 0;
    QSize m_size;
    bool m_wanted = false;
    bool m_docked = false;
    bool m_mapped = false;

    // the tray's background under the window, for frames without an alpha channel on the display
    QImage m_backdrop;
    QColor m_backgroundColor;
    QHash<qint64, quint32> m_frames;
    quint32 m_shown = 0;
    qint64 m_uploaded = 0;
};

} // namespace platform::x11
