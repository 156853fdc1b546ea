#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>

// One theme of the picker: the theme's preview on a rounded tile, highlighted while selected.
class ThemeButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ThemeButton(QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // the preview; drawn once into a cached pixmap, not on every paint
    void setPreview(const QIcon& icon);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_preview;
    QPixmap m_pixmap;
    bool m_selected = false;
};
