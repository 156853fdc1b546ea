/*
 * Builds a telemetry store on a simulated machine and turns widgets into pictures. The fixture
 * takes the services of StoreFixture, swaps in a system with fixed figures and a clock that stands
 * still, and only then creates the store. Steps handed to that clock do not run by themselves:
 * they collect in PanelFakes, shared by clock and fixture, until a test calls runDelayedSteps().
 * For the pictures, busySnapshot() supplies figures of a loaded machine, renderOnHost() paints a
 * widget and saveArtifact() writes the image to disk.
 */
#include "PanelFixture.h"

#include "platform/SystemInfo.h"

#include <QDir>
#include <QPainter>
#include <QWidget>

namespace {

class QuietSystem : public platform::SystemInfo
{
public:
    // Each reading gives the same ticks, so no processor time passes between two of them.
    std::optional<platform::CpuTicks> cpuTicks() override { return platform::CpuTicks {}; }
    std::optional<quint64> usedMemoryBytes() override { return quint64(4) << 30; }
    quint64 physicalMemoryBytes() override { return quint64(16) << 30; }
    std::optional<quint64> swapUsedBytes() override { return 0; }
    int loadAverage(double values[3]) override
    {
        values[0] = values[1] = values[2] = 0;
        return 3;
    }
    std::optional<platform::VolumeCapacity> dataVolume() override
    {
        return platform::VolumeCapacity { qint64(200) << 30, qint64(500) << 30 };
    }
    double uptimeSeconds() override { return 3600; }
    QString localIPv4() override { return QStringLiteral("10.0.0.2"); }
    QString batteryText() override { return {}; }
    QString trashFolder() override { return QDir::tempPath() + QStringLiteral("/zv-panel-no-trash"); }
};

// delayed steps wait until the test runs them: a banner stays until then
class StillClock : public Clock
{
public:
    explicit StillClock(std::shared_ptr<PanelFakes> fakes)
        : m_fakes(std::move(fakes))
    {
    }
    QDateTime now() const override { return QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC); }
    // The length of the delay is ignored. The QPointer notices when context is destroyed, so that
    // its step can be dropped later.
    void callLater(int, QObject* context, std::function<void()> fn) override
    {
        std::lock_guard lock(m_fakes->mutex);
        m_fakes->delayed.append({ QPointer<QObject>(context), std::move(fn) });
    }

private:
    std::shared_ptr<PanelFakes> m_fakes;
};

} // namespace

// Takes the list out under the lock and runs it without: a step that calls callLater() would
// otherwise block on the same mutex. Steps added that way wait for the next call. A step whose
// context is gone is skipped.
void PanelFakes::runDelayedSteps()
{
    decltype(delayed) due;
    {
        std::lock_guard lock(mutex);
        due.swap(delayed);
    }
    for (auto& [context, fn] : due) {
        if (context)
            fn();
    }
}

PanelFixture::PanelFixture()
    : m_fakes(std::make_shared<PanelFakes>())
{
    StoreServices services = m_storeFixture.services();
    services.system = std::make_shared<QuietSystem>();
    services.clock = std::make_shared<StillClock>(m_fakes);
    // the pass started at creation is waited out, so a snapshot set by a test stays published
    m_store = StoreFixture::settledStore(std::move(services));
}

PanelFixture::~PanelFixture() = default;

ProcRow PanelFixture::row(qint32 id, const QString& name, double cpu, double memMB, bool canClose)
{
    return ProcRow { id, name, cpu, memMB, canClose, std::nullopt };
}

SystemSnapshot PanelFixture::busySnapshot()
{
    // The figures have to agree by hand, as nothing here computes them: 12.4 GB free of 500 leaves
    // 97.52 percent used, given as 97.5. Both lists are also written in falling order, topCPU by
    // processor share and topRAM by memory.
    SystemSnapshot snap;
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
    // Twice the pixels at a ratio of 2: a 300 x 200 widget gives a 600 x 400 image that is still
    // painted in 300 x 200 coordinates.
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // the dark translucent surface of the popover, flattened
    image.fill(QColor(0x26, 0x26, 0x29));
    // DrawChildren alone leaves out the widget's own window background, which could cover the
    // fill.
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
