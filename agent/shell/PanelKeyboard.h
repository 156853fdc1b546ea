#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// The keyboard for one host of the panel (the popover or the pinned panel), when the user opens
// it by the keyboard (a desktop shortcut, the item's menu). The popover, which the window manager
// does not manage, takes the X keyboard focus itself (no grab: the window manager's keys still
// work, and a window it activates still closes the popover) and gives it back to the window that
// had it when it closes; the pinned panel asks the window manager to activate it. Either way the
// first control gets the focus with its ring. A click into the popover gives it the keyboard too
// (without moving the focus to a control), so that Escape closes it. Where the window manager
// manages the popover (sway), it gives the popover the keyboard and takes it back itself.
class PanelKeyboard : public QObject
{
    Q_OBJECT

public:
    // host: the window; view: the panel view in it (where the controls are)
    PanelKeyboard(QWidget* host, QWidget* view);

    // Gives the shown host the keyboard now.
    void take();
    // Runs bring, which brings the pinned panel forward, and keeps the keyboard where it is: a
    // window manager that activates a window it restores from the minimised state (openbox)
    // gets the keyboard handed back at once.
    void bringForward(const std::function<void()>& bring);
    // True while the host holds the keyboard it took for a user on the keyboard (the popover,
    // until it closes; not after a click into it).
    bool holdsKeyboard() const { return m_holding && m_byKeyboard; }
    // The window the keyboard came from (0: none, or not X11).
    WId previousFocus() const { return m_previousFocus; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void giveBack();
    bool isPopup() const;
    // a popover the window manager manages (sway)
    bool isManagedPopover() const;
    // the X keyboard focus for the shown popover, remembering where it was
    void takePopupFocus();

    QPointer<QWidget> m_host;
    QPointer<QWidget> m_view;
    WId m_previousFocus = 0;
    bool m_holding = false;
    bool m_byKeyboard = false;
    // the pinned panel shows the ring once the window manager has activated it
    bool m_ringOnActivation = false;
    // the window that keeps the keyboard when the window manager activates the restored panel,
    // within keepFocusMs of the restore
    static constexpr qint64 keepFocusMs = 2000;
    WId m_keepFocusOn = 0;
    QElapsedTimer m_keepFocusSince;
};
