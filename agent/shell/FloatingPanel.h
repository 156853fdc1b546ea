#pragma once

#include "agent/telemetry/WidgetTheme.h"

#include <QDeadlineTimer>
#include <QIcon>
#include <QRect>
#include <QWidget>

#include <optional>

class PanelHost;
class QTimer;

// The pinned panel: a small dark utility window titled "Zel Vora", exactly as large as the panel
// view, that stays above other windows on every virtual desktop, has no taskbar entry and no
// minimise or maximise button, is shown and brought forward without taking the keyboard focus
// (it takes it when the user clicks it, or opens the panel by the keyboard) and moves when dragged
// by its background. However it is closed (its own close action or the title bar), it says so through
// closed().
class FloatingPanel : public QWidget
{
    Q_OBJECT

public:
    // the nominal size of the content; the window takes the panel view's own size
    static constexpr QSize contentSize { 356, 595 };
    // the top-right corner sits this far in from the right and below the top of the available area
    static constexpr int cornerInset = 20;
    // how often, and how many times, sway is asked for the window it has not shown yet
    static constexpr int stickyRetryMs = 100;
    static constexpr int stickyTries = 30;
    // how long after a raise or a resize sway's moves of the panel are put right, and how often
    static constexpr int replaceWindowMs = 1000;
    static constexpr int replaceTries = 3;

    explicit FloatingPanel(QWidget* view, QWidget* parent = nullptr);

    QWidget* view() const;

    // The frame origin for a screen's available area: x = right − 376, y = top + 20.
    static QPoint originFor(const QRect& available);
    // The window icon: the theme's coloured still, centred on square images.
    static QIcon windowIconFor(WidgetTheme theme);

    // Shows the panel without activating it: on all desktops, above, off the taskbar and pager.
    void showPinned();
    // Brings the shown panel back to the front without taking the focus: maps it again when the
    // window manager minimised it, and raises it.
    void bringToFront();

signals:
    // the window was closed, by the agent or from its title bar
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // sway keeps an X11 window on one workspace whatever it asks, and centres a floating one at
    // each size it asks for: once sway shows the window, it is made sticky there and put where
    // it was shown (again after each resize)
    void keepOnEveryWorkspace();
    // sway is about to place the panel anew: its next moves are put right
    void expectReplacement();
    // the size the window is held to, once shown
    std::optional<QSize> fixedSize() const;

    PanelHost* m_host;
    QTimer* m_stickyRetry = nullptr;
    int m_stickyTries = 0;
    // where the panel was shown (its frame's top-left corner)
    QPoint m_shownAt;
    // in a sway session, through XWayland
    bool m_inSway = false;
    // the panel was raised or asked for a new size: sway answers by placing it anew, in one move
    // or more (centred, then shifted by its title bar); until this runs out, a move is sway's
    QDeadlineTimer m_replaceUntil;
    int m_replaceTries = 0;
    // sway gave the panel another size than the one it holds to: asked back this often since
    int m_refitTries = 0;
    // shown, but not yet framed and placed by the window manager
    bool m_awaitingPlacement = false;
};
