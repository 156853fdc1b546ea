#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QWidget>

class PanelHost;

// The panel hanging from the status item: a frameless Qt::Popup exactly as large as the panel view
// (356 wide, 590 high for the usual content; taller with the banner and every process row). Being a popup it
// holds the pointer grab while shown, so the first click outside it, also into another
// application, reaches it and closes it (see the outside-click monitor of AppDelegate).
class Popover : public QWidget
{
    Q_OBJECT

public:
    // the nominal size of the content; the popover takes the panel view's own size
    static constexpr QSize contentSize { 356, 590 };
    // the gap between the status item and the popover's edge
    static constexpr int anchorGap = 4;
    // an activation this soon after an outside click at the same place belongs to that click
    static constexpr qint64 reopenGuardMs = 300;

    explicit Popover(QWidget* view, QWidget* parent = nullptr);

    QWidget* view() const;
    bool isShown() const { return isVisible(); }

    // Shows the popover hanging below anchor (above it when there is no room below), inside the
    // available area of the screen that holds the anchor.
    void showRelativeTo(const QRect& anchor);
    // Closes the popover (does nothing when hidden).
    void closePopover();

    // Remembers an outside click that is about to close the popover.
    void noteOutsideClick(const QPoint& globalPos);
    // True when the popover was closed by an outside click moments ago at this anchor: that click
    // also reaches the status item, and must not open the popover again.
    bool wasJustClosedAt(const QRect& anchor) const;

    QRect lastAnchor() const { return m_anchor; }

    // Where a popover of size goes for anchor within available.
    static QRect placement(const QRect& anchor, const QSize& size, const QRect& available);

signals:
    void shown();
    void hidden();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // the size the popover takes for the view's current content
    QSize shownSize() const;

    PanelHost* m_host;
    QRect m_anchor;
    QPoint m_outsideClick;
    QElapsedTimer m_outsideCloseTimer;
};
