#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>

// The header's logo: the current theme's preview on a small rounded tile.
class LogoView : public QWidget
{
    Q_OBJECT

public:
    explicit LogoView(QWidget* parent = nullptr);

    void setPreview(const QIcon& icon);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_preview;
    QPixmap m_pixmap;
};
