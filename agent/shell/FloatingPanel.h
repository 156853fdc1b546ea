#pragma once

#include <QRect>
#include <QWidget>

class PanelHost;

// The pinned panel: a small dark tool window titled "Zel Vora" that stays above other windows on
// every virtual desktop, never takes the keyboard focus and moves when dragged by its background.
// Its own title-bar close only hides it.
class FloatingPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize contentSize { 356, 595 };
    // the top-right corner sits this far in from the right and below the top of the available area
    static constexpr int cornerInset = 20;

    explicit FloatingPanel(QWidget* view, QWidget* parent = nullptr);

    QWidget* view() const;

    // The frame origin for a screen's available area: x = right − 376, y = top + 20.
    static QPoint originFor(const QRect& available);

    // Shows the panel without activating it and puts it on all desktops.
    void showPinned();

private:
    PanelHost* m_host;
};
