#pragma once

#include "CardFrame.h"

#include "agent/telemetry/ProcRow.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>

class SegmentedControl;
class SymbolButton;
class TextLabel;

// One line of the process list: name, processor share, memory, and a close button where the
// row may be closed (a gap of the button's width otherwise, so the columns line up). The figure
// columns are right-aligned in frames of fixed width; a figure too long for its frame (a process
// above 1000 % on a many-core machine) widens its column into the name's space, which elides.
class ProcessRowView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int cpuColumnWidth = 40;
    static constexpr int memoryColumnWidth = 46;
    static constexpr int closeColumnWidth = 12;

    explicit ProcessRowView(QWidget* parent = nullptr);

    const ProcRow& row() const { return m_row; }
    void setRow(const ProcRow& row);

    TextLabel* nameLabel() const { return m_name; }
    TextLabel* cpuLabel() const { return m_cpu; }
    TextLabel* memoryLabel() const { return m_memory; }
    // null while the row cannot be closed
    SymbolButton* closeButton() const;
    QWidget* closeGap() const { return m_gap; }

signals:
    void closeRequested(const ProcRow& row);

private:
    ProcRow m_row;
    TextLabel* m_name;
    TextLabel* m_cpu;
    TextLabel* m_memory;
    SymbolButton* m_close;
    QWidget* m_gap;
};

// The card of the busiest processes: a header with the CPU/RAM switch, then one row per process
// of the selected list. It mirrors what it is given; the clicks go to its owner as signals.
class TopProcessSection : public CardFrame
{
    Q_OBJECT

public:
    explicit TopProcessSection(QWidget* parent = nullptr);

    // procMode 0 lists topCPU, any other value topRAM
    void showRows(qint64 procMode, const QList<ProcRow>& topCPU, const QList<ProcRow>& topRAM);

    SegmentedControl* modeControl() const { return m_mode; }
    // the shown rows, in order
    QList<ProcessRowView*> rowViews() const;

    // the row texts
    static QString cpuText(double cpu);
    static QColor cpuColor(double cpu);
    static QString memoryText(double memMB);

signals:
    // the user picked "CPU" (0) or "RAM" (1)
    void procModeClicked(qint64 mode);
    void closeRequested(const ProcRow& row);

private:
    SegmentedControl* m_mode;
    // row views by process id, so a row keeps its widgets while its process stays listed
    QHash<qint32, ProcessRowView*> m_rows;
    QList<qint32> m_order;
};
