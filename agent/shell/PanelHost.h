#pragma once

#include <QWidget>

class QScrollArea;

// The dark surface both hosts put the panel view on (the view paints no background of its own).
// In the pinned panel a press on any part the view leaves empty moves the window.
class PanelHost : public QWidget
{
    Q_OBJECT

public:
    explicit PanelHost(QWidget* view, bool movableByBackground, QWidget* parent = nullptr);

    QWidget* view() const { return m_view; }
    static QPalette darkPalette();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* m_view;
    QScrollArea* m_scroll;
    bool m_movable;
};
