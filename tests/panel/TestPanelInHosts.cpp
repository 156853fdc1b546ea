#include "PanelFixture.h"

#include "FloatingPanel.h"
#include "PanelHost.h"
#include "Popover.h"

#include "agent/panel/PanelStyle.h"
#include "agent/panel/TextLabel.h"
#include "agent/panel/TopProcessSection.h"
#include "agent/panel/WidgetContentView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <memory>

// The real panel inside the real popover and pinned panel, checked from their pixels: the host
// fits the panel edge to edge, shows it whole (no scroll bar, nothing cut), paints the one
// surface colour around and under it, and every figure fits its label.
class TestPanelInHosts : public QObject
{
    Q_OBJECT

private slots:
    void wholePanelInOneColour_data();
    void wholePanelInOneColour();
    void hostFollowsTheContent_data();
    void hostFollowsTheContent();
};

namespace {

const QColor surface = PanelHost::background;
// the panel's own padding on every side
constexpr int padding = 14;

// the figures of a big machine: every process above 1000 %, terabytes of memory
SystemSnapshot bigFigures()
{
    SystemSnapshot snap = PanelFixture::busySnapshot();
    snap.cpuPercent = 100;
    snap.ramUsedGB = 1014.7;
    snap.ramTotalGB = 1024;
    snap.swapUsedGB = 1024;
    snap.diskFreeGB = 1234.5;
    snap.trashText = QStringLiteral("1023.9G");
    snap.batteryPct = 100;
    const double gb = 1024;
    snap.topCPU = {
        PanelFixture::row(4211, QStringLiteral("Firefox"), 1432.5, 1024 * gb),
        PanelFixture::row(977, QStringLiteral("Xorg"), 1024.0, 2867.2 * gb, false),
        PanelFixture::row(5120, QStringLiteral("Visual Studio Code — a rather long window title"), 2048.3, 1023.9 * gb),
        PanelFixture::row(88, QStringLiteral("pipewire"), 1001.7, 4095.5 * gb, false),
        PanelFixture::row(6001, QStringLiteral("Slack"), 9999.9, 9999.9 * gb),
    };
    snap.topRAM = snap.topCPU;
    return snap;
}

struct HostedPanel
{
    PanelFixture fixture;
    WidgetContentView* view = nullptr;
    std::unique_ptr<QWidget> host;

    explicit HostedPanel(const QString& kind)
    {
        view = new WidgetContentView(&fixture.store(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (kind == QLatin1String("popover"))
            host = std::make_unique<Popover>(view);
        else
            host = std::make_unique<FloatingPanel>(view);
    }

    TelemetryStore& store() { return fixture.store(); }

    bool show()
    {
        if (auto* panel = qobject_cast<FloatingPanel*>(host.get()))
            panel->showPinned();
        else
            host->show();
        return QTest::qWaitForWindowExposed(host.get());
    }

    // lets the posted layout requests run, up to the window
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    int footerBottom() const
    {
        const QWidget* footer = view->findChild<QWidget*>(QStringLiteral("footer"));
        return footer->mapTo(host.get(), QPoint(0, footer->height())).y();
    }
};

QString describe(const QColor& c, const QPoint& p)
{
    return QStringLiteral("%1 at %2,%3").arg(c.name()).arg(p.x()).arg(p.y());
}

} // namespace

void TestPanelInHosts::wholePanelInOneColour_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("banner");
    QTest::addColumn<int>("rows");

    for (const char* kind : { "popover", "pinned" }) {
        QTest::addRow("%s, banner and five rows of big figures", kind) << kind << true << 5;
        QTest::addRow("%s, five rows", kind) << kind << false << 5;
        QTest::addRow("%s, no rows", kind) << kind << false << 0;
    }
}

void TestPanelInHosts::wholePanelInOneColour()
{
    QFETCH(QString, kind);
    QFETCH(bool, banner);
    QFETCH(int, rows);
    HostedPanel panel(kind);
    SystemSnapshot snap = bigFigures();
    snap.topCPU = snap.topCPU.mid(0, rows);
    panel.store().setSnap(snap);
    if (banner)
        panel.store().showBanner(QStringLiteral("⚡ -1432 MB RAM · Cerrados: 3 helper(s), Google Chrome"));
    QTRY_COMPARE(panel.store().statusBanner().has_value(), banner);
    QVERIFY(panel.show());
    panel.settle();
    QWidget* host = panel.host.get();
    WidgetContentView* view = panel.view;

    const QImage image = host->grab().toImage();
    const QString name = QStringLiteral("host-%1-%2banner-%3rows").arg(kind, banner ? "" : "no-").arg(rows);
    QVERIFY(!saveArtifact(image, name).isEmpty());
    const qreal dpr = image.devicePixelRatio();
    auto pixel = [&](int x, int y) { return image.pixelColor(QPoint(x, y) * dpr); };

    // the host fits the panel: 356 wide, as tall as its content, the view whole and unscrolled
    QCOMPARE(host->width(), WidgetContentView::panelWidth);
    QCOMPARE(view->geometry(), QRect(QPoint(0, 0), host->size()));
    QCOMPARE(view->height(), view->sizeHint().height());
    QCOMPARE(view->visibleRegion(), QRegion(view->rect()));
    QVERIFY(host->findChildren<QAbstractScrollArea*>().isEmpty());
    for (const QScrollBar* bar : host->findChildren<QScrollBar*>())
        QVERIFY(!bar->isVisible());
    // the footer ends one padding above the host's bottom edge: no empty band under it
    QCOMPARE(host->height() - panel.footerBottom(), padding);

    // the surface colour in the whole outer padding (inside the popover's hairline) and in the
    // gaps between the sections: the panel paints nothing of its own there
    const int edge = kind == QLatin1String("popover") ? 1 : 0;
    for (int y = edge; y < host->height() - edge; ++y) {
        for (int x : { edge, padding / 2, padding - 1, host->width() - padding, host->width() - 1 - edge }) {
            const QColor c = pixel(x, y);
            QVERIFY2(c == surface, qPrintable(describe(c, QPoint(x, y))));
        }
    }
    for (int x = edge; x < host->width() - edge; ++x) {
        for (int y : { edge, padding - 1, panel.footerBottom(), host->height() - 1 - edge }) {
            const QColor c = pixel(x, y);
            QVERIFY2(c == surface, qPrintable(describe(c, QPoint(x, y))));
        }
    }
    const QWidget* picker = view->findChild<QWidget*>(QStringLiteral("themePicker"));
    const QPoint gap = picker->mapTo(host, QPoint(picker->width() / 2, picker->height() + 4));
    QCOMPARE(pixel(gap.x(), gap.y()), surface);

    // every figure whole: its advance within its label, the label inside the host
    QList<TextLabel*> figures;
    for (const char* figure : { "cpuValue", "ramValue", "swapValue", "diskValue", "trashText", "batteryText" })
        figures << view->findChild<TextLabel*>(QString::fromLatin1(figure));
    const QList<ProcessRowView*> rowViews = view->findChild<TopProcessSection*>()->rowViews();
    QCOMPARE(rowViews.size(), rows);
    for (const ProcessRowView* row : rowViews)
        figures << row->cpuLabel() << row->memoryLabel();
    for (const TextLabel* label : figures) {
        QVERIFY(label);
        const QString what = label->objectName() + QLatin1Char(' ') + label->text();
        QVERIFY2(label->textAdvance() <= label->width(), qPrintable(what));
        QVERIFY2(QRect(QPoint(padding, 0), QSize(host->width() - 2 * padding, host->height()))
                     .contains(QRect(label->mapTo(host, QPoint()), label->size())),
            qPrintable(what));
    }
}

void TestPanelInHosts::hostFollowsTheContent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("popover") << "popover";
    QTest::newRow("pinned panel") << "pinned";
}

void TestPanelInHosts::hostFollowsTheContent()
{
    QFETCH(QString, kind);
    HostedPanel panel(kind);
    panel.store().setSnap(bigFigures());
    QVERIFY(panel.show());
    panel.settle();
    QWidget* host = panel.host.get();
    auto fits = [&] {
        return host->size() == QSize(356, panel.view->sizeHint().height())
            && host->height() - panel.footerBottom() == padding;
    };
    QTRY_VERIFY(fits());
    const int plain = host->height();

    // the banner of a "Liberar RAM" grows the host while it shows, and it shrinks back after
    panel.store().showBanner(QStringLiteral("⚡ -412 MB RAM"));
    QTRY_VERIFY(host->height() > plain && fits());
    panel.fixture.fakes().runDelayedSteps();
    QVERIFY(!panel.store().statusBanner());
    QTRY_VERIFY(host->height() == plain && fits());

    // fewer rows, a shorter host
    SystemSnapshot two = bigFigures();
    two.topCPU = two.topCPU.mid(0, 2);
    panel.store().setSnap(two);
    QTRY_VERIFY(host->height() < plain && fits());

    // a host hidden meanwhile fits the content it shows when it comes back
    host->hide();
    panel.store().setSnap(bigFigures());
    panel.store().showBanner(QStringLiteral("⚡ -412 MB RAM"));
    QTRY_VERIFY(panel.store().statusBanner());
    QVERIFY(panel.show());
    QVERIFY(host->height() > plain);
    QVERIFY(fits());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PanelStyle::applyDarkAppearance(app);
    TestPanelInHosts test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestPanelInHosts.moc"
