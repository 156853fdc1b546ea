#pragma once

#include <QAbstractButton>
#include <QList>
#include <QStringList>
#include <QWidget>

// Two or more text segments of which one is selected, on a rounded track.
class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    SegmentedControl(const QStringList& labels, int fixedWidth, QWidget* parent = nullptr);

    int selectedIndex() const { return m_selected; }
    // shows index as selected without reporting a click
    void setSelectedIndex(int index);
    QAbstractButton* segment(int index) const { return m_segments.value(index); }
    int count() const { return static_cast<int>(m_segments.size()); }

signals:
    // the user clicked segment index (also the selected one)
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QAbstractButton*> m_segments;
    int m_selected = 0;
};
