/*
 * Checks the panel through the two interfaces it offers besides the mouse: the tree of accessible
 * nodes and the keyboard focus. Each test shows a real panel over the fixture's store, finds
 * widgets by object name, and compares their nodes, focus or pixels with what the busy snapshot
 * should give. Changes go in through the store, as setSnap, showBanner or setProcMode, and are
 * read back from the view. Tests that depend on focus wait for the window to become active first,
 * since the application has no focus widget in the panel before that.
 */
#include "TestPanelAccessibility.h"

#include "PanelFixture.h"

#include "agent/panel/PanelAccessibility.h"
#include "agent/panel/PanelFocus.h"
#include "agent/panel/SymbolButton.h"
#include "agent/panel/TextLabel.h"
#include "agent/panel/ThemeButton.h"
#include "agent/panel/TopProcessSection.h"
#include "agent/panel/WidgetContentView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <QScopeGuard>

#include <functional>
#include <memory>

namespace {

// A visible panel over its own store. The view keeps a pointer to the store, so it is declared
// after the fixture and is destroyed before it.
struct ShownPanel
{
    PanelFixture fixture;
    std::unique_ptr<WidgetContentView> view;

    ShownPanel()
    {
        // Published before the view exists, so the panel is built with the busy figures already in
        // place.
        fixture.store().setSnap(PanelFixture::busySnapshot());
        // The five callbacks do nothing, which keeps a pressed button from reaching beyond the
        // panel.
        view = std::make_unique<WidgetContentView>(
            &fixture.store(), [] {}, [] {}, [] {}, [] {}, [] {});
        view->show();
        view->activateWindow();
    }
    bool ready() { return QTest::qWaitForWindowActive(view.get()); }
    QAccessibleInterface* node(const QString& objectName) const
    {
        QWidget* widget = view->findChild<QWidget*>(objectName);
        // Null when no widget has that name, so callers can fail with a check instead of a crash.
        return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    }
    QString focusName() const
    {
        const QWidget* focus = QApplication::focusWidget();
        // The placeholder makes lost focus show up as a readable mismatch in a compared list.
        return focus ? focus->objectName() : QStringLiteral("<none>");
    }
};

QString valueOf(QAccessibleInterface* iface)
{
    // Nodes with a text interface give their whole content, from 0 to the character count; the
    // others, such as a progress bar, answer through the Value text.
    if (QAccessibleTextInterface* text = iface->textInterface())
        return text->text(0, text->characterCount());
    return iface->text(QAccessible::Value);
}

// every node under root, depth first, checking that each child names its parent
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit)
{
    visit(root);
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        // A failed check returns from this call only. The callers carry on with the next sibling,
        // while the test is already recorded as failed.
        QVERIFY2(child, qPrintable(root->text(QAccessible::Name)));
        QCOMPARE(child->parent(), root);
        // Parent and index must agree with the way down, because a screen reader moves between
        // siblings and back up by them.
        QCOMPARE(root->indexOfChild(child), i);
        walk(child, visit);
    }
}

} // namespace

// One row for each kind of node. Expected values are formatted from the same snapshot the panel
// shows, so changing a figure there needs no change here, whereas the names are literal and must
// match the panel's wording.
void TestPanelAccessibility::nodes_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    // "" when the node carries no value of its own
    QTest::addColumn<QString>("value");

    const SystemSnapshot snap = PanelFixture::busySnapshot();
    // 87.46 with one decimal gives "87.5%".
    QTest::newRow("cpu figure") << "cpuValue" << int(QAccessible::StaticText) << "Uso de CPU"
                                << QString::asprintf("%.1f%%", snap.cpuPercent);
    // The total has no decimals: 14.7 of 16 gives "14.7/16G".
    QTest::newRow("ram figure") << "ramValue" << int(QAccessible::StaticText) << "RAM usada de total"
                                << QString::asprintf("%.1f/%.0fG", snap.ramUsedGB, snap.ramTotalGB);
    QTest::newRow("swap figure") << "swapValue" << int(QAccessible::StaticText) << "Swap usada"
                                 << QString::asprintf("%.1f GB", snap.swapUsedGB);
    QTest::newRow("disk figure") << "diskValue" << int(QAccessible::StaticText) << "Disco libre"
                                 << QString::asprintf("%.1fG", snap.diskFreeGB);
    QTest::newRow("battery figure") << "batteryText" << int(QAccessible::StaticText) << "Carga de la batería"
                                    << QStringLiteral("Batería: %1%").arg(snap.batteryPct);
    QTest::newRow("load average") << "loadAvg" << int(QAccessible::StaticText) << "Carga media"
                                  << QStringLiteral("Load avg: ") + snap.loadAvg;
    // 97.5 without decimals gives "98 %", with a space before the sign.
    QTest::newRow("disk bar") << "diskBar" << int(QAccessible::ProgressBar) << "Disco en uso"
                              << QString::asprintf("%.0f %%", snap.diskUsedPct);
    // A marker, not a real value: the history belongs to the store of the running test, so nodes()
    // replaces it with the summary computed there.
    QTest::newRow("cpu chart") << "cpuSparkline" << int(QAccessible::Chart) << "Historial de uso de CPU"
                               << "<history>";
    QTest::newRow("caption") << "headerTitle" << int(QAccessible::StaticText) << "Zel Vora"
                             << "Zel Vora";
    QTest::newRow("icon button by its tooltip") << "pinButton" << int(QAccessible::Button) << "Fijar en escritorio"
                                                << "";
    QTest::newRow("close") << "closeButton" << int(QAccessible::Button) << "Ocultar ventana"
                           << "";
    QTest::newRow("quit") << "quitButton" << int(QAccessible::Button) << "Cerrar widget"
                          << "";
    QTest::newRow("text button") << "freeRamButton" << int(QAccessible::Button) << "Liberar RAM"
                                 << "";
    QTest::newRow("switch") << "autoRamSwitch" << int(QAccessible::CheckBox) << "Auto RAM"
                            << "";
    QTest::newRow("theme") << "themeButton_" + WidgetThemes::rawValue(WidgetThemes::allCases[1])
                           << int(QAccessible::RadioButton) << WidgetThemes::label(WidgetThemes::allCases[1]) << "";
    QTest::newRow("segment") << "procModeRAM" << int(QAccessible::RadioButton) << "RAM"
                             << "";
    QTest::newRow("card") << "processor" << int(QAccessible::Grouping) << "Procesador"
                          << "";
}

void TestPanelAccessibility::nodes()
{
    QFETCH(QString, objectName);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, value);
    ShownPanel panel;
    QAccessibleInterface* node = panel.node(objectName);
    // Stops here when the widget or its node is missing, since everything below dereferences it.
    QVERIFY(node);
    QCOMPARE(int(node->role()), role);
    QCOMPARE(node->text(QAccessible::Name), name);
    if (value == QLatin1String("<history>"))
        value = PanelAccessibility::historySummary(panel.fixture.store().cpuHistory());
    // Rows with an empty value skip this block, so for them only the role, the name and the
    // actions are checked.
    if (!value.isEmpty()) {
        QCOMPARE(valueOf(node), value);
        QVERIFY(node->state().readOnly);
    }
    // Whatever can be operated must take the focus and offer an action. Press or toggle will do,
    // as checkable controls may offer either one.
    if (role == QAccessible::Button || role == QAccessible::CheckBox || role == QAccessible::RadioButton) {
        QVERIFY(node->state().focusable);
        QVERIFY(node->actionInterface());
        QVERIFY(node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction())
            || node->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    }
}

// Walks the whole tree rather than a list of known widgets, so a control added without a name
// fails here. The totals at the end also catch a control that has vanished from the tree or was
// added without updating this test.
void TestPanelAccessibility::everyControlAndFigureIsNamed()
{
    ShownPanel panel;
    QVERIFY(panel.ready());
    int controls = 0;
    int checked = 0;
    walk(QAccessible::queryAccessibleInterface(panel.view.get()), [&](QAccessibleInterface* node) {
        // Only the checks are skipped for an invisible node; walk() still goes down to its
        // children.
        if (node->state().invisible)
            return;
        const QString name = node->text(QAccessible::Name);
        switch (node->role()) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
            ++controls;
            QVERIFY2(!name.trimmed().isEmpty(), "a control without a name");
            QVERIFY2(node->state().focusable, qPrintable(name));
            checked += node->state().checked ? 1 : 0;
            break;
        case QAccessible::StaticText:
        case QAccessible::ProgressBar:
        case QAccessible::Chart:
        case QAccessible::ListItem:
        case QAccessible::Notification:
            // A nameless figure is reported by its value, the only thing left to recognise it by.
            QVERIFY2(!name.trimmed().isEmpty(), qPrintable(valueOf(node)));
            break;
        default:
            break;
        }
    });
    // 3 header buttons, 7 themes, Liberar RAM, Auto RAM, Papelera, 2 segments, the closable rows,
    // Abrir Zel Vora, the power button
    int closable = 0;
    for (const ProcRow& row : PanelFixture::busySnapshot().topCPU)
        closable += row.canClose ? 1 : 0;
    // 3 + 7 + 1 + 1 + 1 + 2 + 1 + 1 makes 17 fixed controls; the busy snapshot adds three closable
    // rows, so 20 are expected. A new fixed control means raising the 17.
    QCOMPARE(controls, 17 + closable);
    // the selected theme and the selected segment (Auto RAM is off)
    QCOMPARE(checked, 2);
}

// Checks that each process is read as one sentence instead of separate cells, in the order of the
// snapshot, and that the same list node follows a change of mode.
void TestPanelAccessibility::processListReadsRowByRow()
{
    ShownPanel panel;
    QVERIFY(panel.ready());
    auto* section = panel.view->findChild<TopProcessSection*>();
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(section);
    QCOMPARE(card->text(QAccessible::Name), QStringLiteral("Top Procesos"));
    // The list has to be the last child of the card, after whatever the card's header holds.
    QAccessibleInterface* list = card->child(card->childCount() - 1);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Procesos con más CPU"));
    const QList<ProcRow> rows = PanelFixture::busySnapshot().topCPU;
    QCOMPARE(list->childCount(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        QAccessibleInterface* item = list->child(i);
        QCOMPARE(item->role(), QAccessible::ListItem);
        // The expected sentence comes from the panel's own helpers, so this proves which row is
        // read where; the literal comparison after the loop pins the wording.
        QCOMPARE(item->text(QAccessible::Name),
            PanelAccessibility::processSentence(
                rows[i].name, TopProcessSection::cpuText(rows[i].cpu), TopProcessSection::memoryText(rows[i].memMB)));
        // a row that may be closed holds its close button, named by its action
        QCOMPARE(item->childCount(), rows[i].canClose ? 1 : 0);
        if (rows[i].canClose) {
            QCOMPARE(item->child(0)->role(), QAccessible::Button);
            QCOMPARE(item->child(0)->text(QAccessible::Name), QStringLiteral("Cerrar ") + rows[i].name);
        }
    }
    QCOMPARE(
        PanelAccessibility::processSentence(QStringLiteral("Firefox"), QStringLiteral("23.4%"), QStringLiteral("1.2G")),
        QStringLiteral("Firefox: CPU 23.4%, memoria 1.2G"));

    // the memory list
    panel.fixture.store().setProcMode(1);
    // The node is not fetched again and no events are processed in between: the existing list must
    // change its name and rows at once.
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Procesos con más memoria"));
    QCOMPARE(list->childCount(), PanelFixture::busySnapshot().topRAM.size());
}

// Records the object name of each widget that announces itself, then checks that refreshed figures
// stay silent while each new banner text is spoken once.
void TestPanelAccessibility::onlyTheBannerAnnouncesItself()
{
    ShownPanel panel;
    QVERIFY(panel.ready());
    QStringList announced;
    PanelAccessibility::setAnnouncementObserver(
        [&announced](const QWidget* widget) { announced << widget->objectName(); });
    // The observer is set through a static call and refers to a local list, so it must be removed
    // on every way out, including a failed check that returns early.
    const auto restore = qScopeGuard([] { PanelAccessibility::setAnnouncementObserver(nullptr); });

    // a new pass changes every figure: nothing is announced
    SystemSnapshot next = PanelFixture::busySnapshot();
    next.cpuPercent += 7;
    next.ramUsedGB += 1;
    panel.fixture.store().setSnap(next);
    // Waits until the label reads 94.5% (87.46 + 7), which proves the pass has reached the view.
    // Without the wait, the empty list below could simply mean that nothing had happened yet.
    QTRY_COMPARE(panel.view->findChild<TextLabel*>(QStringLiteral("cpuValue"))->text(),
        QString::asprintf("%.1f%%", next.cpuPercent));
    QCOMPARE(announced, QStringList());

    // the banner appears (shown), then a new text in it is announced
    panel.fixture.store().showBanner(QStringLiteral("RAM liberada: 1.2 GB"));
    QTRY_COMPARE(announced, QStringList { "statusBanner" });
    QAccessibleInterface* banner = panel.node(QStringLiteral("statusBanner"));
    QCOMPARE(banner->role(), QAccessible::Notification);
    QCOMPARE(banner->text(QAccessible::Name), QStringLiteral("RAM liberada: 1.2 GB"));
    // The text is the banner's own name, so a child node would have it read twice.
    QCOMPARE(banner->childCount(), 0);
    // a pass with the same banner says nothing again; a new text is said
    panel.fixture.store().setSnap(PanelFixture::busySnapshot());
    // The figure going back to 87.5% marks the end of this pass, so the count that follows covers
    // it.
    QTRY_COMPARE(panel.view->findChild<TextLabel*>(QStringLiteral("cpuValue"))->text(),
        QString::asprintf("%.1f%%", PanelFixture::busySnapshot().cpuPercent));
    QCOMPARE(announced.size(), 1);
    panel.fixture.store().showBanner(QStringLiteral("Firefox cerrado"));
    QTRY_COMPARE(announced, (QStringList { "statusBanner", "statusBanner" }));
}

// Writes down the reading order by hand, compares it with the order the panel reports, then walks
// it with real key presses in both directions.
void TestPanelAccessibility::keyboardGoesThroughControlsInReadingOrder()
{
    ShownPanel panel;
    QVERIFY(panel.ready());
    QStringList expected { "colorButton", "pinButton", "closeButton" };
    for (WidgetTheme theme : WidgetThemes::allCases)
        expected << "themeButton_" + WidgetThemes::rawValue(theme);
    expected << "freeRamButton"
             << "autoRamSwitch"
             << "trashButton"
             << "procModeCPU"
             << "procModeRAM";
    // Rows that cannot be closed add no stop. With the busy snapshot three remain, giving 3 + 7 +
    // 5 + 3 + 2 = 20 stops.
    for (ProcessRowView* row : panel.view->findChild<TopProcessSection*>()->rowViews()) {
        if (row->closeButton())
            expected << "procClose";
    }
    expected << "openMainAppButton"
             << "quitButton";

    QStringList order;
    for (QWidget* control : PanelFocus::controls(panel.view.get()))
        order << control->objectName();
    QCOMPARE(order, expected);

    // Tab from the first goes through all and comes back; Shift+Tab and the arrows go the same way
    QCOMPARE(PanelFocus::focusFirst(panel.view.get())->objectName(), expected.first());
    struct Walk
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool forward;
    };
    // Shift+Tab is sent as Key_Backtab with the Shift modifier, the form in which Qt delivers it.
    for (const Walk& walk :
        { Walk { Qt::Key_Tab, Qt::NoModifier, true }, Walk { Qt::Key_Backtab, Qt::ShiftModifier, false },
            Walk { Qt::Key_Down, Qt::NoModifier, true }, Walk { Qt::Key_Right, Qt::NoModifier, true },
            Walk { Qt::Key_Up, Qt::NoModifier, false }, Walk { Qt::Key_Left, Qt::NoModifier, false } }) {
        QStringList visited;
        // As many presses as there are controls, so each walk ends on the first one again, where
        // the next walk must begin.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // Sent to whichever widget has the focus now, so every press starts from where the
            // previous one landed.
            QTest::keyClick(QApplication::focusWidget(), walk.key, walk.modifiers);
            visited << panel.focusName();
        }
        QStringList wanted;
        // With 20 stops, forward wants indexes 1, 2 … 19, 0 and backward wants 19, 18 … 0; the
        // remainder turns the last step into the first control.
        for (qsizetype i = 1; i <= expected.size(); ++i)
            wanted << expected[walk.forward ? i % expected.size() : (expected.size() - i) % expected.size()];
        QCOMPARE(visited, wanted);
    }
}

void TestPanelAccessibility::tabWalkHoldsAcrossRefresh_data()
{
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<bool>("canClose");
    // Row ids count up from this one. 7000 shares no id with the busy snapshot, so every row is
    // new, while 4211 keeps the id of its top row.
    QTest::addColumn<int>("firstId");
    QTest::addColumn<bool>("windowActive");
    QTest::newRow("same rows") << 5 << false << 4211 << true;
    QTest::newRow("new rows") << 5 << false << 7000 << true;
    QTest::newRow("fewer rows") << 2 << false << 7000 << true;
    QTest::newRow("more closable rows") << 8 << true << 7000 << true;
    // the toolkit may see the popover inactive for a moment (a focus change it has not settled)
    // while its keys still reach the control that has its focus
    QTest::newRow("window inactive for a moment") << 5 << false << 7000 << false;
}

// Puts the focus on the last control before the process rows, replaces those rows, and checks that
// one Tab still goes to what comes next on screen.
void TestPanelAccessibility::tabWalkHoldsAcrossRefresh()
{
    QFETCH(int, rowCount);
    QFETCH(bool, canClose);
    QFETCH(int, firstId);
    QFETCH(bool, windowActive);
    ShownPanel panel;
    QVERIFY(panel.ready());
    auto* ram = panel.view->findChild<QWidget*>(QStringLiteral("procModeRAM"));
    ram->setFocus(Qt::TabFocusReason);
    QCOMPARE(panel.focusName(), QStringLiteral("procModeRAM"));
    QWidget other;
    // Another window takes the activation, yet the panel's window still remembers its own focus
    // widget, which is the state this case needs.
    if (!windowActive) {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(panel.view->focusWidget(), ram);
    }

    // the figures refresh under the keyboard user: rows come, go and move
    SystemSnapshot snap = PanelFixture::busySnapshot();
    snap.topCPU.clear();
    // CPU falls by one from row to row (50, 49, 48 …), so the rows are already in the order of a
    // CPU list.
    for (int i = 0; i < rowCount; ++i)
        snap.topCPU << PanelFixture::row(firstId + i, QStringLiteral("proc%1").arg(i), 50.0 - i, 100 + i, canClose);
    // Both lists get the same rows, so the result does not depend on the mode being shown.
    snap.topRAM = snap.topCPU;
    panel.fixture.store().setSnap(snap);

    // Tab goes on from "RAM" to what follows it, never back to the start
    QTest::keyClick(ram, Qt::Key_Tab);
    // Asks the view, not the application, whose focus widget would be in the other window in the
    // inactive case.
    const QWidget* next = panel.view->focusWidget();
    QVERIFY(next);
    // Rows that cannot be closed hold no stop, so Tab passes the list and reaches the footer
    // button.
    QCOMPARE(next->objectName(), canClose ? QStringLiteral("procClose") : QStringLiteral("openMainAppButton"));
    // All close buttons share one object name; the parent row tells that it is the first one, for
    // example procRow_7000.
    if (canClose)
        QCOMPARE(next->parentWidget()->objectName(), QStringLiteral("procRow_%1").arg(firstId));
}

// Operates a switch, a theme and a segment by key alone, and checks the store and the accessible
// state together, since a screen reader would mislead if the two drifted apart.
void TestPanelAccessibility::enterAndSpacePress()
{
    ShownPanel panel;
    QVERIFY(panel.ready());
    TelemetryStore& store = panel.fixture.store();
    auto* autoRam = panel.view->findChild<QAbstractButton*>(QStringLiteral("autoRamSwitch"));
    autoRam->setFocus(Qt::TabFocusReason);
    // Compared with the starting state rather than a fixed one: Return must flip it and Space must
    // flip it back.
    const bool before = store.autoCleanRAM();
    QTest::keyClick(autoRam, Qt::Key_Return);
    QCOMPARE(store.autoCleanRAM(), !before);
    QVERIFY(QAccessible::queryAccessibleInterface(autoRam)->state().checked == !before);
    QTest::keyClick(autoRam, Qt::Key_Space);
    QCOMPARE(store.autoCleanRAM(), before);

    const WidgetTheme theme = WidgetThemes::allCases[3];
    auto* themeButton = panel.view->findChild<ThemeButton*>("themeButton_" + WidgetThemes::rawValue(theme));
    themeButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(themeButton, Qt::Key_Space);
    QCOMPARE(store.selectedTheme(), theme);
    QVERIFY(QAccessible::queryAccessibleInterface(themeButton)->state().checked);

    auto* ram = panel.view->findChild<QAbstractButton*>(QStringLiteral("procModeRAM"));
    ram->setFocus(Qt::TabFocusReason);
    // Key_Enter with the keypad modifier is the Enter of the numeric pad, a different key code
    // from the Return used above.
    QTest::keyClick(ram, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(store.procMode(), 1);
    QVERIFY(QAccessible::queryAccessibleInterface(ram)->state().checked);
    // The segments exclude each other, so checking one must uncheck the other.
    QVERIFY(!QAccessible::queryAccessibleInterface(panel.view->findChild<QWidget*>("procModeCPU"))->state().checked);
    // the focus stays where it was
    QCOMPARE(QApplication::focusWidget(), ram);
}

// Follows one ring through focus by Tab, a mouse press, window activation and Tab again. Where it
// matters, both the reported state and the painted pixels are checked, as either could be right
// without the other.
void TestPanelAccessibility::ringOnlyWhenTheFocusCameByKeyboard()
{
    ShownPanel panel;
    QVERIFY(panel.ready());
    auto* freeRam = panel.view->findChild<QWidget*>(QStringLiteral("freeRamButton"));
    auto* pin = panel.view->findChild<SymbolButton*>(QStringLiteral("pinButton"));
    // the ring's colour along the middle of the button's top edge
    const auto ringAt = [](QWidget* control) {
        const QImage image = control->grab().toImage();
        // Row 1 is the second row of device pixels. On the 0 to 255 scale a lightness above 200
        // counts as the ring, and the dark panel stays well below that.
        const QColor edge = image.pixelColor(image.width() / 2, 1);
        return edge.lightness() > 200;
    };
    // The edge must be dark before the focus arrives, or the bright pixel found later would prove
    // nothing.
    QVERIFY(!ringAt(freeRam));
    freeRam->setFocus(Qt::TabFocusReason);
    QVERIFY(PanelFocus::ringShown(freeRam));
    QVERIFY(ringAt(freeRam));
    // Kept for looking at only; its result is not checked, so a failed save does not fail the
    // test.
    saveArtifact(renderOnHost(panel.view.get()), QStringLiteral("panel-focus-ring"));

    // a click takes neither the focus nor shows a ring
    QTest::mouseClick(pin, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), freeRam);
    QVERIFY(!PanelFocus::ringShown(pin));
    // a press on the focused control hides its ring; the window's activation shows none
    QTest::mousePress(freeRam, Qt::LeftButton);
    QVERIFY(!PanelFocus::ringShown(freeRam));
    QTest::mouseRelease(freeRam, Qt::LeftButton);
    // Moves the focus for real but with the reason Qt uses for window activation, so the ring has
    // to depend on the reason and not just on having the focus.
    pin->setFocus(Qt::ActiveWindowFocusReason);
    QVERIFY(!PanelFocus::ringShown(pin));
    QVERIFY(!ringAt(pin));
    // Tab brings it back
    QTest::keyClick(pin, Qt::Key_Tab);
    // Tab has moved on from the pin button, so the ring is looked for on the control that now has
    // the focus.
    QVERIFY(PanelFocus::ringShown(QApplication::focusWidget()));
}
