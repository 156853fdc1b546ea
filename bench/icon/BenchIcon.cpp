// Drawing one cycle of 16 frames to pixels per theme at 1x and 2x, making a cycle without
// drawing, and one animation step of the store.
#include "IconThemeRenderer.h"
#include "StoreFixture.h"
#include "TelemetryStore.h"
#include "TelemetryStoreTestAccess.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <benchmark/benchmark.h>

namespace {

// Times the icon work in separate stages on Google Benchmark: building a cycle of frames, turning
// each frame into a pixmap, and stepping a settled store that uses the same frame renderer. The
// first benchmark argument is an index into the theme list, the second the pixel ratio. Results go
// through DoNotOptimize so that the timed work is not dropped.
WidgetTheme themeOf(const benchmark::State& state)
{
    return WidgetThemes::allCases.at(size_t(state.range(0)));
}

void drawCycle(benchmark::State& state)
{
    const WidgetTheme theme = themeOf(state);
    const double ratio = double(state.range(1));
    state.SetLabel(WidgetThemes::rawValue(theme).toStdString() + (ratio > 1 ? " 2x" : " 1x"));
    for (auto _ : state) {
        const QList<QIcon> frames = IconThemeRenderer::renderFrames(theme, true, 2);
        for (const QIcon& frame : frames) {
            QPixmap pixmap = frame.pixmap(IconThemeRenderer::iconSize, ratio);
            benchmark::DoNotOptimize(pixmap);
        }
    }
    // An item is one frame, so the reported rate is frames per second, not cycles per second.
    state.SetItemsProcessed(state.iterations() * IconThemeRenderer::frameCount);
}

void makeCycle(benchmark::State& state)
{
    for (auto _ : state) {
        QVariantList frames = IconThemeRenderer::frameRenderer()(WidgetTheme::rocket, true, 1);
        benchmark::DoNotOptimize(frames);
    }
}

void animationStep(benchmark::State& state)
{
    // Declared before the store so that it is destroyed after it.
    StoreFixture fixture;
    StoreServices services = fixture.services();
    services.frameRenderer = IconThemeRenderer::frameRenderer();
    const std::unique_ptr<TelemetryStore> store = StoreFixture::settledStore(std::move(services));
    TelemetryStoreTestAccess access(*store);
    QVariant last;
    store->onIconUpdate = [&last](const QVariant& image) { last = image; };
    for (auto _ : state)
        access.step();
    benchmark::DoNotOptimize(last);
    access.stopTimers();
}

} // namespace

// Seven theme indices times two ratios give 14 runs; an index outside the theme list makes at()
// throw.
BENCHMARK(drawCycle)->ArgsProduct({ benchmark::CreateDenseRange(0, 6, 1), { 1, 2 } })->Unit(benchmark::kMicrosecond);
BENCHMARK(makeCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(animationStep)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv)
{
    // Must precede QGuiApplication, which picks its platform plugin when constructed; a platform
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
