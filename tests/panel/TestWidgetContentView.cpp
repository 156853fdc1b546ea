/*
 * Checks the widget panel's view against a store with fake services: which sections it shows, how
 * it words and colours figures, and what its controls do. A test typically builds a
 * PanelUnderTest, writes to its store and reads child widgets back by object name, often before
 * the panel has ever been shown. Tests that click or read pixels show the view first and wait
 * until it is exposed. Clicks take one of two paths: shell actions arrive in the counters of
 * PanelUnderTest, while the other controls write to the store, whose change then comes back to the
 * widgets.
 */
#include "TestWidgetContentView.h"

#include "PanelFixture.h"

#include "agent/panel/MetricBar.h"
#include "agent/panel/PanelStyle.h"
#include "agent/panel/SparklineView.h"
#include "agent/panel/SymbolButton.h"
#include "agent/panel/SymbolView.h"
#include "agent/panel/TextLabel.h"
#include "agent/panel/ThemeButton.h"
#include "agent/panel/ToggleSwitch.h"
#include "agent/panel/TopProcessSection.h"
#include "agent/panel/WidgetContentView.h"

#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <memory>

namespace {

// Bundles a store, a panel over it and one counter per shell callback. The callbacks capture this,
// so the object has to stay where it was built.
struct PanelUnderTest
{
    // Members are destroyed in reverse order, so the fixture must stay above the view: the store
    // then outlives the view that points to it.
    PanelFixture fixture;
    std::array<int, 5> calls {};
    std::unique_ptr<WidgetContentView> view;

    PanelUnderTest()
    {
        // The position of a callback in this list is its index in calls: 0 opens the dashboard, 1
        // pins, 2 closes, 3 opens the trash, 4 quits. The numbers in callbacks_data() rely on this
        // order.
        view = std::make_unique<WidgetContentView>(
            &fixture.store(), [this] { ++calls[0]; }, [this] { ++calls[1]; }, [this] { ++calls[2]; },
            [this] { ++calls[3]; }, [this] { ++calls[4]; });
    }

    TelemetryStore& store() { return fixture.store(); }

    // Looks a child up by type and object name. A miss gives a warning with the name and a null
    // pointer, so a caller that dereferences the result directly depends on the widget being
    // there.
    template <typename T> T* find(const QString& name) const
    {
        T* widget = view->findChild<T*>(name);
        if (!widget)
            qWarning("no widget named %s", qPrintable(name));
        return widget;
    }
    // A missing label yields a text no panel shows, so the comparison fails with a readable
    // message instead of a crash.
    QString text(const QString& name) const
    {
        const TextLabel* label = find<TextLabel>(name);
        return label ? label->text() : QStringLiteral("<missing>");
    }
    // A missing label gives an invalid colour, which differs from the valid colours the tests
    // expect.
    QColor color(const QString& name) const
    {
        const TextLabel* label = find<TextLabel>(name);
        return label ? label->color() : QColor();
    }

    // the sections the panel shows, in order
    QStringList shownSections() const
    {
        QStringList names;
        QLayout* column = view->layout();
        for (int i = 0; i < column->count(); ++i) {
            // Layout items that are not widgets, such as spacers, return null here and are passed
            // over.
            QWidget* w = column->itemAt(i)->widget();
            // isHidden() reports the section's own state. isVisible() would be false for each
            // section as long as the panel itself has not been shown, which is the case in several
            // tests.
            if (w && !w->isHidden())
                names << w->objectName();
        }
        return names;
    }

    // Sets a banner through the store and polls until the store reports it, running the event loop
    // meanwhile, so a banner that is set a little later is accepted too.
    void showBanner(const QString& text)
    {
        store().showBanner(text);
        QTRY_VERIFY(store().statusBanner() == text);
    }
};

// Object names of the sections without a banner, from top to bottom. The comparison is on the
// whole list, so a changed order fails as well as a missing section.
const QStringList eightSections = { "header", "themePicker", "processor", "memoryAndDisk", "memoryActions",
    "batteryStrip", "topProcesses", "footer" };

} // namespace

void TestWidgetContentView::sections_data()
{
    // Whether there is a banner is a column apart from its text, because a banner with empty text
    // must still appear as a section, unlike no banner at all.
    QTest::addColumn<bool>("banner");
    QTest::addColumn<QString>("bannerText");
    QTest::newRow("no banner") << false << QString();
    QTest::newRow("banner with text") << true << QStringLiteral("⚡ Optimizado · Cachés de QuickLook y DNS liberados");
    QTest::newRow("banner with empty text") << true << QString();
}

void TestWidgetContentView::sections()
{
    QFETCH(bool, banner);
    QFETCH(QString, bannerText);

    PanelUnderTest panel;
    // Taken before the banner is set, so the later check can prove that the banner adds height
    // rather than squeezing the other sections.
    const int heightWithout = panel.view->sizeHint().height();
    if (banner)
        panel.showBanner(bannerText);

    QStringList expected = eightSections;
    // Index 2 lies between themePicker (1) and processor (2), so the banner pushes processor and
    // what follows down by one.
    if (banner)
        expected.insert(2, QStringLiteral("statusBanner"));
    QCOMPARE(panel.shownSections(), expected);
    // The width is fixed with or without a banner, and already holds before the panel is shown.
    QCOMPARE(panel.view->width(), 356);
    QCOMPARE(panel.view->sizeHint().width(), 356);
    if (banner) {
        QCOMPARE(panel.find<QLabel>("bannerText")->text(), bannerText);
        QVERIFY(panel.view->sizeHint().height() > heightWithout);
    }
}

void TestWidgetContentView::bannerComesAndGoes()
{
    PanelUnderTest panel;
    panel.showBanner(QStringLiteral("Cerrado: <b>Firefox</b>"));
    // names in outcome texts are shown as written
    QCOMPARE(panel.find<QLabel>("bannerText")->textFormat(), Qt::PlainText);
    // The eight standing sections plus the banner.
    QCOMPARE(panel.shownSections().size(), 9);

    // the store removes the banner after its time; the panel follows
    panel.fixture.fakes().runDelayedSteps();
    // The banner is an optional, so this checks that it is absent, not merely that its text is
    // empty.
    QVERIFY(!panel.store().statusBanner());
    QCOMPARE(panel.shownSections(), eightSections);
}

void TestWidgetContentView::exampleFigures_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::newRow("cpu 12.34") << "cpuValue"
                               << "12.3%";
    QTest::newRow("ram 9.44 of 16") << "ramValue"
                                    << "9.4/16G";
    QTest::newRow("swap 1.23") << "swapValue"
                               << "1.2 GB";
    QTest::newRow("disk 85.64 free") << "diskValue"
                                     << "85.6G";
    QTest::newRow("battery 80") << "batteryText"
                                << "Batería: 80%";
    QTest::newRow("battery state") << "batteryState"
                                   << "· Cargando";
    QTest::newRow("load average as sampled") << "loadAvg"
                                             << "Load avg: 1.52 · 1.20 · 0.98";
    QTest::newRow("uptime and address") << "headerSubtitle"
                                        << "Activo: 2h 5m · IP 10.1.2.3";
    QTest::newRow("trash") << "trashText"
                           << "1.2G";
    // The test sets no theme, so this row checks the theme the store starts with.
    QTest::newRow("theme") << "themeLabel"
                           << "Diseño animado: Trifuerza";
}

void TestWidgetContentView::exampleFigures()
{
    QFETCH(QString, label);
    QFETCH(QString, expected);

    PanelUnderTest panel;
    SystemSnapshot snap;
    snap.cpuPercent = 12.34;
    snap.ramUsedGB = 9.44;
    snap.ramTotalGB = 16;
    snap.swapUsedGB = 1.23;
    snap.diskFreeGB = 85.64;
    snap.batteryPct = 80;
    snap.batteryState = QStringLiteral("Cargando");
    snap.loadAvg = QStringLiteral("1.52 · 1.20 · 0.98");
    snap.uptime = QStringLiteral("2h 5m");
    snap.localIP = QStringLiteral("10.1.2.3");
    snap.trashText = QStringLiteral("1.2G");
    // The label is read straight after the write, with no event loop in between and the panel
    // never shown. A panel that was shown and then hidden behaves differently, see
    // hiddenHostCatchesUpWhenShown().
    panel.store().setSnap(snap);
    QCOMPARE(panel.text(label), expected);
}

// Formats figures under a German default locale, which would write 1234.5 as 1.234,5. The value is
// above 1000 so that a group separator would show up as well as a decimal comma.
void TestWidgetContentView::figuresIgnoreTheLocale()
{
    const QLocale before;
    // Set before the panel is built, so a locale picked up during construction would be noticed
    // too.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    PanelUnderTest panel;
    SystemSnapshot snap;
    snap.cpuPercent = 1234.5;
    snap.ramUsedGB = 9.44;
    snap.ramTotalGB = 16;
    panel.store().setSnap(snap);
    const QString cpu = panel.text("cpuValue");
    const QString ram = panel.text("ramValue");
    // Restored before the comparisons: a failing QCOMPARE returns at once and would leave the
    // German locale to the tests that follow.
    QLocale::setDefault(before);
    // no decimal comma, no group separator
    QCOMPARE(cpu, QStringLiteral("1234.5%"));
    QCOMPARE(ram, QStringLiteral("9.4/16G"));
}

// Less free space is worse: red below 20 GB, orange from 20 up to but not including 50, green from
// 50. The rows sit on both sides of each limit.
void TestWidgetContentView::diskThresholds_data()
{
    QTest::addColumn<double>("freeGB");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("19.9 red") << 19.9 << PanelStyle::red();
    // The column type is double, and Qt Test rejects a row whose value has another type, so 20.0
    // cannot be written as 20.
    QTest::newRow("20 orange") << 20.0 << PanelStyle::orange();
    QTest::newRow("49.9 orange") << 49.9 << PanelStyle::orange();
    QTest::newRow("50 green") << 50.0 << PanelStyle::green();
}

void TestWidgetContentView::diskThresholds()
{
    QFETCH(double, freeGB);
    QFETCH(QColor, expected);
    PanelUnderTest panel;
    SystemSnapshot snap;
    snap.diskFreeGB = freeGB;
    // Free gigabytes decide the colour and the used percentage decides the bar's length. 42
    // percent is unrelated to the free space in the rows, so mixing the two up would show.
    snap.diskUsedPct = 42;
    panel.store().setSnap(snap);
    QCOMPARE(panel.color("diskValue"), expected);
    const MetricBar* bar = panel.find<MetricBar>("diskBar");
    QCOMPARE(bar->color(), expected);
    QCOMPARE(bar->progress(), 0.42);
}

// More swap is worse: cyan below 5 GB, orange from 5 up to but not including 10, red from 10 on.
void TestWidgetContentView::swapThresholds_data()
{
    QTest::addColumn<double>("swapGB");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("4.99 cyan") << 4.99 << PanelStyle::cyan();
    QTest::newRow("5 orange") << 5.0 << PanelStyle::orange();
    QTest::newRow("9.99 orange") << 9.99 << PanelStyle::orange();
    QTest::newRow("10 red") << 10.0 << PanelStyle::red();
}

void TestWidgetContentView::swapThresholds()
{
    QFETCH(double, swapGB);
    QFETCH(QColor, expected);
    PanelUnderTest panel;
    SystemSnapshot snap;
    snap.swapUsedGB = swapGB;
    panel.store().setSnap(snap);
    QCOMPARE(panel.color("swapValue"), expected);
}

// The share of used memory decides both colour and length. The limit belongs to the lower side:
// 8.5 of 10 is 0.85 and still blue, 8.6 of 10 is 0.86 and orange.
void TestWidgetContentView::ramThresholds_data()
{
    QTest::addColumn<double>("usedGB");
    QTest::addColumn<double>("totalGB");
    QTest::addColumn<QColor>("expected");
    QTest::addColumn<double>("progress");
    QTest::newRow("0.85 stays blue") << 8.5 << 10.0 << PanelStyle::blue() << 0.85;
    QTest::newRow("0.86 turns orange") << 8.6 << 10.0 << PanelStyle::orange() << 0.86;
    // With a total of zero there is nothing to divide by; the bar has to be empty instead of
    // showing an infinite share.
    QTest::newRow("no total: empty and blue") << 4.0 << 0.0 << PanelStyle::blue() << 0.0;
    // 20 of 16 GB is 1.25, and the bar keeps that value as its progress.
    QTest::newRow("more used than installed is not clamped") << 20.0 << 16.0 << PanelStyle::orange() << 1.25;
}

void TestWidgetContentView::ramThresholds()
{
    QFETCH(double, usedGB);
    QFETCH(double, totalGB);
    QFETCH(QColor, expected);
    QFETCH(double, progress);
    PanelUnderTest panel;
    SystemSnapshot snap;
    snap.ramUsedGB = usedGB;
    snap.ramTotalGB = totalGB;
    panel.store().setSnap(snap);
    const MetricBar* bar = panel.find<MetricBar>("ramBar");
    QCOMPARE(bar->color(), expected);
    // An absolute tolerance, because one row expects 0.0 and the relative comparison QCOMPARE uses
    // for doubles is unsuited to zero.
    QVERIFY(std::abs(bar->progress() - progress) < 1e-12);
    // the figure itself stays in the primary colour
    QCOMPARE(panel.color("ramValue"), PanelStyle::primary());
}

// The two looks are independent: the percentage alone picks the colour, red below 20 and green
// from 20, and the state alone picks the symbol. That is why 5 percent while charging shows the
// bolt in red.
void TestWidgetContentView::battery_data()
{
    QTest::addColumn<qint64>("percent");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QColor>("color");
    // The cast is needed because the column is qint64 and a plain 19 would be an int, which Qt
    // Test refuses.
    QTest::newRow("19 red") << qint64(19) << "Descargando"
                            << "battery.75" << PanelStyle::red();
    QTest::newRow("20 green") << qint64(20) << "Descargando"
                              << "battery.75" << PanelStyle::green();
    QTest::newRow("charging when low") << qint64(5) << "Cargando"
                                       << "battery.100.bolt" << PanelStyle::red();
    QTest::newRow("charging when full") << qint64(100) << "Cargando"
                                        << "battery.100.bolt" << PanelStyle::green();
    // Full and on mains is not the charging state, so the symbol stays the ordinary battery even
    // at 100 percent.
    QTest::newRow("on mains") << qint64(100) << "AC / Completa"
                              << "battery.75" << PanelStyle::green();
    QTest::newRow("charging is case-sensitive") << qint64(50) << "cargando"
                                                << "battery.75" << PanelStyle::green();
}

void TestWidgetContentView::battery()
{
    QFETCH(qint64, percent);
    QFETCH(QString, state);
    QFETCH(QString, symbol);
    QFETCH(QColor, color);
    PanelUnderTest panel;
    SystemSnapshot snap;
    snap.batteryPct = percent;
    snap.batteryState = state;
    panel.store().setSnap(snap);
    const SymbolView* view = panel.find<SymbolView>("batterySymbol");
    QCOMPARE(view->symbol(), symbol);
    QCOMPARE(view->color(), color);
    QCOMPARE(panel.text("batteryText"), QStringLiteral("Batería: %1%").arg(percent));
    QCOMPARE(panel.text("batteryState"), QStringLiteral("· ") + state);
}

// The panel must be shown here, since the label can be cut to fit only once the layout has given
// it a width.
void TestWidgetContentView::longTrashTextStaysOnOneLine()
{
    PanelUnderTest panel;
    SystemSnapshot snap;
    snap.trashText = QStringLiteral("1234 elementos, 98.7 GB en la papelera de este equipo");
    panel.store().setSnap(snap);
    panel.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.view.get()));

    const TextLabel* trash = panel.find<TextLabel>("trashText");
    const QWidget* card = panel.find<QWidget>("diskCard");
    // U+2026 is the ellipsis. shownText() is what is painted after cutting, as opposed to the full
    // text in the snapshot.
    QVERIFY(trash->shownText().endsWith(QChar(0x2026)));
    QVERIFY(trash->shownText().size() < snap.trashText.size());
    // inside its card, one line high, and the cards keep sharing the row equally
    QVERIFY(card->rect().contains(QRect(trash->mapTo(card, QPoint()), trash->size())));
    // A wrapped text would make the label taller than its one-line size hint.
    QCOMPARE(trash->height(), trash->sizeHint().height());
    // One pixel of difference is allowed, because an odd width cannot be split into two equal
    // halves.
    QVERIFY(std::abs(card->width() - panel.find<QWidget>("memoryCard")->width()) <= 1);
}

void TestWidgetContentView::callbacks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("callback");
    QTest::newRow("Abrir Zel Vora opens the dashboard") << "openMainAppButton" << 0;
    QTest::newRow("pin toggles pinning") << "pinButton" << 1;
    QTest::newRow("close hides the panel") << "closeButton" << 2;
    QTest::newRow("Papelera opens the trash") << "trashButton" << 3;
    QTest::newRow("power quits") << "quitButton" << 4;
}

void TestWidgetContentView::callbacks()
{
    QFETCH(QString, button);
    QFETCH(int, callback);
    PanelUnderTest panel;
    panel.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.view.get()));
    // Connected after the panel is up, so the count covers the click alone.
    QSignalSpy changes(&panel.store(), &TelemetryStore::changed);

    // Looked up by the common base class, as the five buttons need not share a concrete type.
    QAbstractButton* target = panel.find<QAbstractButton>(button);
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton);
    std::array<int, 5> expected {};
    // Comparing the whole array proves that the right callback ran once and that the other four
    // did not run.
    expected[static_cast<size_t>(callback)] = 1;
    QCOMPARE(panel.calls, expected);
    // the shell's actions are the callbacks' business; the panel writes nothing itself
    QCOMPARE(changes.count(), 0);
}

// Clicks through both states and back. The symbol stands for the current state, while the tooltip
// names the state a click would switch to.
void TestWidgetContentView::colorButtonToggles()
{
    PanelUnderTest panel;
    panel.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.view.get()));
    auto* button = panel.find<SymbolButton>("colorButton");
    QVERIFY(panel.store().coloredIcon());
    QCOMPARE(button->symbol(), QStringLiteral("paintpalette.fill"));
    QCOMPARE(button->foreground(), PanelStyle::yellow());
    QCOMPARE(button->toolTip(), QStringLiteral("Cambiar a estilo monocromo"));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!panel.store().coloredIcon());
    QCOMPARE(button->symbol(), QStringLiteral("circle.lefthalf.filled"));
    QCOMPARE(button->foreground(), PanelStyle::secondary());
    QCOMPARE(button->toolTip(), QStringLiteral("Cambiar a color"));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(panel.store().coloredIcon());
    QCOMPARE(button->symbol(), QStringLiteral("paintpalette.fill"));
    QCOMPARE(button->toolTip(), QStringLiteral("Cambiar a estilo monocromo"));
}

// Drives the pin button from the store instead of by a click, because the click merely calls the
// shell's callback, see callbacks().
void TestWidgetContentView::pinButtonFollowsTheStore()
{
    PanelUnderTest panel;
    auto* pin = panel.find<SymbolButton>("pinButton");
    QCOMPARE(pin->symbol(), QStringLiteral("pin"));
    QCOMPARE(pin->foreground(), PanelStyle::secondary());
    QCOMPARE(pin->background(), PanelStyle::alpha(PanelStyle::white(), 0.06));
    QCOMPARE(pin->toolTip(), QStringLiteral("Fijar en escritorio"));

    panel.store().setIsPinned(true);
    QCOMPARE(pin->symbol(), QStringLiteral("pin.fill"));
    QCOMPARE(pin->foreground(), PanelStyle::cyan());
    // The pinned background is the same white at a higher opacity, 0.14 instead of 0.06.
    QCOMPARE(pin->background(), PanelStyle::alpha(PanelStyle::white(), 0.14));
    QCOMPARE(pin->toolTip(), QStringLiteral("Desfijar widget"));

    panel.store().setIsPinned(false);
    QCOMPARE(pin->symbol(), QStringLiteral("pin"));
    QCOMPARE(pin->toolTip(), QStringLiteral("Fijar en escritorio"));
}

void TestWidgetContentView::themeButtons_data()
{
    QTest::addColumn<int>("index");
    // Rows come from the enumeration, so a new theme is tested without touching this table. Its
    // raw value names the row.
    for (size_t i = 0; i < WidgetThemes::allCases.size(); ++i)
        QTest::newRow(qPrintable(WidgetThemes::rawValue(WidgetThemes::allCases[i]))) << int(i);
}

// Clicks one theme's button and checks the store, the label and the selection mark of every
// button. A missing button fails early, as the order check reads each one's position.
void TestWidgetContentView::themeButtons()
{
    QFETCH(int, index);
    const WidgetTheme theme = WidgetThemes::allCases[static_cast<size_t>(index)];
    PanelUnderTest panel;
    panel.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.view.get()));

    // one button per theme, in the enumeration's order, keyed by raw value
    QList<ThemeButton*> inOrder;
    for (WidgetTheme t : WidgetThemes::allCases)
        inOrder << panel.find<ThemeButton>(QStringLiteral("themeButton_") + WidgetThemes::rawValue(t));
    for (qsizetype i = 1; i < inOrder.size(); ++i)
        QVERIFY(inOrder[i - 1]->x() < inOrder[i]->x());

    ThemeButton* button = inOrder[index];
    QCOMPARE(button->toolTip(), WidgetThemes::label(theme));
    QSignalSpy changes(&panel.store(), &TelemetryStore::changed);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(panel.store().selectedTheme(), theme);
    // also the theme already selected is written again
    QCOMPARE(changes.count(), 1);
    QCOMPARE(panel.text("themeLabel"), QStringLiteral("Diseño animado: ") + WidgetThemes::label(theme));
    // Exactly one button is marked: the clicked one, with the earlier selection cleared.
    for (ThemeButton* b : inOrder)
        QCOMPARE(b->isSelected(), b == button);
}

// Checks the binding in both directions, from the switch to the store and back. Each step looks at
// both ends, so a switch that moves without writing would fail.
void TestWidgetContentView::autoRamSwitchIsBound()
{
    PanelUnderTest panel;
    panel.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.view.get()));
    auto* toggle = panel.find<ToggleSwitch>("autoRamSwitch");
    QVERIFY(!toggle->isChecked());

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(panel.store().autoCleanRAM());
    QVERIFY(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!panel.store().autoCleanRAM());
    QVERIFY(!toggle->isChecked());

    // and the other way: the store's value shows
    panel.store().setAutoCleanRAM(true);
    QVERIFY(toggle->isChecked());
}

void TestWidgetContentView::freeRamAsksTheStore()
{
    PanelUnderTest panel;
    panel.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.view.get()));
    QTest::mouseClick(panel.find<QAbstractButton>("freeRamButton"), Qt::LeftButton);
    // the optimiser always reports its outcome in the banner
    QTRY_VERIFY_WITH_TIMEOUT(panel.store().statusBanner().has_value(), 15000);
    QVERIFY(panel.store().statusBanner()->startsWith(QStringLiteral("⚡")));
    // The section is awaited separately from the store's value, since it is the panel that must
    // react to the new banner.
    QTRY_VERIFY(!panel.find<QWidget>("statusBanner")->isHidden());
}

void TestWidgetContentView::twoPanelsFollowOneStore()
{
    // the popover and the pinned panel show the same store; neither keeps a copy
    PanelUnderTest panel;
    // Built with five empty callbacks over the same store, which the fixture in panel owns. Being
    // declared later, this view is destroyed first.
    WidgetContentView second(&panel.store(), {}, {}, {}, {}, {});
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));

    QTest::mouseClick(second.findChild<QAbstractButton*>("themeButton_atom"), Qt::LeftButton);
    // The click was made in the second panel, so the first can know the theme solely through the
    // store.
    QCOMPARE(panel.text("themeLabel"), QStringLiteral("Diseño animado: Átomo"));
    panel.store().setSnap(PanelFixture::busySnapshot());
    QCOMPARE(second.findChild<TextLabel*>("cpuValue")->text(), QStringLiteral("87.5%"));
    // empty callbacks are simply not called
    QTest::mouseClick(second.findChild<QAbstractButton*>("quitButton"), Qt::LeftButton);
    // Callbacks belong to one view: the quit click in the second panel leaves the first one's
    // counters at zero. The parentheses keep the comma in the type from splitting the macro's
    // arguments.
    QCOMPARE(panel.calls, (std::array<int, 5> {}));
}

// Follows a panel through hide, update and show. While hidden its labels, rows and curve keep
// their old contents, and on show they must be current before the event loop runs again.
void TestWidgetContentView::hiddenHostCatchesUpWhenShown()
{
    // the popover hides the panel between clicks; passes arriving meanwhile build nothing
    PanelUnderTest panel;
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    // The layout makes the host the view's parent, although the unique_ptr still owns it. The end
    // of the test has to undo this.
    column->addWidget(panel.view.get());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto* section = panel.find<TopProcessSection>("topProcesses");
    QVERIFY(section);
    QCOMPARE(section->rowViews().size(), 0);

    host.hide();
    panel.store().setSnap(PanelFixture::busySnapshot());
    panel.store().setCpuHistory(QList<double>(22, 50.0));
    // Still the figure from before hiding, although the store already holds 87.5.
    QCOMPARE(panel.text("cpuValue"), QStringLiteral("0.0%"));
    QCOMPARE(section->rowViews().size(), 0);
    QVERIFY(panel.find<SparklineView>("cpuSparkline")->values() != panel.store().cpuHistory());

    // shown again, it shows the latest pass at once, before anything is painted
    host.show();
    // Read directly after show(), so catching up must happen as part of showing and not in some
    // later event.
    QCOMPARE(panel.text("cpuValue"), QStringLiteral("87.5%"));
    QCOMPARE(section->rowViews().size(), 5);
    QCOMPARE(panel.find<SparklineView>("cpuSparkline")->values(), panel.store().cpuHistory());
    // the longer figures are already laid out, not cut to the width of the old ones
    const QWidget* ramValue = panel.find<QWidget>("ramValue");
    QVERIFY(ramValue);
    // A label narrower than its size hint would still have the width laid out for the old, shorter
    // figure.
    QVERIFY2(ramValue->width() >= ramValue->sizeHint().width(),
        qPrintable(QStringLiteral("%1 < %2").arg(ramValue->width()).arg(ramValue->sizeHint().width())));
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTRY_VERIFY(section->rowViews().constFirst()->isVisible());
    saveArtifact(renderOnHost(panel.view.get()), QStringLiteral("panel-after-hidden-passes"));

    // and while shown it follows every change
    SystemSnapshot calm;
    calm.cpuPercent = 3.21;
    panel.store().setSnap(calm);
    QCOMPARE(panel.text("cpuValue"), QStringLiteral("3.2%"));
    // A fresh snapshot lists no processes, so the five rows have to go again.
    QCOMPARE(section->rowViews().size(), 0);
    // removeWidget() ends the layout's hold but not the parenthood. Without the setParent(nullptr)
    // after it, the host, destroyed first, would delete the view and the unique_ptr would then
    // delete it a second time.
    column->removeWidget(panel.view.get());
    panel.view->setParent(nullptr);
}

void TestWidgetContentView::paintedSurfaces()
{
    PanelUnderTest panel;
    panel.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.view.get()));
    const QImage image = panel.view->grab().toImage();
    // Reads the colour at a point given in a widget's own coordinates: maps it into the panel,
    // then scales by the device pixel ratio, since a grabbed image has physical pixels.
    auto at = [&](const QWidget* w, QPoint p) {
        return image.pixelColor(w->mapTo(panel.view.get(), p) * image.devicePixelRatio());
    };

    // "Abrir Zel Vora": blue at the leading edge running into cyan at the trailing edge
    const QWidget* open = panel.find<QWidget>("openMainAppButton");
    const QColor lead = at(open, QPoint(12, 3));
    const QColor trail = at(open, QPoint(open->width() - 12, 3));
    // Ranges instead of exact colours, because the points lie a little way into the gradient, 12
    // pixels from either end.
    QVERIFY2(lead.blue() > 200 && lead.red() < 40, qPrintable(lead.name()));
    QVERIFY2(trail.green() > lead.green() + 30 && trail.red() > lead.red() + 30, qPrintable(trail.name()));

    // the selected theme's tile has the cyan border, the others a faint one
    const QWidget* selected = panel.find<QWidget>("themeButton_triforce");
    const QWidget* other = panel.find<QWidget>("themeButton_rupee");
    // Row 0 of the tile is its border, sampled halfway along to stay clear of the corners.
    const QColor selectedEdge = at(selected, QPoint(selected->width() / 2, 0));
    const QColor otherEdge = at(other, QPoint(other->width() / 2, 0));
    QVERIFY2(selectedEdge.blue() > selectedEdge.red() + 60 && selectedEdge.green() > selectedEdge.red() + 40,
        qPrintable(selectedEdge.name()));
    // A neutral tint has nearly equal red and blue, whereas the cyan border has far more blue than
    // red.
    QVERIFY2(std::abs(otherEdge.blue() - otherEdge.red()) < 12, qPrintable(otherEdge.name()));
}

void TestWidgetContentView::paintsNoBackground()
{
    // the host supplies the surface; between the cards the panel stays see-through
    PanelUnderTest panel;
    panel.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.view.get()));
    QImage image(panel.view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren leaves out DrawWindowBackground, so Qt does not fill the window colour and the
    // image keeps its transparency wherever the panel paints nothing.
    panel.view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QCOMPARE(qAlpha(image.pixel(5, 5)), 0);
    const QWidget* picker = panel.find<QWidget>("themePicker");
    // bottom() is the last row inside the card, so this is the fourth row below it, in the gap
    // before the next section.
    const int gapY = picker->geometry().bottom() + 4;
    QCOMPARE(qAlpha(image.pixel(panel.view->width() / 2, gapY)), 0);
    // while the cards have their faint surface
    QVERIFY(qAlpha(image.pixel(panel.view->width() / 2, picker->geometry().top() + 3)) > 0);
}

void TestWidgetContentView::withoutAStore()
{
    // a panel whose store is gone shows its last figures and ignores its controls
    auto fixture = std::make_unique<PanelFixture>();
    fixture->store().setSnap(PanelFixture::busySnapshot());
    int quits = 0;
    WidgetContentView view(&fixture->store(), {}, {}, {}, {}, [&quits] { ++quits; });
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Destroys the store while the view is still on screen. The fixture is held by a unique_ptr
    // for this one purpose.
    fixture.reset();

    // These controls normally write to the store. With it gone, each click must pass without a
    // crash and without effect.
    for (const char* name : { "colorButton", "themeButton_cat", "freeRamButton", "autoRamSwitch", "procModeRAM" })
        QTest::mouseClick(view.findChild<QAbstractButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    // A click would normally turn the switch on; with no store to take the value, it has to stay
    // off.
    QVERIFY(!view.findChild<QAbstractButton*>("autoRamSwitch")->isChecked());
    QCOMPARE(view.findChild<TextLabel*>("cpuValue")->text(), QStringLiteral("87.5%"));
    // the shell's callbacks do not depend on the store
    QTest::mouseClick(view.findChild<QAbstractButton*>("quitButton"), Qt::LeftButton);
    QCOMPARE(quits, 1);
}

// Each row is one look of the panel. The state both selects the setup and ends the picture's file
// name.
void TestWidgetContentView::screenshots_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("defaults") << "defaults";
    QTest::newRow("busy machine") << "busy";
    QTest::newRow("with a banner") << "banner";
    QTest::newRow("pinned") << "pinned";
    QTest::newRow("RAM list") << "ram-list";
    QTest::newRow("monochrome atom") << "monochrome";
}

void TestWidgetContentView::screenshots()
{
    QFETCH(QString, state);
    PanelUnderTest panel;
    TelemetryStore& store = panel.store();
    if (state != QLatin1String("defaults")) {
        store.setSnap(PanelFixture::busySnapshot());
        QList<double> history;
        // A wave on a rising line, 22 samples long: it starts at 35, dips to about 26, ends near
        // 86, and so stays within 0 to 100 percent.
        for (int i = 0; i < 22; ++i)
            history << 35 + 30 * std::sin(i / 3.0) + i * 1.5;
        store.setCpuHistory(history);
    }
    if (state == QLatin1String("banner"))
        panel.showBanner(QStringLiteral("⚡ -412 MB RAM · Cerrados: 3 helper(s), Google Chrome"));
    if (state == QLatin1String("pinned")) {
        store.setIsPinned(true);
        store.setAutoCleanRAM(true);
    }
    if (state == QLatin1String("ram-list"))
        store.setProcMode(1);
    if (state == QLatin1String("monochrome")) {
        store.setColoredIcon(false);
        store.setSelectedTheme(WidgetTheme::atom);
    }

    panel.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.view.get()));
    const QImage image = renderOnHost(panel.view.get());
    // The picture is rendered at twice the logical size, so 356 becomes 712 pixels.
    QCOMPARE(image.width(), 356 * 2);
    // An empty path from saveArtifact() counts as a failure to save.
    QVERIFY(!saveArtifact(image, QStringLiteral("panel-") + state).isEmpty());
}
