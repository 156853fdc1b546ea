/*
 * Keeps a list of process rows in step with the figures it is handed. showRows() picks the CPU or
 * RAM list, reuses the ProcessRowView of each id still listed, creates or retires the others, and
 * rebuilds the layout only when the order of ids changed. Between calls m_rows holds one view for
 * each id in m_order. Clicks on the mode switch and on a row's close button leave as signals;
 * nothing is reordered or removed here until the next showRows() brings new data.
 */
#include "TopProcessSection.h"

#include "PanelAccessibility.h"
#include "PanelStyle.h"
#include "SegmentedControl.h"
#include "SymbolButton.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QSet>
#include <QTextDocument>

namespace {

// Tooltips render text that looks like markup as rich text; a process name must show as written.
QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // The paragraph makes Qt read the text as rich, so the escaped entities come back as the
    // characters of the name; the pre style keeps runs of spaces.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

ProcessRowView::ProcessRowView(QWidget* parent)
    : QWidget(parent)
    , m_row { 0, QString(), 0, 0, false, std::nullopt }
    , m_name(new TextLabel(QString(), PanelStyle::font(11.5, QFont::Medium), PanelStyle::primary(), this))
    , m_cpu(new TextLabel(QString(), PanelStyle::font(10.5, QFont::Normal, true), PanelStyle::secondary(), this))
    , m_memory(new TextLabel(QString(), PanelStyle::font(10.5, QFont::DemiBold, true), PanelStyle::primary(), this))
    , m_close(new SymbolButton(QStringLiteral("xmark.circle.fill"), 12, 0, 0, this))
    , m_gap(new QWidget(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(6);

    m_name->setElide(true);
    m_name->setObjectName(QStringLiteral("procName"));
    m_cpu->setObjectName(QStringLiteral("procCpu"));
    m_cpu->setFrameWidth(cpuColumnWidth);
    m_cpu->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_memory->setObjectName(QStringLiteral("procMemory"));
    m_memory->setFrameWidth(memoryColumnWidth);
    m_memory->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_close->setObjectName(QStringLiteral("procClose"));
    m_close->setForeground(PanelStyle::alpha(PanelStyle::secondary(), 0.75));
    m_close->setFixedWidth(closeColumnWidth);
    m_gap->setObjectName(QStringLiteral("procCloseGap"));
    m_gap->setFixedSize(closeColumnWidth, 1);

    layout->addWidget(m_name);
    layout->addStretch(1);
    layout->addWidget(m_cpu);
    layout->addWidget(m_memory);
    layout->addWidget(m_close);
    layout->addWidget(m_gap);

    // m_row is read at the click, so this one connection serves whatever row was set last.
    connect(m_close, &QAbstractButton::clicked, this, [this] { emit closeRequested(m_row); });
    m_close->hide();
}

SymbolButton* ProcessRowView::closeButton() const
{
    return m_row.canClose ? m_close : nullptr;
}

void ProcessRowView::setRow(const ProcRow& row)
{
    // Taken before the labels change. The comparison at the end uses the shown texts, so 12.31
    // going to 12.34 stays 12.3% and is not reported.
    const QString sentenceBefore = PanelAccessibility::processSentence(m_row.name, m_cpu->text(), m_memory->text());
    m_row = row;
    m_name->setText(row.name);
    m_cpu->setText(TopProcessSection::cpuText(row.cpu));
    m_cpu->setColor(TopProcessSection::cpuColor(row.cpu));
    m_memory->setText(TopProcessSection::memoryText(row.memMB));
    const QString tip = plainToolTip(QStringLiteral("Cerrar ") + row.name);
    if (m_close->toolTip() != tip)
        m_close->setToolTip(tip);
    m_close->setAccessibleName(QStringLiteral("Cerrar ") + row.name);
    // Exactly one of the two 12-pixel items shows, which keeps the figures aligned between rows.
    m_close->setVisible(row.canClose);
    m_gap->setVisible(!row.canClose);
    // readers keep a row's name; they are told when it reads differently (never announced)
    if (PanelAccessibility::processSentence(row.name, m_cpu->text(), m_memory->text()) != sentenceBefore)
        PanelAccessibility::nameChanged(this);
}

TopProcessSection::TopProcessSection(QWidget* parent)
    : CardFrame(CardStyle::section(), QBoxLayout::TopToBottom, 5, parent)
    , m_mode(new SegmentedControl({ QStringLiteral("CPU"), QStringLiteral("RAM") }, 110, this))
{
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new TextLabel(
        QStringLiteral("Top Procesos"), PanelStyle::font(11, QFont::DemiBold), PanelStyle::secondary(), this);
    title->setObjectName(QStringLiteral("topProcessesTitle"));
    m_mode->setObjectName(QStringLiteral("procModeControl"));
    m_mode->setAccessibleName(QStringLiteral("Ordenar procesos por"));
    m_mode->setFont(PanelStyle::font(11, QFont::Medium));
    m_mode->segment(0)->setObjectName(QStringLiteral("procModeCPU"));
    m_mode->segment(1)->setObjectName(QStringLiteral("procModeRAM"));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_mode);
    contentLayout()->addLayout(header);

    connect(m_mode, &SegmentedControl::segmentClicked, this,
        [this](int index) { emit procModeClicked(static_cast<qint64>(index)); });
}

QList<ProcessRowView*> TopProcessSection::rowViews() const
{
    QList<ProcessRowView*> views;
    // m_rows is a hash without an order of its own; m_order supplies it.
    for (qint32 id : m_order)
        views.append(m_rows.value(id));
    return views;
}

void TopProcessSection::showRows(qint64 procMode, const QList<ProcRow>& topCPU, const QList<ProcRow>& topRAM)
{
    m_mode->setSelectedIndex(procMode != 0 ? 1 : 0);
    const QList<ProcRow>& rows = procMode != 0 ? topRAM : topCPU;

    // the new order; a repeated id keeps its first row, as a list keyed by id shows it once
    QList<qint32> order;
    QSet<qint32> seen;
    for (const ProcRow& row : rows) {
        // Ids 7, 3, 7 give the order 7, 3; the second 7 does not touch the view filled by the
        // first.
        if (seen.contains(row.id))
            continue;
        seen.insert(row.id);
        order.append(row.id);
        ProcessRowView* view = m_rows.value(row.id);
        if (!view) {
            view = new ProcessRowView(this);
            view->setObjectName(QStringLiteral("procRow_%1").arg(row.id));
            connect(view, &ProcessRowView::closeRequested, this, &TopProcessSection::closeRequested);
            m_rows.insert(row.id, view);
        }
        view->setRow(row);
    }

    // rows whose process left the list go away
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!seen.contains(it.key())) {
            contentLayout()->removeWidget(it.value());
            // later: the row may be in the middle of delivering its own click
            it.value()->setObjectName(QString());
            // Hidden at once, since deleteLater() acts only when control is back in the event
            // loop.
            it.value()->hide();
            it.value()->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }

    // A new or vanished id also makes the order differ, so this covers each change of the set.
    // Everything is taken out before anything goes back, because addWidget() appends at the end;
    // removing a new view that is not in the layout yet does nothing.
    if (order != m_order) {
        for (qint32 id : order)
            contentLayout()->removeWidget(m_rows.value(id));
        for (qint32 id : order)
            contentLayout()->addWidget(m_rows.value(id));
        m_order = order;
    }
    // shown once the layout holds every row: showing a child lays out its window at once, and a
    // row shown into a half-filled list would resize the host once per row
    for (qint32 id : order) {
        // isHidden() asks about the row itself; isVisible() would also be false for a shown row in
        // a hidden panel.
        if (ProcessRowView* view = m_rows.value(id); view->isHidden())
            view->show();
    }
}

QString TopProcessSection::cpuText(double cpu)
{
    return QString::asprintf("%.1f%%", cpu);
}

QColor TopProcessSection::cpuColor(double cpu)
{
    // Exactly 25 keeps the normal colour.
    return cpu > 25 ? PanelStyle::orange() : PanelStyle::secondary();
}

QString TopProcessSection::memoryText(double memMB)
{
    // 1536 reads 1.5G and 512 reads 512M; the unit is chosen on the raw value, so 1023.6 rounds to
    // 1024M.
    if (memMB >= 1024)
        return QString::asprintf("%.1fG", memMB / 1024);
    return QString::asprintf("%.0fM", memMB);
}
