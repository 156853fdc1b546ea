#pragma once

#include <QAbstractButton>

// A labelled on/off switch in the small control size: the text, then the switch on the right.
// The whole control toggles on a click.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int trackWidth = 26;
    static constexpr int trackHeight = 15;
    static constexpr int labelGap = 6;

    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
