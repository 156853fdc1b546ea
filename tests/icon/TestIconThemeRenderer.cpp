// Pixel checks of the seven figures, the icon engine and the frame cycle.
#include "IconPixels.h"
#include "IconThemeRenderer.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QTest>
#include <QTransform>

#include <cmath>

using namespace IconPixels;

// Checks the tray figures by drawing them to images and comparing either whole images or single
// pixels with expected values. Most tests put an icon from IconThemeRenderer next to a direct
// drawing of the same theme, phase, colour mode and tier, so the two paths must agree bit for bit.
// Others sample a point given in the 22 by 18 figure box, where y grows upwards. Monochrome
// figures take their colours from the application palette, which is shared state and is therefore
// set again before every test row. The last test judges nothing about the look and writes a
// picture sheet instead.
Q_DECLARE_METATYPE(WidgetTheme)

namespace {

constexpr double pi = M_PI;

// A label and window colour unlike white and black, so a monochrome figure that ignores the
// palette shows up.
const QColor testLabel(20, 40, 160);
// Both colours must differ clearly from each other too, because the rocket test tells the
// label-coloured nose from the window-coloured porthole by them.
const QColor testWindow(250, 240, 200);

// Components run from 0 to 1. The casts are explicit because the expected colours are written as
// doubles while fromRgbF is given floats.
QColor rgba(double r, double g, double b, double a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Phase in radians of frame i in a full turn. With 16 frames, frame 3 is 3 * 2 * pi / 16 = 3 * pi
// / 8, and frame 8 gives exactly pi. Frame 16 would be the full turn, which is why the cycle stops
// at 15 and wraps to frame 0.
double framePhase(int i)
{
    return i * 2 * pi / IconThemeRenderer::frameCount;
}

// Starts from the current palette so that the other roles keep their values. The change is
// application-wide and lasts until the next call, so a test that calls this affects whatever is
// drawn after it.
void setLabelPalette(const QColor& label, const QColor& window)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::WindowText, label);
    palette.setColor(QPalette::Window, window);
    QGuiApplication::setPalette(palette);
}

QString themeName(WidgetTheme theme)
{
    return WidgetThemes::rawValue(theme);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without the suffix, and that slot then runs once
// per row. Column names and types must match the QFETCH lines exactly, since a mismatch only shows
// up at run time.
class TestIconThemeRenderer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void frameCycle_data();
    void frameCycle();
    void previewIcon_data();
    void previewIcon();
    void templateFlag_data();
    void templateFlag();

    void orientation_data();
    void orientation();
    void rupeeBodyByTier_data();
    void rupeeBodyByTier();
    void pokeballButton_data();
    void pokeballButton();
    void spinSqueeze_data();
    void spinSqueeze();
    void tierChangesOnlyTierThemes_data();
    void tierChangesOnlyTierThemes();
    void rocketFlameLength_data();
    void rocketFlameLength();

    void labelColourResolvedAtPaintTime();
    void drawsAtRequestedPixelRatio_data();
    void drawsAtRequestedPixelRatio();
    void keepsAspectInOtherBoxes();
    void disabledModeIsFaded();
    void withoutUsablePainterDrawsNothing();
    void leavesPainterStateUnchanged_data();
    void leavesPainterStateUnchanged();
    void frameRendererAdaptor();

    void contactSheet();
};

void TestIconThemeRenderer::initTestCase()
{
    // Palettes and pixmaps need a GUI application, and which application class QTEST_MAIN creates
    // depends on the Qt modules the test is built with. A failure here makes Qt Test skip the
    // remaining tests.
    QVERIFY(qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
}

// Runs before each test function and again for each data row, so palettes set by
// labelColourResolvedAtPaintTime and contactSheet don't leak into later tests.
void TestIconThemeRenderer::init()
{
    setLabelPalette(testLabel, testWindow);
}

// Two rows per theme, each with a different tier, so the colour mode and the tier are both seen to
// reach the frames without testing every combination.
void TestIconThemeRenderer::frameCycle_data()
{
    QTest::addColumn<WidgetTheme>("theme");
    QTest::addColumn<bool>("colored");
    QTest::addColumn<int>("tier");
    for (WidgetTheme theme : WidgetThemes::allCases) {
        QTest::addRow("%s coloured tier 2", qPrintable(themeName(theme))) << theme << true << 2;
        QTest::addRow("%s monochrome tier 1", qPrintable(themeName(theme))) << theme << false << 1;
    }
}

void TestIconThemeRenderer::frameCycle()
{
    QFETCH(WidgetTheme, theme);
    QFETCH(bool, colored);
    QFETCH(int, tier);

    const QList<QIcon> frames = IconThemeRenderer::renderFrames(theme, colored, tier);
    // The literal 16 pins the cycle length itself. Comparing with frameCount would let a changed
    // constant pass unnoticed.
    QCOMPARE(frames.size(), 16);
    for (int i = 0; i < frames.size(); ++i) {
        const QIcon& frame = frames.at(i);
        QVERIFY(!frame.isNull());
        // An icon offers exactly one size, the figure box, whatever resolution it is later drawn
        // at.
        QCOMPARE(frame.availableSizes(), QList<QSize>({ QSize(22, 18) }));
        QCOMPARE(frame.actualSize(QSize(22, 18)), QSize(22, 18));
        // frame i is the figure at i/16 of a full turn: frame 0 at 0, frame 8 at pi
        const QImage expected = renderImage(theme, framePhase(i), colored, tier, 4);
        QVERIFY2(iconImage(frame, 4) == expected, qPrintable(QStringLiteral("frame %1").arg(i)));
    }
    // Uses pi directly instead of framePhase, so an error in that helper's formula could not hide
    // a wrong phase in the frames.
    QVERIFY(iconImage(frames.at(8), 4) == renderImage(theme, pi, colored, tier, 4));
    // the figure moves from one frame to the next
    QVERIFY(iconImage(frames.at(0), 4) != iconImage(frames.at(1), 4));
}

void TestIconThemeRenderer::previewIcon_data()
{
    QTest::addColumn<WidgetTheme>("theme");
    QTest::addColumn<bool>("colored");
    for (WidgetTheme theme : WidgetThemes::allCases) {
        QTest::addRow("%s coloured", qPrintable(themeName(theme))) << theme << true;
        QTest::addRow("%s monochrome", qPrintable(themeName(theme))) << theme << false;
    }
}

// Compares with a second phase as well, because a figure that ignored the phase would pass the
// equality check alone.
void TestIconThemeRenderer::previewIcon()
{
    QFETCH(WidgetTheme, theme);
    QFETCH(bool, colored);

    const QIcon preview = IconThemeRenderer::previewIcon(theme, colored);
    QCOMPARE(preview.actualSize(QSize(22, 18)), QSize(22, 18));
    // phase 0.25 rad (not a quarter turn) at tier 0
    QVERIFY(iconImage(preview, 4) == renderImage(theme, 0.25, colored, 0, 4));
    QVERIFY(iconImage(preview, 4) != renderImage(theme, pi / 2, colored, 0, 4));
}

void TestIconThemeRenderer::templateFlag_data()
{
    QTest::addColumn<bool>("colored");
    QTest::newRow("coloured icons keep their colours") << true;
    QTest::newRow("monochrome icons are masks") << false;
}

// A mask icon may be recoloured by the platform, using only its alpha. That suits monochrome
// figures but would destroy the colours of the others, so the flag must be the inverse of colored
// on frames and preview alike.
void TestIconThemeRenderer::templateFlag()
{
    QFETCH(bool, colored);
    for (WidgetTheme theme : WidgetThemes::allCases) {
        for (const QIcon& frame : IconThemeRenderer::renderFrames(theme, colored, 1))
            QCOMPARE(frame.isMask(), !colored);
        QCOMPARE(IconThemeRenderer::previewIcon(theme, colored).isMask(), !colored);
    }
}

// Each row names one point whose colour settles a direction: which side is up, which way a figure
// faces or which way it turns. Points are chosen inside filled areas or clearly outside them,
// since a pixel on an antialiased edge would hold a blend. Rows that expect clear catch a figure
// that is mirrored or filled where it should be open.
void TestIconThemeRenderer::orientation_data()
{
    QTest::addColumn<WidgetTheme>("theme");
    QTest::addColumn<double>("phase");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QColor>("expected");

    const QColor clear(Qt::transparent);
    // The fill is a mix evaluated at 0.72: green is 0.79 + 0.1008 = 0.8908 and blue is 0.12 +
    // 0.144 = 0.264.
    const QColor triforceFill = rgba(1.0, 0.79 + 0.14 * 0.72, 0.12 + 0.2 * 0.72, 1.0);
    QTest::newRow("triforce apex triangle is on top")
        << WidgetTheme::triforce << 0.0 << QPointF(11, 13) << triforceFill;
    QTest::newRow("triforce hollow middle is below") << WidgetTheme::triforce << 0.0 << QPointF(11, 4) << clear;
    QTest::newRow("triforce bottom left corner") << WidgetTheme::triforce << 0.0 << QPointF(5, 3.6) << triforceFill;
    QTest::newRow("pokeball red half on top")
        << WidgetTheme::pokeball << 0.0 << QPointF(11, 13) << rgba(0.94, 0.22, 0.24, 1.0);
    QTest::newRow("pokeball white half below")
        << WidgetTheme::pokeball << 0.0 << QPointF(11, 5) << rgba(0.95, 0.96, 0.98, 1.0);
    QTest::newRow("pokeball band across the middle")
        << WidgetTheme::pokeball << 0.0 << QPointF(5, 9) << rgba(0.12, 0.14, 0.18, 1.0);
    QTest::newRow("rocket nose points up to the right")
        << WidgetTheme::rocket << 0.0 << QPointF(14.5, 13) << rgba(0.92, 0.95, 1.0, 1.0);
    // The point lies 1.9 units along the rocket's axis, which leans 0.65 rad to the right from the
    // centre (11.5, 9): x = 11.5 + 1.9 * sin(0.65) = 12.65 and y = 9 + 1.9 * cos(0.65) = 10.5.
    QTest::newRow("rocket window above the centre")
        << WidgetTheme::rocket << 0.0 << QPointF(12.65, 10.5) << rgba(0.16, 0.68, 1.0, 1.0);
    QTest::newRow("rocket nothing down to the right") << WidgetTheme::rocket << 0.0 << QPointF(17, 3) << clear;
    const QColor catColour = rgba(0.98, 0.72, 0.26, 1.0);
    QTest::newRow("cat head on the right") << WidgetTheme::cat << 0.0 << QPointF(16.2, 11.8) << catColour;
    QTest::newRow("cat legs hang down") << WidgetTheme::cat << 0.0 << QPointF(13.6, 6) << catColour;
    QTest::newRow("cat ear above the head") << WidgetTheme::cat << 0.0 << QPointF(15.4, 15) << catColour;
    QTest::newRow("cat nothing above the body") << WidgetTheme::cat << 0.0 << QPointF(9, 15) << clear;
    const QColor wheelColour = rgba(0.20, 0.45, 0.96, 1.0);
    QTest::newRow("wheel first spoke points right") << WidgetTheme::k8s << 0.0 << QPointF(17.5, 9) << wheelColour;
    // After a quarter turn the spoke that pointed right is 6.5 units below the centre, at y = 9 -
    // 6.5 = 2.5. The next row checks the mirrored point at y = 15.5, which a counter-clockwise
    // turn would have filled.
    QTest::newRow("wheel turns clockwise") << WidgetTheme::k8s << pi / 2 << QPointF(11, 2.5) << wheelColour;
    QTest::newRow("wheel no spoke straight up then") << WidgetTheme::k8s << pi / 2 << QPointF(11, 15.5) << clear;
    const QColor electron = rgba(1.0, 0.86, 0.30, 1.0);
    QTest::newRow("atom first electron starts right") << WidgetTheme::atom << 0.0 << QPointF(18.6, 9) << electron;
    // The electron starts 7.6 units to the right of the centre. A quarter turn later it is only 3
    // units above it, so its path is a flat ellipse, not a circle.
    QTest::newRow("atom electron circles counter-clockwise")
        << WidgetTheme::atom << pi / 2 << QPointF(11, 12) << electron;
    QTest::newRow("atom nucleus") << WidgetTheme::atom << 0.0 << QPointF(11, 9) << rgba(0.45, 0.92, 1.0, 1.0);
}

// Draws at 8 pixels per unit, so the sampled pixel is 1/8 unit wide and stays inside even the
// narrow shapes.
void TestIconThemeRenderer::orientation()
{
    QFETCH(WidgetTheme, theme);
    QFETCH(double, phase);
    QFETCH(QPointF, point);
    QFETCH(QColor, expected);

    const QImage image = renderImage(theme, phase, true, 0, 8);
    const QColor actual = colorAt(image, point);
    QVERIFY2(sameColor(actual, expected), qPrintable(describe(actual)));
}

// The rows with tiers 3 and -1 fix how out-of-range values behave: they take the colour of the
// nearest valid tier.
void TestIconThemeRenderer::rupeeBodyByTier_data()
{
    QTest::addColumn<bool>("colored");
    QTest::addColumn<int>("tier");
    QTest::addColumn<QColor>("body");

    const QColor green = rgba(0.16, 0.84, 0.45, 1.0);
    const QColor blue = rgba(0.20, 0.62, 1.0, 1.0);
    const QColor red = rgba(0.96, 0.24, 0.26, 1.0);
    QTest::newRow("tier 0 green") << true << 0 << green;
    QTest::newRow("tier 1 blue") << true << 1 << blue;
    QTest::newRow("tier 2 red") << true << 2 << red;
    QTest::newRow("tier above 2 stays red") << true << 3 << red;
    QTest::newRow("tier below 0 stays green") << true << -1 << green;
    QTest::newRow("monochrome tier 0 label") << false << 0 << testLabel;
    QTest::newRow("monochrome tier 2 label") << false << 2 << testLabel;
}

void TestIconThemeRenderer::rupeeBodyByTier()
{
    QFETCH(bool, colored);
    QFETCH(int, tier);
    QFETCH(QColor, body);

    // Frames 0 and 8 show the gem face-on from the front and the back, at phases 0 and pi. At
    // other phases it is squeezed sideways and x = 15 could fall outside the body.
    for (int i : { 0, 8 }) {
        // between the facet and the right edge of the body
        const QImage image = renderImage(WidgetTheme::rupee, framePhase(i), colored, tier, 8);
        const QColor actual = colorAt(image, QPointF(15, 9));
        QVERIFY2(sameColor(actual, body), qPrintable(describe(actual)));
    }
}

void TestIconThemeRenderer::pokeballButton_data()
{
    QTest::addColumn<bool>("colored");
    QTest::addColumn<int>("tier");
    QTest::addColumn<QList<int>>("redFrames");

    // These are the frames where sin(2 * phase) is about 0.71 or 1. At frames 0, 4, 8 and 12 it is
    // zero and from 5 to 7 and 13 to 15 negative, and there the button must be white.
    const QList<int> glowing { 1, 2, 3, 9, 10, 11 };
    QTest::newRow("coloured tier 0 never red") << true << 0 << QList<int>();
    QTest::newRow("coloured tier 1 glows") << true << 1 << glowing;
    QTest::newRow("coloured tier 2 glows") << true << 2 << glowing;
    QTest::newRow("monochrome tier 0 white") << false << 0 << QList<int>();
    QTest::newRow("monochrome tier 2 white") << false << 2 << QList<int>();
}

// Collects the indices of the red frames and compares the whole list at the end, so both a missing
// and an extra glow are caught. A colour that is neither red nor white fails at once with its
// frame number.
void TestIconThemeRenderer::pokeballButton()
{
    QFETCH(bool, colored);
    QFETCH(int, tier);
    QFETCH(QList<int>, redFrames);

    const QColor red = rgba(1.0, 0.25, 0.25, 1.0);
    const QColor white(Qt::white);
    const QList<QIcon> frames = IconThemeRenderer::renderFrames(WidgetTheme::pokeball, colored, tier);
    QList<int> seenRed;
    for (int i = 0; i < frames.size(); ++i) {
        const QImage image = iconImage(frames.at(i), 8);
        // the ball rolls sideways, the button stays on the middle line
        const QPointF button(11 + 1.4 * std::sin(framePhase(i)), 9);
        const QColor actual = colorAt(image, button);
        if (sameColor(actual, red))
            seenRed.append(i);
        else
            QVERIFY2(sameColor(actual, white), qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(describe(actual))));
    }
    QCOMPARE(seenRed, redFrames);
}

// The expected width is the absolute cosine of the phase, with a lower limit per theme so that an
// edge-on figure doesn't vanish. At pi / 3 the cosine is 0.5 and above the limit, at pi it is -1
// and counts as full width, and at pi / 2 it is 0, so the limit of 0.2 or 0.24 applies.
void TestIconThemeRenderer::spinSqueeze_data()
{
    QTest::addColumn<WidgetTheme>("theme");
    QTest::addColumn<double>("phase");
    QTest::addColumn<double>("widthRatio");

    QTest::newRow("triforce edge-on keeps 0.2") << WidgetTheme::triforce << pi / 2 << 0.2;
    QTest::newRow("rupee edge-on keeps 0.24") << WidgetTheme::rupee << pi / 2 << 0.24;
    QTest::newRow("triforce back side full width") << WidgetTheme::triforce << pi << 1.0;
    QTest::newRow("rupee at a third turn half width") << WidgetTheme::rupee << pi / 3 << 0.5;
    QTest::newRow("triforce three quarters edge-on again") << WidgetTheme::triforce << 3 * pi / 2 << 0.2;
}

void TestIconThemeRenderer::spinSqueeze()
{
    QFETCH(WidgetTheme, theme);
    QFETCH(double, phase);
    QFETCH(double, widthRatio);

    // At 32 pixels per unit the box is 704 pixels wide, which keeps the rounding of the bounds to
    // whole pixels small against the 0.01 tolerance.
    const QRect flat = coveredBounds(renderImage(theme, 0, true, 0, 32));
    const QRect turned = coveredBounds(renderImage(theme, phase, true, 0, 32));
    // Also guards the division below against a blank drawing.
    QVERIFY(!flat.isEmpty());
    const double ratio = double(turned.width()) / flat.width();
    QVERIFY2(std::abs(ratio - widthRatio) < 0.01, qPrintable(QString::number(ratio)));
    // the height stays; a thin tip covers fewer pixels at least half, hence the small allowance
    QVERIFY2(std::abs(turned.height() - flat.height()) <= flat.height() / 100,
        qPrintable(QStringLiteral("%1 against %2").arg(turned.height()).arg(flat.height())));
    // squeezed about the centre line
    QVERIFY(std::abs(turned.center().x() - flat.center().x()) <= 2);
}

// Themes outside the tier group must look the same at each tier, which the rows state for both
// colour modes.
void TestIconThemeRenderer::tierChangesOnlyTierThemes_data()
{
    QTest::addColumn<WidgetTheme>("theme");
    QTest::addColumn<bool>("colored");
    QTest::addColumn<bool>("tierMatters");

    for (WidgetTheme theme : WidgetThemes::allCases) {
        const bool tierTheme
            = theme == WidgetTheme::rupee || theme == WidgetTheme::pokeball || theme == WidgetTheme::rocket;
        QTest::addRow("%s coloured", qPrintable(themeName(theme))) << theme << true << tierTheme;
        // in monochrome only the rocket's flame still follows the tier
        QTest::addRow("%s monochrome", qPrintable(themeName(theme)))
            << theme << false << (theme == WidgetTheme::rocket);
    }
}

void TestIconThemeRenderer::tierChangesOnlyTierThemes()
{
    QFETCH(WidgetTheme, theme);
    QFETCH(bool, colored);
    QFETCH(bool, tierMatters);

    const QList<QIcon> tier0 = IconThemeRenderer::renderFrames(theme, colored, 0);
    // The two cases are judged differently. Where the tier must not matter, each frame has to be
    // identical. Where it does, one differing frame is enough, because the pokeball's button, for
    // one, is white in many frames at any tier.
    bool anyDifference = false;
    for (int tier : { 1, 2 }) {
        const QList<QIcon> other = IconThemeRenderer::renderFrames(theme, colored, tier);
        for (int i = 0; i < tier0.size(); ++i) {
            const bool same = iconImage(tier0.at(i), 2) == iconImage(other.at(i), 2);
            if (!tierMatters)
                QVERIFY2(same, qPrintable(QStringLiteral("tier %1 frame %2").arg(tier).arg(i)));
            anyDifference = anyDifference || !same;
        }
    }
    QCOMPARE(anyDifference, tierMatters);
}

// The expected length is 3.4 + 1.4 * tier + 1.4 * sin(4 * phase). At tier 1 and phase pi / 8 the
// sine is 1, giving 4.8 + 1.4 = 6.2; at tier 0 and phase 3 * pi / 8 it is -1, giving 2.0.
void TestIconThemeRenderer::rocketFlameLength_data()
{
    QTest::addColumn<bool>("preview");
    QTest::addColumn<bool>("colored");
    QTest::addColumn<int>("tier");
    QTest::addColumn<double>("phase");
    QTest::addColumn<double>("length");

    QTest::newRow("tier 0") << false << true << 0 << 0.0 << 3.4;
    QTest::newRow("tier 1") << false << true << 1 << 0.0 << 4.8;
    QTest::newRow("tier 2") << false << true << 2 << 0.0 << 6.2;
    QTest::newRow("monochrome tier 2") << false << false << 2 << 0.0 << 6.2;
    QTest::newRow("tier 0 flickers short") << false << true << 0 << 3 * pi / 8 << 3.4 - 1.4;
    QTest::newRow("tier 1 flickers long") << false << true << 1 << pi / 8 << 4.8 + 1.4;
    // The row's tier 2 and phase never reach previewIcon, which takes neither. The phase only
    // tells the test where the rocket is, and the expected length of about 4.58 uses the tier 0
    // base of 3.4.
    QTest::newRow("preview ignores the load") << true << true << 2 << 0.25 << 3.4 + 1.4 * std::sin(1.0);
}

void TestIconThemeRenderer::rocketFlameLength()
{
    QFETCH(bool, preview);
    QFETCH(bool, colored);
    QFETCH(int, tier);
    QFETCH(double, phase);
    QFETCH(double, length);

    const QImage image = preview ? iconImage(IconThemeRenderer::previewIcon(WidgetTheme::rocket, colored), 8)
                                 : renderImage(WidgetTheme::rocket, phase, colored, tier, 8);
    // walk down the rocket's axis from the nozzle until the flame ends
    QTransform rocket;
    // Rebuilds the rocket's own coordinates: the rocket bobs up and down by up to 0.7 units, three
    // times per turn. Translation comes before rotation so that the axis is tilted about the
    // rocket's centre and not about the corner of the box.
    rocket.translate(11.5, 9 + 0.7 * std::sin(3 * phase));
    rocket.rotateRadians(-0.65);
    double measured = 0;
    // The nozzle is at y = -4.2 on the axis. Starting 0.3 below it skips the seam with the hull,
    // and steps of 0.02 are finer than the 0.125 unit pixels.
    for (double d = 0.3; d < 12; d += 0.02) {
        // Half opacity marks the end of the flame. The monochrome flame has an alpha of 0.7, about
        // 178 of 255, so it still counts as covered.
        if (qAlpha(image.pixel(pixelOf(image, rocket.map(QPointF(0, -4.2 - d))))) < 128)
            break;
        measured = d;
    }
    // The tolerance of 0.25 units is two pixels at this scale.
    QVERIFY2(std::abs(measured - length) < 0.25, qPrintable(QString::number(measured)));

    // A coloured flame is orange while the sine is positive and yellow otherwise. Phase 0 gives
    // exactly zero and therefore yellow. The monochrome flame is the label colour at 0.7 opacity.
    const QColor flameColour = !colored ? QColor::fromRgbF(testLabel.redF(), testLabel.greenF(), testLabel.blueF(), 0.7)
        : std::sin(4 * phase) > 0       ? rgba(1.0, 0.45, 0.10, 1.0)
                                        : rgba(1.0, 0.82, 0.18, 1.0);
    const QColor actual = colorAt(image, rocket.map(QPointF(0, -4.2 - length / 3)));
    QVERIFY2(sameColor(actual, flameColour), qPrintable(describe(actual)));
}

// Icons are built once and kept while the desktop switches between light and dark, so a monochrome
// icon must look up the palette when it is painted. A coloured icon must not react at all.
void TestIconThemeRenderer::labelColourResolvedAtPaintTime()
{
    const QIcon mono = IconThemeRenderer::previewIcon(WidgetTheme::rocket, false);
    const QIcon colour = IconThemeRenderer::previewIcon(WidgetTheme::rocket, true);
    // nose and window of the rocket at phase 0.25
    QTransform rocket;
    // The preview is fixed at phase 0.25, so the bob term sin(3 * phase) is sin(0.75) and the
    // rocket's centre is at y = 9.48.
    rocket.translate(11.5, 9 + 0.7 * std::sin(0.75));
    rocket.rotateRadians(-0.65);
    const QPointF nose = rocket.map(QPointF(0, 5));
    const QPointF window = rocket.map(QPointF(0, 1.9));

    const QImage colouredBefore = iconImage(colour, 8);
    QVERIFY(sameColor(colorAt(iconImage(mono, 8), nose), testLabel));
    QVERIFY(sameColor(colorAt(iconImage(mono, 8), window), testWindow));

    // a dark desktop: the same icon objects now draw in the new colours
    const QColor darkLabel(235, 235, 235);
    const QColor darkWindow(30, 30, 30);
    setLabelPalette(darkLabel, darkWindow);
    QVERIFY(sameColor(colorAt(iconImage(mono, 8), nose), darkLabel));
    QVERIFY(sameColor(colorAt(iconImage(mono, 8), window), darkWindow));
    QVERIFY(iconImage(colour, 8) == colouredBefore);
}

void TestIconThemeRenderer::drawsAtRequestedPixelRatio_data()
{
    QTest::addColumn<double>("ratio");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
    QTest::newRow("3x") << 3.0;
}

void TestIconThemeRenderer::drawsAtRequestedPixelRatio()
{
    QFETCH(double, ratio);
    const QIcon frame = IconThemeRenderer::renderFrames(WidgetTheme::k8s, true, 0).at(3);
    const QPixmap pixmap = frame.pixmap(QSize(22, 18), ratio);
    // The pixmap grows with the ratio while its logical size stays the same: at 3x it has 66 by 54
    // pixels and still reports 22 by 18.
    QCOMPARE(pixmap.size(), QSize(int(22 * ratio), int(18 * ratio)));
    QCOMPARE(pixmap.devicePixelRatio(), ratio);
    QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(22, 18));
    // drawn at device resolution, not a 1x bitmap scaled up
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    QVERIFY(image == renderImage(WidgetTheme::k8s, framePhase(3), true, 0, ratio));
}

// The figure box is wider than it is high, so the width limits the scale in a square slot: 72 / 22
// = 3.27, which makes the box about 59 pixels high and leaves roughly 6.5 empty rows above and
// below.
void TestIconThemeRenderer::keepsAspectInOtherBoxes()
{
    // a square tray slot gets the whole figure, centred, not stretched
    const QIcon preview = IconThemeRenderer::previewIcon(WidgetTheme::pokeball, true);
    const QImage square = preview.pixmap(QSize(72, 72)).toImage();
    QCOMPARE(square.size(), QSize(72, 72));
    const QRect covered = coveredBounds(square);
    QVERIFY(!covered.isEmpty());
    // Compares the empty rows at the top and the bottom. QRect::bottom() is the last covered row,
    // so the gap is counted from 71, not 72.
    QVERIFY(std::abs((covered.top() - 0) - (71 - covered.bottom())) <= 2);
    // In a 44 by 44 box the scale is 2, so the size reported is 44 by 36.
    QCOMPARE(preview.actualSize(QSize(44, 44)), QSize(44, 36));
    // the ball stays round
    QVERIFY(std::abs(covered.width() - covered.height()) <= 3);
}

// Samples the middle of the nucleus, which is opaque in normal mode, so a lower alpha can only
// come from the disabled mode. The lower bound keeps the icon from disappearing altogether.
void TestIconThemeRenderer::disabledModeIsFaded()
{
    const QIcon preview = IconThemeRenderer::previewIcon(WidgetTheme::atom, true);
    const QColor normal = colorAt(iconImage(preview, 8), QPointF(11, 9));
    const QColor disabled = colorAt(iconImage(preview, 8, QIcon::Disabled), QPointF(11, 9));
    QCOMPARE(normal.alpha(), 255);
    QVERIFY(disabled.alpha() > 0);
    QVERIFY(disabled.alpha() < 160);
}

// Covers a null painter, one that was never begun, an empty box and a painter that has ended.
// renderSingle reports these by returning false, while the figure routines are called without a
// result to check and pass if they return without drawing.
void TestIconThemeRenderer::withoutUsablePainterDrawsNothing()
{
    const QRectF box(0, 0, 22, 18);
    QVERIFY(!IconThemeRenderer::renderSingle(nullptr, box, WidgetTheme::atom, 0, true, 0));
    // the figure routines called on their own accept the same bad input
    IconThemeRenderer::drawTriforce(nullptr, box, 0, true);
    IconThemeRenderer::drawCat(nullptr, box, 0, true);
    IconThemeRenderer::drawRocket(nullptr, box, 0, true, 2);

    QImage image(22, 18, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The copy shares its pixels with image until one of them is written to, so it keeps the blank
    // state even if something is drawn by mistake.
    const QImage blank = image;
    {
        QPainter inactive;
        QVERIFY(!IconThemeRenderer::renderSingle(&inactive, box, WidgetTheme::atom, 0, true, 0));
        IconThemeRenderer::drawCat(&inactive, box, 0, true);

        QPainter painter(&image);
        QVERIFY(!IconThemeRenderer::renderSingle(&painter, QRectF(0, 0, 0, 18), WidgetTheme::atom, 0, true, 0));
        // Ending the painter leaves the object alive but inactive, which gives the last case.
        painter.end();
        QVERIFY(!IconThemeRenderer::renderSingle(&painter, box, WidgetTheme::atom, 0, true, 0));
    }
    QVERIFY(image == blank);
    QVERIFY(IconThemeRenderer::previewIcon(WidgetTheme::atom, true).pixmap(QSize(0, 0)).isNull());
}

void TestIconThemeRenderer::leavesPainterStateUnchanged_data()
{
    QTest::addColumn<int>("routine");
    QTest::newRow("renderSingle every theme") << 0;
    QTest::newRow("drawTriforce") << 1;
    QTest::newRow("drawCat") << 2;
    QTest::newRow("drawRocket") << 3;
}

// Each setting differs from a fresh painter's default, so a routine that resets the painter
// instead of restoring it is caught as well. The checks run after each phase, because a figure may
// take different branches as it turns.
void TestIconThemeRenderer::leavesPainterStateUnchanged()
{
    QFETCH(int, routine);

    QImage image(88, 72, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(3, 4);
    painter.setPen(QPen(Qt::red, 3, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::green);
    painter.setOpacity(0.5);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QTransform transform = painter.worldTransform();
    const QPen pen = painter.pen();

    const QRectF box(0, 0, 22, 18);
    for (double phase : { 0.0, 1.0, 4.0 }) {
        switch (routine) {
        case 0:
            // Draws into a box with other proportions than 22 by 18, so the scaling and centring
            // step is part of what has to be undone.
            for (WidgetTheme theme : WidgetThemes::allCases)
                QVERIFY(IconThemeRenderer::renderSingle(&painter, QRectF(0, 0, 80, 60), theme, phase, true, 2));
            break;
        case 1:
            IconThemeRenderer::drawTriforce(&painter, box, phase, false);
            break;
        case 2:
            IconThemeRenderer::drawCat(&painter, box, phase, false);
            break;
        case 3:
            IconThemeRenderer::drawRocket(&painter, box, phase, true, 1);
            break;
        }
        QCOMPARE(painter.worldTransform(), transform);
        QCOMPARE(painter.pen(), pen);
        QCOMPARE(painter.brush().color(), QColor(Qt::green));
        QCOMPARE(painter.opacity(), 0.5);
        QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));
    }
}

// The adaptor passes the same frames through a list of variants.
void TestIconThemeRenderer::frameRendererAdaptor()
{
    const FrameRenderer renderer = IconThemeRenderer::frameRenderer();
    const QVariantList frames = renderer(WidgetTheme::rupee, false, 2);
    QCOMPARE(frames.size(), 16);
    for (int i = 0; i < frames.size(); ++i) {
        // Must come before value(), which returns a null icon without complaint when the variant
        // holds another type.
        QVERIFY(frames.at(i).canConvert<QIcon>());
        const QIcon icon = frames.at(i).value<QIcon>();
        QVERIFY(icon.isMask());
        QVERIFY(iconImage(icon, 2) == renderImage(WidgetTheme::rupee, framePhase(i), false, 2, 2));
    }
}

void TestIconThemeRenderer::contactSheet()
{
    // every theme x style x tier, one full cycle per row, at 4x, for a person to look at
    constexpr int scale = 4;
    constexpr int cellWidth = 22 * scale + 6;
    constexpr int cellHeight = 18 * scale + 6;
    constexpr int labelWidth = 190;
    // Two colour modes times three tiers per theme. With seven themes that is 42 rows, and the
    // sheet measures 190 + 16 * 94 = 1694 by 24 + 42 * 78 = 3300 pixels.
    const int rows = int(WidgetThemes::allCases.size()) * 2 * 3;

    setLabelPalette(Qt::black, Qt::white);
    QImage sheet(labelWidth + cellWidth * IconThemeRenderer::frameCount, cellHeight * rows + 24,
        QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(214, 214, 214));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < IconThemeRenderer::frameCount; ++i)
        painter.drawText(QRect(labelWidth + i * cellWidth, 0, cellWidth, 24), Qt::AlignCenter, QString::number(i));

    int row = 0;
    for (WidgetTheme theme : WidgetThemes::allCases) {
        for (bool colored : { true, false }) {
            for (int tier = 0; tier < 3; ++tier, ++row) {
                const int top = 24 + row * cellHeight;
                painter.setPen(Qt::black);
                painter.drawText(QRect(6, top, labelWidth - 6, cellHeight), Qt::AlignVCenter | Qt::AlignLeft,
                    QStringLiteral("%1 %2 tier %3")
                        .arg(themeName(theme), colored ? QStringLiteral("colour") : QStringLiteral("mono"))
                        .arg(tier));
                const QList<QIcon> frames = IconThemeRenderer::renderFrames(theme, colored, tier);
                for (int i = 0; i < frames.size(); ++i) {
                    // Each cell is 6 pixels larger than the drawing, and the offset of 3 centres
                    // it, which leaves a grid of the darker sheet colour between the frames.
                    const QRect cell(labelWidth + i * cellWidth + 3, top + 3, 22 * scale, 18 * scale);
                    painter.fillRect(cell, QColor(236, 236, 236));
                    frames.at(i).paint(&painter, cell);
                }
            }
        }
    }
    // The painter has to let go of the image before it is saved.
    painter.end();

    const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS", QDir::currentPath());
    // The result isn't checked here, since a directory that could not be created makes the save
    // below fail.
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("icon-contact-sheet.png"));
    QVERIFY(sheet.save(path));
    qInfo("contact sheet: %s", qPrintable(path));
}

QTEST_MAIN(TestIconThemeRenderer)
#include "TestIconThemeRenderer.moc"
