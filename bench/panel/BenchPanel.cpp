// Main-thread cost of the panel following the store: one store update re-reads the whole panel.
#include "PanelFixture.h"

#include "agent/panel/PanelStyle.h"
#include "agent/panel/WidgetContentView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace {

// two busy snapshots that differ in every figure and in the order of the process rows, so each
// update really changes texts, colours, bars and rows
std::array<SystemSnapshot, 2> alternatingSnapshots()
{
    SystemSnapshot a = PanelFixture::busySnapshot();
    SystemSnapshot b = a;
    b.cpuPercent = 23.4;
    b.ramUsedGB = 9.1;
    b.swapUsedGB = 0.4;
    b.diskFreeGB = 61.2;
    b.diskUsedPct = 87.7;
    b.batteryPct = 64;
    b.batteryState = QStringLiteral("Cargando");
    b.trashText = QStringLiteral("812M");
    b.loadAvg = QStringLiteral("1.02 · 1.40 · 1.71");
    std::swap(b.topCPU[0], b.topCPU[2]);
    b.topCPU[1].cpu = 3.2;
    return { a, b };
}

struct Panel
{
    PanelFixture fixture;
    WidgetContentView view { &fixture.store(), {}, {}, {}, {}, {} };
    std::array<SystemSnapshot, 2> snaps = alternatingSnapshots();

    Panel()
    {
        view.show();
        QCoreApplication::processEvents();
    }
};

// setSnap and the panel's re-read of all published values (what runs inside changed())
void BM_PanelUpdate(benchmark::State& state)
{
    Panel panel;
    size_t i = 0;
    for (auto _ : state)
        panel.fixture.store().setSnap(panel.snaps[i++ % 2]);
}
BENCHMARK(BM_PanelUpdate)->Unit(benchmark::kMicrosecond);

// the same, plus the layout pass and a full repaint of the 356-wide panel
void BM_PanelUpdateLayoutAndPaint(benchmark::State& state)
{
    Panel panel;
    QImage image(panel.view.size(), QImage::Format_ARGB32_Premultiplied);
    size_t i = 0;
    for (auto _ : state) {
        panel.fixture.store().setSnap(panel.snaps[i++ % 2]);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        image.fill(Qt::transparent);
        panel.view.render(&image);
    }
}
BENCHMARK(BM_PanelUpdateLayoutAndPaint)->Unit(benchmark::kMicrosecond);

// On an X11 display (QT_QPA_PLATFORM=xcb): the update, a synchronous repaint of the shown panel
// through its backing store to the screen, and a round trip that waits until the X server has
// taken the image, so the transfer (shared memory or plain requests) is inside the time.
void BM_PanelUpdateAndRepaintOnScreen(benchmark::State& state)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        state.SkipWithError("needs QT_QPA_PLATFORM=xcb and a display");
        return;
    }
    xcb_connection_t* connection = x11->connection();
    Panel panel;
    // only a mapped, exposed window really goes to the screen
    QElapsedTimer waited;
    waited.start();
    while (!(panel.view.windowHandle() && panel.view.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!panel.view.windowHandle() || !panel.view.windowHandle()->isExposed()) {
        state.SkipWithError("the panel window was not exposed");
        return;
    }
    panel.view.repaint();
    size_t i = 0;
    for (auto _ : state) {
        panel.fixture.store().setSnap(panel.snaps[i++ % 2]);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        panel.view.repaint();
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
}
BENCHMARK(BM_PanelUpdateAndRepaintOnScreen)->Unit(benchmark::kMicrosecond)->UseRealTime();

// a change of the icon style redraws the eight theme previews once
void BM_PanelStyleToggle(benchmark::State& state)
{
    Panel panel;
    bool colored = true;
    for (auto _ : state) {
        colored = !colored;
        panel.fixture.store().setColoredIcon(colored);
    }
}
BENCHMARK(BM_PanelStyleToggle)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PanelStyle::applyDarkAppearance(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
