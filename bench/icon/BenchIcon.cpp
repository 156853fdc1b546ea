// Drawing one cycle of 16 frames to pixels per theme at 1x and 2x, making a cycle without
// drawing, and one animation step of the store.
#include "IconThemeRenderer.h"
#include "TelemetryStore.h"

#include "platform/fake/FakeProcessSource.h"
#include "platform/fake/FakeSystemInfo.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

class TelemetryStoreTestAccess
{
public:
    static void stopTimers(TelemetryStore& store)
    {
        store.m_timer->stop();
        store.m_animTimer->stop();
    }
    static void step(TelemetryStore& store) { store.animationStep(); }
    static void drain(TelemetryStore& store)
    {
        while (!store.m_workers.waitForDone(10))
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

namespace {

class QuietProcessControl : public platform::ProcessControl
{
public:
    std::unique_ptr<platform::ProcessHandle> open(qint32, quint64) override { return nullptr; }
    quint32 currentUid() override { return 1000; }
};

class QuietWorkspace : public platform::Workspace
{
public:
    QString frontmostApplicationName() override { return {}; }
    QList<platform::RunningApplication> runningApplications() override { return {}; }
    bool requestQuit(const platform::RunningApplication&) override { return false; }
    bool quitApplicationOfProcess(qint32) override { return false; }
    bool open(const QUrl&) override { return false; }
};

class QuietCacheCleaner : public platform::CacheCleaner
{
public:
    void clearPreviewCache() override { }
    QString dnsFlushTool() override { return {}; }
};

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
    QTemporaryDir dir;
    StoreServices services;
    services.system = std::make_shared<platform::FakeSystemInfo>();
    services.processes = std::make_shared<platform::FakeProcessSource>();
    services.processControl = std::make_shared<QuietProcessControl>();
    services.workspace = std::make_shared<QuietWorkspace>();
    services.cacheCleaner = std::make_shared<QuietCacheCleaner>();
    services.commandRunner = [](const QString&, const QStringList&) { return QString(); };
    services.frameRenderer = IconThemeRenderer::frameRenderer();
    const QString file = dir.filePath(QStringLiteral("ZelVoraMenu.ini"));
    services.settings = [file] { return std::make_unique<QSettings>(file, QSettings::IniFormat); };

    TelemetryStore store(services);
    TelemetryStoreTestAccess::stopTimers(store);
    TelemetryStoreTestAccess::drain(store);
    QVariant last;
    store.onIconUpdate = [&last](const QVariant& image) { last = image; };
    for (auto _ : state)
        TelemetryStoreTestAccess::step(store);
    benchmark::DoNotOptimize(last);
    TelemetryStoreTestAccess::stopTimers(store);
}

} // namespace

BENCHMARK(drawCycle)->ArgsProduct({ benchmark::CreateDenseRange(0, 6, 1), { 1, 2 } })->Unit(benchmark::kMicrosecond);
BENCHMARK(makeCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(animationStep)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
