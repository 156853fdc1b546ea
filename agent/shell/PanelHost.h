#pragma once

#include <QColor>
#include <QWidget>

// The dark surface both hosts put the panel view on (the view paints no background of its own).
// It is exactly as large as the view: the view keeps its fixed width and the height of its
// content, and the host follows when that height changes (banner, process rows); it never
// scrolls or cuts the view. In the pinned panel a press on any part the view leaves empty moves
// the window.
class PanelHost : public QWidget
{
    Q_OBJECT

public:
    // the surface colour, the same in both hosts
    static inline const QColor background { 0x1C, 0x1C, 0x1E };

    // outline: a hairline drawn over the view's empty outer padding (the popover has no frame of
    // the window manager around it)
    PanelHost(QWidget* view, bool movableByBackground, bool outline, QWidget* parent = nullptr);

    QWidget* view() const { return m_view; }
    static QPalette darkPalette();

    // Lays out the view, the host and its window now: a host about to be mapped takes the size
    // of what the view shows at once, not one event-loop pass later.
    void layOutNow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* m_view;
    bool m_movable;
    bool m_outline;
};
