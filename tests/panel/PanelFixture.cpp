/*
 * Builds a telemetry store for panel tests on fake system figures and a hand-driven clock, and
 * supplies a fixed busy snapshot with helpers that paint a widget and save the picture. The
 * constructor takes its services from the store fixture, swaps in its own system and clock, and
 * creates the store from them. Tests then publish snapshots through store() and release delayed
 * steps through fakes().
 */
#include "PanelFixture.h"

#include "platform/fake/FakeSystemInfo.h"

#include <QDir>
#include <QPainter>
#include <QWidget>

PanelFixture::PanelFixture()
    : m_fakes(std::make_shared<PanelFakes>())
{
    StoreServices services = m_storeFixture.services();
    // quiet figures: an idle machine with a third of its memory in use, up for an hour
    auto system = std::make_shared<platform::FakeSystemInfo>();
    system->update([](platform::FakeSystemInfo::Figures& f) {
        // Sizes are bytes: 4 << 30 is 4 GiB. The operand is widened first because the shift would
        // overflow a 32-bit int.
        f.usedMemory = quint64(4) << 30;
        f.volume = platform::VolumeCapacity { qint64(200) << 30, qint64(500) << 30 };
        f.uptime = 3600;
        f.ipv4 = QStringLiteral("10.0.0.2");
        f.trash = QDir::tempPath() + QStringLiteral("/zv-panel-no-trash");
    });
    services.system = system;
    // Shared with the fakes, so their runDelayedSteps() fires the steps queued by this very store.
    services.clock = m_fakes->clock;
    // the pass started at creation is waited out, so a snapshot set by a test stays published
    m_store = StoreFixture::settledStore(std::move(services));
}

// Members are destroyed in reverse order of declaration, so the store goes before the fixture and
// fakes it was built from.
PanelFixture::~PanelFixture() = default;

ProcRow PanelFixture::row(qint32 id, const QString& name, double cpu, double memMB, bool canClose)
{
    return ProcRow { id, name, cpu, memMB, canClose, std::nullopt };
}

SystemSnapshot PanelFixture::busySnapshot()
{
    SystemSnapshot snap;
    // More decimals than the panel shows, so rounding is exercised: 87.46 reads as 87.5%.
    snap.cpuPercent = 87.46;
    snap.loadAvg = QStringLiteral("6.12 · 5.40 · 4.98");
    snap.ramUsedGB = 14.7;
    snap.ramTotalGB = 16;
    snap.swapUsedGB = 6.3;
    snap.diskFreeGB = 12.4;
    snap.diskTotalGB = 500;
    snap.diskUsedPct = 97.5;
    snap.batteryPct = 14;
    snap.batteryState = QStringLiteral("Descargando");
    snap.trashText = QStringLiteral("3.4G");
    snap.localIP = QStringLiteral("192.168.1.37");
    snap.uptime = QStringLiteral("3d 4h");
    // Ordered by falling CPU; three of the five rows may be closed, and tests count on that.
    snap.topCPU = {
        row(4211, QStringLiteral("Firefox"), 143.2, 2860),
        row(977, QStringLiteral("Xorg"), 31.0, 412, false),
        row(5120, QStringLiteral("Visual Studio Code — a rather long window title"), 25.1, 1023.6),
        row(88, QStringLiteral("pipewire"), 4.0, 35, false),
        row(6001, QStringLiteral("Slack"), 2.5, 640),
    };
    snap.topRAM = {
        row(4211, QStringLiteral("Firefox"), 143.2, 2860),
        row(5120, QStringLiteral("Visual Studio Code — a rather long window title"), 25.1, 1024),
        row(6001, QStringLiteral("Slack"), 2.5, 640),
        row(977, QStringLiteral("Xorg"), 31.0, 412, false),
        row(1502, QStringLiteral("Thunderbird"), 0.4, 398),
    };
    return snap;
}

QImage renderOnHost(QWidget* widget)
{
    widget->adjustSize();
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // the dark translucent surface of the popover, flattened
    image.fill(QColor(0x26, 0x26, 0x29));
    // Without the DrawWindowBackground flag the widget's own window background is left out, so the
    // fill above stays visible.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QString saveArtifact(const QImage& image, const QString& name)
{
    const QString dir
        = qEnvironmentVariable("ZV_TEST_ARTIFACTS", QDir::currentPath() + QStringLiteral("/test-artifacts"));
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return image.save(path) ? path : QString();
}
