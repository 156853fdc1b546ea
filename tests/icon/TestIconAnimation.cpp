// The store's icon settings and animation, driven with the real frame renderer and fake machine
// services, settings kept in a temporary file.
#include "IconPixels.h"
#include "IconThemeRenderer.h"

#include "StoreFixture.h"
#include "StoreFormulas.h"
#include "TelemetryStore.h"
#include "TelemetryStoreTestAccess.h"

#include "platform/fake/FakeProcessSource.h"
#include "platform/fake/FakeSystemInfo.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace IconPixels;

// Lets WidgetTheme travel through QVariant, which the theme columns of the data tables and QFETCH
// need.
Q_DECLARE_METATYPE(WidgetTheme)

namespace {

constexpr double pi = M_PI;
const QString themeKey = QStringLiteral("ZelVoraWidgetTheme");
const QString coloredKey = QStringLiteral("ZelVoraWidgetColored");

// A machine of fakes, a settings file of its own and a renderer that counts its cycles.
struct Machine : StoreFixture
{
    std::shared_ptr<platform::FakeSystemInfo> system = std::make_shared<platform::FakeSystemInfo>();
    std::shared_ptr<platform::FakeProcessSource> processes = std::make_shared<platform::FakeProcessSource>();
    // services() reads this flag, so it has to be set before makeStore() is called.
    bool withRenderer = true;
    int renders = 0;

    StoreServices services()
    {
        StoreServices s = StoreFixture::services();
        s.system = system;
        s.processes = processes;
        if (withRenderer) {
            // One call yields a whole cycle of frames, so renders counts rebuilds and not single
            // images. The lambda holds this, so the Machine must outlive the store that uses it;
            // the tests declare it first for that reason.
            s.frameRenderer = [this](WidgetTheme theme, bool colored, int cpuTier) {
                ++renders;
                return IconThemeRenderer::frameRenderer()(theme, colored, cpuTier);
            };
        }
        return s;
    }

    // Each call builds a new store over the same fakes and settings file, so a second call acts as
    // a relaunch on the same machine.
    std::unique_ptr<TelemetryStore> makeStore() { return settledStore(services()); }
};

double framePhase(int i)
{
    // The cycle is one full turn split evenly: with 16 frames, frame 4 has phase pi / 2, and frame
    // 16 would be frame 0 again.
    return i * 2 * pi / IconThemeRenderer::frameCount;
}

QImage shown(const QVariant& image)
{
    // The scale must equal the one given to renderImage() in the comparisons, since QImage's ==
    // needs the same size and the same pixels.
    return iconImage(image.value<QIcon>(), 4);
}

// Records every image handed to the status item.
struct IconLog
{
    QVariantList images;

    void install(TelemetryStore& store)
    {
        // Installed once the store exists, so images sent during launch are not in the log and the
        // counts in the tests start from zero.
        store.onIconUpdate = [this](const QVariant& image) { images.append(image); };
    }
};

SystemSnapshot snapshotWithLoad(double cpuPercent)
{
    SystemSnapshot snapshot;
    snapshot.cpuPercent = cpuPercent;
    return snapshot;
}

} // namespace

// Each test builds its own Machine, so no settings, counts or frame positions pass from one to the
// next. Frames are advanced by hand through step(), which makes the expected index exact; only
// animationRunsOnItsTimer waits for the timer's own pace.
class TestIconAnimation : public QObject
{
    Q_OBJECT

private slots:
    void launchBuildsTheCycleQuietly();
    void delayFollowsLoad_data();
    void delayFollowsLoad();
    void frameIndexWraps();
    void lookChangeKeepsCyclePosition();
    void equalWriteStillPersistsAndRebuilds_data();
    void equalWriteStillPersistsAndRebuilds();
    void styleToggledTwice();
    void settingsSurviveRecreation_data();
    void settingsSurviveRecreation();
    void loadingWritesNothing_data();
    void loadingWritesNothing();
    void tierChangeRebuildsOnlyTierThemes_data();
    void tierChangeRebuildsOnlyTierThemes();
    void animationAdvancesWithoutCallback();
    void animationRunsOnItsTimer();
    void noFramesStillRearms();
};

void TestIconAnimation::launchBuildsTheCycleQuietly()
{
    Machine machine;
    // Both keys are written before the store exists, because it takes its theme and style from
    // them while starting.
    machine.settings()->setValue(themeKey, QStringLiteral("cat"));
    machine.settings()->setValue(coloredKey, false);
    auto store = machine.makeStore();
    TelemetryStoreTestAccess access(*store);

    // A single renderer call has filled the whole cycle, and the index is still 0, so launch
    // itself has not stepped the animation.
    QCOMPARE(machine.renders, 1);
    QCOMPARE(access.frameIdx(), 0);
    QCOMPARE(access.currentTier(), 0);
    const QVariantList& frames = access.cachedFrames();
    QCOMPARE(frames.size(), 16);
    for (int i = 0; i < frames.size(); ++i) {
        // A monochrome frame is a mask icon, which lets the platform tint it to suit its
        // surroundings; a coloured one must not be.
        QVERIFY(frames.at(i).value<QIcon>().isMask());
        QVERIFY(shown(frames.at(i)) == renderImage(WidgetTheme::cat, framePhase(i), false, 0, 4));
    }
}

void TestIconAnimation::delayFollowsLoad_data()
{
    QTest::addColumn<double>("cpuPercent");
    QTest::addColumn<double>("delay");

    // The delay falls on a straight line from 0.28 s when idle to 0.075 s at full load: 50 % gives
    // 0.28 - 0.5 * 0.205 = 0.1775. Loads outside 0 to 100 take the nearest end, and NaN counts as
    // idle.
    QTest::newRow("idle") << 0.0 << 0.28;
    QTest::newRow("half load") << 50.0 << 0.1775;
    QTest::newRow("full load") << 100.0 << 0.075;
    QTest::newRow("above full load") << 250.0 << 0.075;
    QTest::newRow("negative load") << -5.0 << 0.28;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.28;
}

void TestIconAnimation::delayFollowsLoad()
{
    QFETCH(double, cpuPercent);
    QFETCH(double, delay);

    QVERIFY(std::abs(animationDelaySeconds(cpuPercent) - delay) < 1e-12);

    Machine machine;
    auto store = machine.makeStore();
    TelemetryStoreTestAccess access(*store);
    // each step reads the load published last
    store->setSnap(snapshotWithLoad(cpuPercent));
    access.step();
    QTimer* timer = access.animTimer();
    QVERIFY(timer->isActive());
    // The timer holds whole milliseconds, so 177.5 ms can only be kept as 177 or 178. Half a
    // millisecond of rounding is therefore allowed, and the 1e-9 absorbs floating-point error.
    QVERIFY2(std::abs(timer->interval() - delay * 1000) <= 0.5 + 1e-9, qPrintable(QString::number(timer->interval())));

    // a step at the same delay keeps the pending timer (nothing re-registered, nothing allocated)
    const int pending = timer->timerId();
    access.step();
    QCOMPARE(timer->timerId(), pending);
    // a new load's delay takes effect at the next step
    const double other = delay > 0.2 ? 100.0 : 0.0;
    store->setSnap(snapshotWithLoad(other));
    access.step();
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), int(std::lround(animationDelaySeconds(other) * 1000)));
    access.stopTimers();
}

void TestIconAnimation::frameIndexWraps()
{
    Machine machine;
    auto store = machine.makeStore();
    TelemetryStoreTestAccess access(*store);
    IconLog log;
    log.install(*store);

    // Index 15 is the last of the 16 frames. A step moves the index first and then shows that
    // frame, so the first image is frame 0 and the second is frame 1.
    access.setFrameIdx(15);
    access.step();
    QCOMPARE(access.frameIdx(), 0);
    access.step();
    QCOMPARE(access.frameIdx(), 1);
    QCOMPARE(log.images.size(), 2);
    QVERIFY(shown(log.images.at(0)) == renderImage(WidgetTheme::triforce, 0, true, 0, 4));
    QVERIFY(shown(log.images.at(1)) == renderImage(WidgetTheme::triforce, framePhase(1), true, 0, 4));
    access.stopTimers();
}

void TestIconAnimation::lookChangeKeepsCyclePosition()
{
    Machine machine;
    auto store = machine.makeStore();
    TelemetryStoreTestAccess access(*store);
    IconLog log;
    log.install(*store);

    access.setFrameIdx(9);
    // Selecting a theme sends one image without waiting for a step. It is frame 9 of the new
    // figure, so the motion carries on from where it was instead of jumping back to the start.
    store->setSelectedTheme(WidgetTheme::atom);
    QCOMPARE(log.images.size(), 1);
    QVERIFY(shown(log.images.at(0)) == renderImage(WidgetTheme::atom, framePhase(9), true, 0, 4));
    QCOMPARE(access.frameIdx(), 9);

    access.step();
    QCOMPARE(log.images.size(), 2);
    QVERIFY(shown(log.images.at(1)) == renderImage(WidgetTheme::atom, framePhase(10), true, 0, 4));

    // a style change shows the same frame in the other style at once
    store->setColoredIcon(false);
    QCOMPARE(log.images.size(), 3);
    QVERIFY(log.images.at(2).value<QIcon>().isMask());
    QVERIFY(shown(log.images.at(2)) == renderImage(WidgetTheme::atom, framePhase(10), false, 0, 4));
    access.stopTimers();
}

void TestIconAnimation::equalWriteStillPersistsAndRebuilds_data()
{
    QTest::addColumn<bool>("themeWrite");
    QTest::newRow("selecting the selected theme") << true;
    QTest::newRow("setting the current style") << false;
}

void TestIconAnimation::equalWriteStillPersistsAndRebuilds()
{
    QFETCH(bool, themeWrite);

    Machine machine;
    // A theme other than the default is stored, so the store starts with rocket and selecting
    // rocket below really is an equal write.
    machine.settings()->setValue(themeKey, QStringLiteral("rocket"));
    auto store = machine.makeStore();
    IconLog log;
    log.install(*store);
    QSignalSpy changed(store.get(), &TelemetryStore::changed);
    // the key vanishes behind the store's back; an equal write must put it back
    machine.settings()->remove(themeWrite ? themeKey : coloredKey);
    const int rendersBefore = machine.renders;

    if (themeWrite)
        store->setSelectedTheme(WidgetTheme::rocket);
    else
        store->setColoredIcon(true);

    // An equal write costs the same as a real change: one signal, one rebuild of the cycle and one
    // image. A shortcut for unchanged values would fail here and would also leave the removed key
    // missing.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(machine.renders, rendersBefore + 1);
    QCOMPARE(log.images.size(), 1);
    auto settings = machine.settings();
    if (themeWrite)
        QCOMPARE(settings->value(themeKey).toString(), QStringLiteral("rocket"));
    else
        QCOMPARE(settings->value(coloredKey).toBool(), true);
}

void TestIconAnimation::styleToggledTwice()
{
    Machine machine;
    auto store = machine.makeStore();
    IconLog log;
    log.install(*store);
    const int rendersBefore = machine.renders;

    // With nothing stored the icon starts coloured, so the first toggle stores false and the
    // second stores true. Each one rebuilds the cycle once and sends one image, first a mask and
    // then a coloured icon.
    store->setColoredIcon(!store->coloredIcon());
    QCOMPARE(machine.settings()->value(coloredKey).toBool(), false);
    store->setColoredIcon(!store->coloredIcon());
    QCOMPARE(store->coloredIcon(), true);
    QCOMPARE(machine.settings()->value(coloredKey).toBool(), true);
    QCOMPARE(machine.renders, rendersBefore + 2);
    QCOMPARE(log.images.size(), 2);
    QVERIFY(log.images.at(0).value<QIcon>().isMask());
    QVERIFY(!log.images.at(1).value<QIcon>().isMask());
}

void TestIconAnimation::settingsSurviveRecreation_data()
{
    QTest::addColumn<WidgetTheme>("theme");
    QTest::addColumn<bool>("colored");
    QTest::newRow("atom, coloured") << WidgetTheme::atom << true;
    QTest::newRow("pokeball, monochrome") << WidgetTheme::pokeball << false;
    QTest::newRow("back to triforce, monochrome") << WidgetTheme::triforce << false;
}

void TestIconAnimation::settingsSurviveRecreation()
{
    QFETCH(WidgetTheme, theme);
    QFETCH(bool, colored);

    Machine machine;
    {
        // The inner scope destroys this store before the file is read and the next store is made,
        // so the relaunched one has to get its values from disk.
        auto store = machine.makeStore();
        // Going through k8s first makes the final choice replace another stored theme. This
        // matters for the triforce row: a choice that equals the default must still be written, or
        // k8s would come back.
        store->setSelectedTheme(WidgetTheme::k8s);
        store->setSelectedTheme(theme);
        store->setColoredIcon(colored);
    }
    // stored as the raw value and a Boolean
    QFile file(machine.settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("ZelVoraWidgetTheme=" + WidgetThemes::rawValue(theme).toUtf8()));
    QVERIFY(text.contains(QByteArray("ZelVoraWidgetColored=") + (colored ? "true" : "false")));

    auto relaunched = machine.makeStore();
    QCOMPARE(relaunched->selectedTheme(), theme);
    QCOMPARE(relaunched->coloredIcon(), colored);
    TelemetryStoreTestAccess access(*relaunched);
    QCOMPARE(access.cachedFrames().size(), 16);
    QCOMPARE(access.cachedFrames().at(3).value<QIcon>().isMask(), !colored);
    // Frame 3 has phase 3 * pi / 8, so this comparison also shows that the cycle was built with
    // its phases and not as copies of frame 0.
    QVERIFY(shown(access.cachedFrames().at(3)) == renderImage(theme, framePhase(3), colored, 0, 4));
}

void TestIconAnimation::loadingWritesNothing_data()
{
    QTest::addColumn<QVariant>("storedTheme");
    QTest::addColumn<QVariant>("storedColored");
    QTest::addColumn<WidgetTheme>("theme");
    QTest::addColumn<bool>("colored");

    // An invalid QVariant means that the key is not written at all, which differs from storing an
    // empty value.
    QTest::newRow("nothing stored") << QVariant() << QVariant() << WidgetTheme::triforce << true;
    QTest::newRow("a later version's theme")
        << QVariant(QStringLiteral("nebula")) << QVariant(true) << WidgetTheme::triforce << true;
    QTest::newRow("stored monochrome") << QVariant(QStringLiteral("rupee")) << QVariant(false) << WidgetTheme::rupee
                                       << false;
}

void TestIconAnimation::loadingWritesNothing()
{
    QFETCH(QVariant, storedTheme);
    QFETCH(QVariant, storedColored);
    QFETCH(WidgetTheme, theme);
    QFETCH(bool, colored);

    Machine machine;
    {
        auto settings = machine.settings();
        if (storedTheme.isValid())
            settings->setValue(themeKey, storedTheme);
        if (storedColored.isValid())
            settings->setValue(coloredKey, storedColored);
    }
    auto store = machine.makeStore();
    QCOMPARE(store->selectedTheme(), theme);
    QCOMPARE(store->coloredIcon(), colored);

    auto settings = machine.settings();
    // A fallback may exist only in memory. Loading must not create a missing key, and it must
    // leave an unknown name such as nebula in place even though triforce is shown.
    QCOMPARE(settings->contains(themeKey), storedTheme.isValid());
    QCOMPARE(settings->contains(coloredKey), storedColored.isValid());
    if (storedTheme.isValid())
        QCOMPARE(settings->value(themeKey).toString(), storedTheme.toString());
}

void TestIconAnimation::tierChangeRebuildsOnlyTierThemes_data()
{
    QTest::addColumn<WidgetTheme>("theme");
    QTest::addColumn<bool>("rebuilds");
    // The first three figures are drawn differently by load tier and need new frames when it
    // changes; atom and cat look the same at every tier, so rebuilding them would be wasted work.
    QTest::newRow("rocket") << WidgetTheme::rocket << true;
    QTest::newRow("rupee") << WidgetTheme::rupee << true;
    QTest::newRow("pokeball") << WidgetTheme::pokeball << true;
    QTest::newRow("atom") << WidgetTheme::atom << false;
    QTest::newRow("cat") << WidgetTheme::cat << false;
}

void TestIconAnimation::tierChangeRebuildsOnlyTierThemes()
{
    QFETCH(WidgetTheme, theme);
    QFETCH(bool, rebuilds);

    Machine machine;
    machine.settings()->setValue(themeKey, WidgetThemes::rawValue(theme));
    auto store = machine.makeStore();
    TelemetryStoreTestAccess access(*store);
    QCOMPARE(access.currentTier(), 0);
    // A position other than 0 shows that a rebuild caused by the tier keeps the place in the
    // cycle.
    access.setFrameIdx(5);
    IconLog log;
    log.install(*store);
    const int rendersBefore = machine.renders;

    // a busy pass: 80 % of the ticks since the last one
    machine.system->advanceTicks(80, 20);
    store->refresh();
    access.drain();
    QCOMPARE(store->snap().cpuPercent, 80.0);
    QCOMPARE(access.currentTier(), 2);

    if (rebuilds) {
        QCOMPARE(machine.renders, rendersBefore + 1);
        QCOMPARE(log.images.size(), 1);
        QVERIFY(shown(log.images.at(0)) == renderImage(theme, framePhase(5), true, 2, 4));
    } else {
        QCOMPARE(machine.renders, rendersBefore);
        QCOMPARE(log.images.size(), 0);
        // the tier waits for the next rebuild
        store->setSelectedTheme(WidgetTheme::rocket);
        // The recorded tier reaches the renderer with this theme change: rocket appears at tier 2
        // without another refresh, still on frame 5.
        QVERIFY(shown(log.images.at(0)) == renderImage(WidgetTheme::rocket, framePhase(5), true, 2, 4));
    }

    // the same tier again rebuilds nothing
    const int rendersAfter = machine.renders;
    // This pass gives 70 %, a different load in the same tier, so a rebuild tied to the load
    // itself would be caught. In the atom and cat rows the theme is rocket by now, so the check
    // counts there too.
    machine.system->advanceTicks(70, 30);
    store->refresh();
    access.drain();
    QCOMPARE(access.currentTier(), 2);
    QCOMPARE(machine.renders, rendersAfter);
}

void TestIconAnimation::animationAdvancesWithoutCallback()
{
    Machine machine;
    auto store = machine.makeStore();
    TelemetryStoreTestAccess access(*store);
    QVERIFY(!store->onIconUpdate);

    // Twenty steps go past the end of the cycle: step 16 gives index 0 and step 20 gives index 4.
    // With no one to receive images, the index must still move and the timer must be armed after
    // each step.
    for (int expected = 1; expected <= 20; ++expected) {
        access.step();
        QCOMPARE(access.frameIdx(), expected % 16);
        QVERIFY(access.animTimer()->isActive());
    }
    access.stopTimers();
}

void TestIconAnimation::animationRunsOnItsTimer()
{
    Machine machine;
    auto store = machine.makeStore();
    TelemetryStoreTestAccess access(*store);
    QList<qint64> indices;
    // The index has already moved when the callback runs, so each entry is the number of the frame
    // being shown.
    store->onIconUpdate = [&](const QVariant&) { indices.append(access.frameIdx()); };

    // restart the stopped animation; the idle pace is 0.28 s a frame
    access.step();
    QTRY_VERIFY_WITH_TIMEOUT(indices.size() >= 4, 5000);
    for (int i = 1; i < indices.size(); ++i)
        QCOMPARE(indices.at(i), (indices.at(i - 1) + 1) % 16);

    // once the store is gone its timer goes with it
    store.reset();
    const qsizetype count = indices.size();
    // The wait is longer than the idle delay of 280 ms, so a timer that had outlived the store
    // would fire and add an entry. The access object refers to the destroyed store and must not be
    // used from here on.
    QTest::qWait(400);
    QCOMPARE(indices.size(), count);
}

void TestIconAnimation::noFramesStillRearms()
{
    Machine machine;
    machine.withRenderer = false;
    auto store = machine.makeStore();
    TelemetryStoreTestAccess access(*store);
    IconLog log;
    log.install(*store);

    QVERIFY(access.cachedFrames().isEmpty());
    store->setSelectedTheme(WidgetTheme::atom);
    access.step();
    // With an empty cycle there is nothing to advance to, so the index stays at 0 and no image is
    // sent, even after a theme change. The timer is armed all the same, so the animation does not
    // stop for good.
    QCOMPARE(access.frameIdx(), 0);
    QVERIFY(access.animTimer()->isActive());
    QCOMPARE(log.images.size(), 0);
    access.stopTimers();
}

// In a build with Qt GUI this macro creates a GUI application, which QPixmap needs. The moc file
// is included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestIconAnimation)
#include "TestIconAnimation.moc"
