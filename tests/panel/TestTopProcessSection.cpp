/*
 * Builds the whole panel over a fixture's store and checks the process list inside it. Data runs
 * both ways: a snapshot or mode set on the store has to reach the row widgets, and clicks on the
 * segments or a close button have to reach the store. Each test makes its own ProcessPanel, so no
 * store or widget is shared between them. Tests that click or read visibility and geometry call
 * show() first; those that compare texts, colours or widget identity work on a panel that was not
 * shown.
 */
#include "TestTopProcessSection.h"

#include "PanelFixture.h"

#include "agent/panel/PanelStyle.h"
#include "agent/panel/SegmentedControl.h"
#include "agent/panel/SymbolButton.h"
#include "agent/panel/TextLabel.h"
#include "agent/panel/TopProcessSection.h"
#include "agent/panel/WidgetContentView.h"

#include <QTest>
#include <QtMath>

#include <algorithm>

#include <memory>

namespace {

// The view works on the fixture's store by pointer, so fixture is declared first and destroyed
// last. section belongs to the view.
struct ProcessPanel
{
    PanelFixture fixture;
    std::unique_ptr<WidgetContentView> view;
    TopProcessSection* section = nullptr;

    explicit ProcessPanel(const SystemSnapshot& snap = PanelFixture::busySnapshot())
    {
        // The snapshot goes in before the view exists, so the rows appear only if the view reads
        // the store's current state when built, not just later changes.
        fixture.store().setSnap(snap);
        view = std::make_unique<WidgetContentView>(&fixture.store(), nullptr, nullptr, nullptr, nullptr, nullptr);
        section = view->findChild<TopProcessSection*>(QStringLiteral("topProcesses"));
    }

    TelemetryStore& store() { return fixture.store(); }

    bool show()
    {
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    QStringList names() const
    {
        QStringList result;
        for (const ProcessRowView* row : section->rowViews())
            result << row->nameLabel()->text();
        return result;
    }

    // Returns null when the list has no such process, which some tests rely on. The widget belongs
    // to the section and may be gone after the next setSnap().
    ProcessRowView* rowFor(qint32 id) const
    {
        for (ProcessRowView* row : section->rowViews()) {
            if (row->row().id == id)
                return row;
        }
        return nullptr;
    }
};

QStringList namesOf(const QList<ProcRow>& rows)
{
    QStringList names;
    for (const ProcRow& row : rows)
        names << row.name;
    return names;
}

SystemSnapshot withRow(const ProcRow& row)
{
    SystemSnapshot snap;
    snap.topCPU = { row };
    snap.topRAM = { row };
    return snap;
}

} // namespace

// 0 picks the processor list; the other values tried, 2 and -1 included, pick memory. The control
// has two segments, so mode 2 has to select index 1.
void TestTopProcessSection::listFollowsProcMode_data()
{
    QTest::addColumn<qint64>("mode");
    QTest::addColumn<bool>("ramList");
    QTest::newRow("0 lists by processor") << qint64(0) << false;
    QTest::newRow("1 lists by memory") << qint64(1) << true;
    QTest::newRow("2 from other code lists by memory") << qint64(2) << true;
    QTest::newRow("negative lists by memory") << qint64(-1) << true;
}

void TestTopProcessSection::listFollowsProcMode()
{
    QFETCH(qint64, mode);
    QFETCH(bool, ramList);
    ProcessPanel panel;
    // The mode changes after the view is built, so the section has to replace its list and move
    // the selection in response. Nothing waits before the comparison, so this must happen within
    // the call.
    panel.store().setProcMode(mode);
    const SystemSnapshot snap = PanelFixture::busySnapshot();
    QCOMPARE(panel.names(), namesOf(ramList ? snap.topRAM : snap.topCPU));
    QCOMPARE(panel.section->modeControl()->selectedIndex(), ramList ? 1 : 0);
}

void TestTopProcessSection::segmentsWriteProcMode()
{
    ProcessPanel panel;
    QVERIFY(panel.show());
    SegmentedControl* control = panel.section->modeControl();
    QCOMPARE(control->width(), 110);
    QCOMPARE(control->segment(0)->text(), QStringLiteral("CPU"));
    QCOMPARE(control->segment(1)->text(), QStringLiteral("RAM"));

    // A click goes to the store and back: it writes the mode, and the list must have changed by
    // the time mouseClick() returns.
    QTest::mouseClick(control->segment(1), Qt::LeftButton);
    QCOMPARE(panel.store().procMode(), qint64(1));
    QCOMPARE(panel.names(), namesOf(PanelFixture::busySnapshot().topRAM));
    QVERIFY(control->segment(1)->isChecked());
    QVERIFY(!control->segment(0)->isChecked());

    QTest::mouseClick(control->segment(0), Qt::LeftButton);
    QCOMPARE(panel.store().procMode(), qint64(0));
    QCOMPARE(panel.names(), namesOf(PanelFixture::busySnapshot().topCPU));
    QVERIFY(control->segment(0)->isChecked());

    // the selected segment clicked again writes the same value and stays selected
    QTest::mouseClick(control->segment(0), Qt::LeftButton);
    QCOMPARE(panel.store().procMode(), qint64(0));
    QVERIFY(control->segment(0)->isChecked());
}

// The limit is strict: 25.0 stays secondary and 25.1 turns orange. Shares may pass 100 and keep
// one decimal, so 312.46 reads 312.5%.
void TestTopProcessSection::cpuColumn_data()
{
    QTest::addColumn<double>("cpu");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    QTest::newRow("25.0 secondary") << 25.0 << "25.0%" << PanelStyle::secondary();
    QTest::newRow("25.1 orange") << 25.1 << "25.1%" << PanelStyle::orange();
    QTest::newRow("idle") << 0.0 << "0.0%" << PanelStyle::secondary();
    QTest::newRow("several processors") << 312.46 << "312.5%" << PanelStyle::orange();
}

void TestTopProcessSection::cpuColumn()
{
    QFETCH(double, cpu);
    QFETCH(QString, text);
    QFETCH(QColor, color);
    ProcessPanel panel(withRow(PanelFixture::row(7, QStringLiteral("Foo"), cpu, 100)));
    const ProcessRowView* row = panel.rowFor(7);
    QVERIFY(row);
    QCOMPARE(row->cpuLabel()->text(), text);
    QCOMPARE(row->cpuLabel()->color(), color);
    // alignment() can also carry a vertical flag, so the mask is needed before comparing.
    QCOMPARE(row->cpuLabel()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

// The unit is chosen from the unrounded value: 1023.6 is below 1024, so it stays in M and rounds
// to 1024M, while 2560 / 1024 = 2.5 is shown in G with one decimal.
void TestTopProcessSection::memoryColumn_data()
{
    QTest::addColumn<double>("memMB");
    QTest::addColumn<QString>("text");
    QTest::newRow("1023.6 rounds to 1024M") << 1023.6 << "1024M";
    QTest::newRow("1024 is 1.0G") << 1024.0 << "1.0G";
    QTest::newRow("2560 is 2.5G") << 2560.0 << "2.5G";
    QTest::newRow("small") << 0.4 << "0M";
}

void TestTopProcessSection::memoryColumn()
{
    QFETCH(double, memMB);
    QFETCH(QString, text);
    ProcessPanel panel(withRow(PanelFixture::row(7, QStringLiteral("Foo"), 1, memMB)));
    const ProcessRowView* row = panel.rowFor(7);
    QVERIFY(row);
    QCOMPARE(row->memoryLabel()->text(), text);
    QCOMPARE(row->memoryLabel()->color(), PanelStyle::primary());
}

// A closable row has a button and a hidden gap; a fixed row has no button object and a visible 12
// px gap in its place, so the figures stay aligned. isVisible() also needs the parents to be
// shown, so show() must come first.
void TestTopProcessSection::closeButtons()
{
    ProcessPanel panel;
    QVERIFY(panel.show());
    const ProcessRowView* closable = panel.rowFor(4211);
    const ProcessRowView* fixed = panel.rowFor(977);
    QVERIFY(closable && fixed);

    SymbolButton* button = closable->closeButton();
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->symbol(), QStringLiteral("xmark.circle.fill"));
    QCOMPARE(button->foreground(), PanelStyle::alpha(PanelStyle::secondary(), 0.75));
    QCOMPARE(button->toolTip(), QStringLiteral("Cerrar Firefox"));
    QVERIFY(closable->closeGap()->isHidden());

    QVERIFY(!fixed->closeButton());
    QVERIFY(fixed->closeGap()->isVisible());
    QCOMPARE(fixed->closeGap()->width(), 12);
}

void TestTopProcessSection::columnsLineUp()
{
    ProcessPanel panel;
    QVERIFY(panel.show());
    const QList<ProcessRowView*> rows = panel.section->rowViews();
    QCOMPARE(rows.size(), 5);
    // The labels sit in different rows, so their edges are mapped into the section before they can
    // be compared.
    auto rightEdge = [&](const QWidget* label) { return label->mapTo(panel.section, QPoint(label->width(), 0)).x(); };
    for (const ProcessRowView* row : rows) {
        // the frames of 40 and 46, wider only for a figure that needs it
        const int cpuNeeds = qCeil(row->cpuLabel()->textAdvance());
        // The advance can be fractional while a width is whole, so it is rounded up: 40.3 needs a
        // label of 41, as 40 would cut the last digit.
        QCOMPARE(row->cpuLabel()->width(), std::max(40, cpuNeeds));
        QCOMPARE(row->memoryLabel()->width(), std::max(46, qCeil(row->memoryLabel()->textAdvance())));
        // with or without a close button, right-aligned figures end in the same place
        QCOMPARE(rightEdge(row->cpuLabel()), rightEdge(rows.first()->cpuLabel()));
        QCOMPARE(rightEdge(row->memoryLabel()), rightEdge(rows.first()->memoryLabel()));
    }
    // the usual figures keep the frame exactly
    QCOMPARE(panel.rowFor(6001)->cpuLabel()->width(), 40);
    QCOMPARE(panel.rowFor(6001)->memoryLabel()->width(), 46);
}

void TestTopProcessSection::figuresStayWhole_data()
{
    QTest::addColumn<double>("cpu");
    QTest::addColumn<double>("memMB");

    QTest::newRow("usual figures") << 12.3 << 640.0;
    QTest::newRow("three digits above 100 %") << 519.8 << 2560.0;
    QTest::newRow("four-digit processor share") << 1432.5 << 412.0;
    QTest::newRow("four-digit gigabytes") << 2.5 << 1024.0 * 1024;
    QTest::newRow("both four digits") << 9999.9 << 8191.9 * 1024;
    QTest::newRow("five digits") << 12800.0 << 99999.0 * 1024;
}

void TestTopProcessSection::figuresStayWhole()
{
    QFETCH(double, cpu);
    QFETCH(double, memMB);
    SystemSnapshot snap = PanelFixture::busySnapshot();
    // Index 2 of the busy snapshot and id 5120 below must be the same row. Only topCPU is edited,
    // so the figures show in the list by processor.
    snap.topCPU[2].cpu = cpu;
    snap.topCPU[2].memMB = memMB;
    ProcessPanel panel(snap);
    QVERIFY(panel.show());
    const ProcessRowView* row = panel.rowFor(5120);
    const QImage image = renderOnHost(panel.view.get());

    for (const TextLabel* label : { row->cpuLabel(), row->memoryLabel() }) {
        // the whole figure fits its label, at the label's own font
        QVERIFY2(label->textAdvance() <= label->width(),
            qPrintable(
                QStringLiteral("%1 needs %2 in %3").arg(label->text()).arg(label->textAdvance()).arg(label->width())));
        // Without this, a label that shrank its font to fit would pass the check above.
        QCOMPARE(label->font().pointSizeF(), PanelStyle::font(10.5).pointSizeF());
        // and no ink touches the label's leading edge, where a cut digit would start
        const QPoint origin = label->mapTo(panel.view.get(), QPoint());
        // Positions are logical and the image may hold more pixels, hence the factor. A light
        // digit reaching the label's first column would lift the grey there to 90 or more against
        // the dark card.
        for (int y = 0; y < label->height(); ++y) {
            const QColor c = image.pixelColor(QPoint(origin.x(), origin.y() + y) * image.devicePixelRatio());
            QVERIFY2(qGray(c.rgb()) < 90, qPrintable(label->text()));
        }
    }
    // the columns stay in the card and beside each other; the name gives way and elides
    QVERIFY(row->nameLabel()->geometry().right() < row->cpuLabel()->geometry().left());
    QVERIFY(row->cpuLabel()->geometry().right() < row->memoryLabel()->geometry().left());
    // inside the card's padding of 9
    QVERIFY(row->geometry().right() < panel.section->width() - 9);
    QVERIFY(row->nameLabel()->shownText().endsWith(QChar(0x2026)));
}

void TestTopProcessSection::longNamesAreCut()
{
    ProcessPanel panel;
    QVERIFY(panel.show());
    const ProcessRowView* row = panel.rowFor(5120);
    const TextLabel* name = row->nameLabel();
    QVERIFY(name->shownText().endsWith(QChar(0x2026)));
    // one line, never over the figures
    QCOMPARE(name->height(), name->sizeHint().height());
    QVERIFY(name->geometry().right() < row->cpuLabel()->geometry().left());

    // markup in a name is shown as written, in the row and in the tooltip
    panel.store().setSnap(withRow(PanelFixture::row(9, QStringLiteral("<b>x</b>"), 1, 1)));
    const ProcessRowView* odd = panel.rowFor(9);
    // Qt tooltips render text that looks like HTML, so the name has to be escaped there, while the
    // row's label keeps the raw string.
    QCOMPARE(odd->nameLabel()->text(), QStringLiteral("<b>x</b>"));
    QVERIFY(odd->closeButton()->toolTip().contains(QStringLiteral("Cerrar &lt;b&gt;x&lt;/b&gt;")));
}

// Widgets are matched to processes by id, not by position: the pointers taken before the update
// must still be the rows of the same ids afterwards, moved and refilled rather than replaced.
void TestTopProcessSection::rowsAreKeyedById()
{
    ProcessPanel panel;
    ProcessRowView* firefox = panel.rowFor(4211);
    ProcessRowView* slack = panel.rowFor(6001);

    // the same processes in another order, one gone, one new, new figures
    SystemSnapshot snap;
    snap.topCPU = { PanelFixture::row(6001, QStringLiteral("Slack"), 55, 700),
        PanelFixture::row(4211, QStringLiteral("Firefox"), 12, 2900),
        PanelFixture::row(31, QStringLiteral("gnome-shell"), 9, 300, false) };
    panel.store().setSnap(snap);

    QCOMPARE(panel.names(), (QStringList { "Slack", "Firefox", "gnome-shell" }));
    QCOMPARE(panel.rowFor(6001), slack);
    QCOMPARE(panel.rowFor(4211), firefox);
    // A reused widget must refresh its colour along with its text: 55 is above the limit of 25, so
    // it turns orange.
    QCOMPARE(slack->cpuLabel()->text(), QStringLiteral("55.0%"));
    QCOMPARE(slack->cpuLabel()->color(), PanelStyle::orange());
    QVERIFY(!panel.rowFor(5120));
    QVERIFY(!panel.rowFor(31)->closeButton());
    // the layout shows them in the new order
    QVERIFY(panel.section->contentLayout()->indexOf(slack) < panel.section->contentLayout()->indexOf(firefox));
}

void TestTopProcessSection::emptyListsLeaveTheHeader()
{
    ProcessPanel panel(SystemSnapshot {});
    QVERIFY(panel.show());
    const int emptyHeight = panel.section->height();
    QVERIFY(panel.section->rowViews().isEmpty());
    // rowViews() could be empty while old row widgets linger as children, so the widget tree is
    // searched too.
    QVERIFY(panel.section->findChildren<ProcessRowView*>().isEmpty());
    panel.store().setProcMode(1);
    QVERIFY(panel.section->rowViews().isEmpty());

    // rows make the card, and the panel, taller
    const int panelHeight = panel.view->sizeHint().height();
    panel.store().setSnap(PanelFixture::busySnapshot());
    // The size hint has to grow at once, but the section's real height changes when posted layout
    // events run, so that check retries.
    QVERIFY(panel.view->sizeHint().height() > panelHeight);
    QTRY_VERIFY(panel.section->height() > emptyHeight);
}

void TestTopProcessSection::closeAsksTheStore()
{
    ProcessPanel panel;
    QVERIFY(panel.show());
    // The result may come after the click returns, so the next check runs the event loop for up to
    // 15 seconds. A banner that is still empty compares unequal to the text and keeps it waiting.
    QTest::mouseClick(panel.rowFor(4211)->closeButton(), Qt::LeftButton);
    // the store closes the application behind the row and says so in the banner
    QTRY_VERIFY_WITH_TIMEOUT(panel.store().statusBanner() == QStringLiteral("Cerrado: Firefox"), 15000);
    // The store's banner and the widget are checked separately, since the view may catch up a
    // little later.
    QTRY_VERIFY(!panel.view->findChild<QWidget*>(QStringLiteral("statusBanner"))->isHidden());
}
