/*
 * Tests the panel's drawing from two sides: geometry functions are called with plain numbers and
 * compared to known results, and widgets are rendered into transparent images whose alpha and
 * colour are then sampled. Qt Test runs a method once per row of its _data method, and QFETCH
 * finds a value by column name and type, so the two must change together. The sampled coordinates
 * belong to the sizes used here, 160 x 6 for the bar and 100 x 28 for the chart; another size
 * needs new ones.
 */
#include "TestPanelDrawing.h"

#include "PanelFixture.h"

#include "agent/panel/MetricBar.h"
#include "agent/panel/PanelStyle.h"
#include "agent/panel/SparklineView.h"
#include "agent/panel/SystemSymbols.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// NaN compares false with every number, so a clamp built from plain comparisons can let it
// through; the rows using it demand a defined result.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// the widget alone on a transparent image, one pixel per logical pixel
QImage renderAlone(QWidget* widget, const QSize& size)
{
    widget->resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawWindowBackground is left out of the flags, so pixels the widget doesn't paint stay at
    // alpha 0 and can be told from drawn ones.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// pixels of row y that are mostly covered (the fill, not the faint track)
int coveredPixels(const QImage& image, int y)
{
    // 128 is about half of 255: a white track at 0.09 has alpha near 23 and is passed over, while
    // an antialiased end pixel counts once it is more than half covered.
    int count = 0;
    for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(image.pixel(x, y)) > 128)
            ++count;
    }
    return count;
}

bool transparentEverywhere(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

// The expected width is progress, held between 0 and 1, times the width, with a floor of 4: 160 x
// 0.01 = 1.6 is raised to 4, and 1.7 gives 160 rather than 272.
void TestPanelDrawing::fillWidth_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("progress");
    QTest::addColumn<double>("expected");

    QTest::newRow("half of 160") << 160.0 << 0.5 << 80.0;
    QTest::newRow("zero keeps the 4 px nub") << 160.0 << 0.0 << 4.0;
    QTest::newRow("tiny ratio keeps the nub") << 160.0 << 0.01 << 4.0;
    QTest::newRow("negative counts as zero") << 160.0 << -0.3 << 4.0;
    QTest::newRow("not a number counts as zero") << 160.0 << notANumber << 4.0;
    QTest::newRow("exactly full") << 160.0 << 1.0 << 160.0;
    QTest::newRow("1.7 is full, never beyond") << 160.0 << 1.7 << 160.0;
    QTest::newRow("infinity is full") << 141.0 << std::numeric_limits<double>::infinity() << 141.0;
}

void TestPanelDrawing::fillWidth()
{
    QFETCH(double, width);
    QFETCH(double, progress);
    QFETCH(double, expected);
    QCOMPARE(MetricBar::fillWidth(width, progress), expected);
}

void TestPanelDrawing::metricBarPixels_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("fillPixels");

    QTest::newRow("half") << 0.5 << 80;
    QTest::newRow("zero") << 0.0 << 4;
    QTest::newRow("negative") << -2.0 << 4;
    QTest::newRow("not a number") << notANumber << 4;
    QTest::newRow("above one") << 1.7 << 160;
}

void TestPanelDrawing::metricBarPixels()
{
    QFETCH(double, progress);
    QFETCH(int, fillPixels);

    MetricBar bar(progress, PanelStyle::red());
    QCOMPARE(bar.sizeHint().height(), 6);
    // bar.height() is read before the resize in renderAlone(), so the widget must have its 6 px
    // height from construction on.
    const QImage image = renderAlone(&bar, QSize(160, bar.height()));
    QCOMPARE(image.height(), 6);
    saveArtifact(
        image.scaled(image.size() * 4), QStringLiteral("metric-bar-%1").arg(QTest::currentDataTag()).replace(' ', '-'));

    // the middle row crosses both capsules at full height; antialiasing may blur the end by a pixel
    const int measured = coveredPixels(image, 3);
    QVERIFY2(std::abs(measured - fillPixels) <= 1, qPrintable(QStringLiteral("fill is %1 px").arg(measured)));

    // the fill is the bar's colour and spans the full 6 px height where it is solid
    const QColor fill = image.pixelColor(1, 3);
    QCOMPARE(fill.red(), PanelStyle::red().red());
    QVERIFY(fill.green() < 0x60);
    // The nub is too short for its rounded ends to leave a full-height column, so the top and
    // bottom rows are excused when the fill is 4 px.
    QVERIFY(qAlpha(image.pixel(2, 0)) > 128 || fillPixels <= 4);
    QVERIFY(qAlpha(image.pixel(2, 5)) > 128 || fillPixels <= 4);

    // past the fill only the faint white track remains (white at 0.09)
    if (fillPixels < 150) {
        // x = 150 is past the 80 px fill and short of the track's rounded end; alpha should be
        // near 0.09 x 255 = 23. For this format pixel() returns the stored premultiplied value, in
        // which white has red and green equal to alpha. pixelColor() would divide the alpha out
        // and break both comparisons.
        const QRgb track = image.pixel(150, 3);
        QVERIFY2(qAlpha(track) > 15 && qAlpha(track) < 35, qPrintable(QString::number(qAlpha(track))));
        QCOMPARE(qRed(track), qAlpha(track));
        QCOMPARE(qGreen(track), qAlpha(track));
    }
}

// Samples are percentages. For two or more, x is i * width / (n - 1) and y is 2 + (1 - v / 100) *
// (height - 4), which leaves 2 px free at top and bottom: in a height of 28, 50 gives 2 + 0.5 * 24
// = 14.
void TestPanelDrawing::sparklinePoints_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QList<QPointF>>("expected");

    QTest::newRow("no samples") << QList<double> {} << 100.0 << 28.0 << QList<QPointF> {};
    QTest::newRow("0, 50, 100 in 100 x 28")
        << QList<double> { 0, 50, 100 } << 100.0 << 28.0 << QList<QPointF> { { 0, 26 }, { 50, 14 }, { 100, 2 } };
    // A single sample has no gap to divide the width by, so it gets x = width; its y is 2 + 0.6 *
    // 24 = 16.4.
    QTest::newRow("one sample sits on the trailing edge")
        << QList<double> { 40 } << 300.0 << 28.0 << QList<QPointF> { { 300, 16.4 } };
    QTest::newRow("out of range and NaN clamp to the margins")
        << QList<double> { 250, -5, notANumber } << 10.0 << 28.0 << QList<QPointF> { { 0, 2 }, { 5, 26 }, { 10, 26 } };
    // 22 samples leave 21 gaps of 294 / 21 = 14 px, so the last point falls on x = 294.
    QTest::newRow("22 samples spread evenly") << QList<double>(22, 100.0) << 294.0 << 28.0 << [] {
        QList<QPointF> points;
        for (int i = 0; i < 22; ++i)
            points.append({ i * 14.0, 2 });
        return points;
    }();
}

void TestPanelDrawing::sparklinePoints()
{
    QFETCH(QList<double>, values);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QList<QPointF>, expected);

    const QList<QPointF> points = SparklineView::points(values, width, height);
    QCOMPARE(points.size(), expected.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        QVERIFY2(std::abs(points[i].x() - expected[i].x()) < 1e-9 && std::abs(points[i].y() - expected[i].y()) < 1e-9,
            qPrintable(QStringLiteral("point %1 is (%2, %3)").arg(i).arg(points[i].x()).arg(points[i].y())));
    }
}

// points() still returns one point for a single sample, but a line needs two ends, so the widget
// must leave the image at alpha 0 throughout.
void TestPanelDrawing::sparklineDrawsNothingWithoutTwoSamples_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::newRow("no samples") << QList<double> {};
    QTest::newRow("one sample") << QList<double> { 75 };
}

void TestPanelDrawing::sparklineDrawsNothingWithoutTwoSamples()
{
    QFETCH(QList<double>, values);
    SparklineView view(values, PanelStyle::yellow());
    QVERIFY(transparentEverywhere(renderAlone(&view, QSize(100, 28))));
}

void TestPanelDrawing::sparklineLineAndArea()
{
    // The samples map to (0, 26), (50, 14) and (100, 2), so the probes at x = 50 lie on, above and
    // below a line crossing at y = 14.
    SparklineView view({ 0, 50, 100 }, PanelStyle::yellow());
    const QImage image = renderAlone(&view, QSize(100, 28));
    saveArtifact(image.scaled(image.size() * 4), QStringLiteral("sparkline-0-50-100"));

    // the line passes through its middle point in the line colour
    const QColor onLine = image.pixelColor(50, 14);
    QVERIFY2(onLine.alpha() > 200, qPrintable(QString::number(onLine.alpha())));
    QCOMPARE(onLine.red(), PanelStyle::yellow().red());
    QVERIFY(std::abs(onLine.green() - PanelStyle::yellow().green()) <= 2);
    QVERIFY(onLine.blue() < 0x30);

    // above the line nothing, below it the soft area
    QCOMPARE(qAlpha(image.pixel(50, 5)), 0);
    const int below = qAlpha(image.pixel(50, 24));
    QVERIFY2(below > 0 && below < 60, qPrintable(QString::number(below)));
}

void TestPanelDrawing::sparklineGradientReachesTheBottom()
{
    // a flat line at the top: the area covers the whole chart, fading downwards
    SparklineView view({ 100, 100, 100 }, PanelStyle::cyan());
    const QImage image = renderAlone(&view, QSize(100, 28));
    // A gradient linear over the 28 px height gives row 6 about 0.25 x 255 = 64 and row 26 about
    // 0.036 x 255 = 9, both inside the bounds below. Both rows lie clear of the line itself at y =
    // 2.
    const int nearTop = qAlpha(image.pixel(50, 6));
    const int nearBottom = qAlpha(image.pixel(50, 26));
    QVERIFY2(nearTop > nearBottom, qPrintable(QStringLiteral("%1 vs %2").arg(nearTop).arg(nearBottom)));
    // 0.32 at the top edge, 0.02 at the bottom edge
    QVERIFY(nearTop > 60 && nearTop < 90);
    QVERIFY(nearBottom >= 1 && nearBottom < 16);
    // down to the bottom edge at the first and the last x
    QVERIFY(qAlpha(image.pixel(0, 27)) > 0);
    QVERIFY(qAlpha(image.pixel(99, 27)) > 0);
}

void TestPanelDrawing::symbols_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name :
        { "paintpalette.fill", "circle.lefthalf.filled", "pin", "pin.fill", "xmark", "power", "cpu", "memorychip",
            "internaldrive", "bolt.fill", "battery.100.bolt", "battery.75", "xmark.circle.fill", "macwindow" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestPanelDrawing::symbols()
{
    QFETCH(QString, name);
    QVERIFY(SystemSymbols::contains(name));
    // embedded in the program, not read from the disk
    const QString path = SystemSymbols::resourcePath(name);
    QVERIFY(path.startsWith(QLatin1Char(':')));
    QVERIFY(QSvgRenderer(path).isValid());

    const QPixmap pixmap = SystemSymbols::pixmap(name, 12, PanelStyle::orange(), 2);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.deviceIndependentSize().width(), SystemSymbols::boxSize(name, 12));
    // every drawn pixel carries the requested colour
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pixels short of nearly opaque are skipped: dividing out a small alpha magnifies
            // rounding, so at alpha 10 a single step shifts a channel by about 25.
            if (c.alpha() < 250)
                continue;
            ++drawn;
            // premultiplied edges round by a step or two
            const QColor want = PanelStyle::orange();
            QVERIFY2(std::abs(c.red() - want.red()) <= 2 && std::abs(c.green() - want.green()) <= 2
                    && std::abs(c.blue() - want.blue()) <= 2,
                qPrintable(c.name()));
        }
    }
    // The colour loop would also pass on a blank pixmap, so a minimum of drawn pixels is required.
    QVERIFY2(drawn > 10, qPrintable(QString::number(drawn)));
}

void TestPanelDrawing::unknownSymbol()
{
    // The three lookups must agree on an unknown name: false, an empty path and a null pixmap.
    QVERIFY(!SystemSymbols::contains(QStringLiteral("no.such.symbol")));
    QVERIFY(SystemSymbols::resourcePath(QStringLiteral("no.such.symbol")).isEmpty());
    QVERIFY(SystemSymbols::pixmap(QStringLiteral("no.such.symbol"), 12, Qt::white).isNull());
}

void TestPanelDrawing::tabularDigits_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<int>("weight");
    QTest::newRow("13 bold") << 13.0 << int(QFont::Bold);
    QTest::newRow("10.5 semibold") << 10.5 << int(QFont::DemiBold);
    QTest::newRow("10 regular") << 10.0 << int(QFont::Normal);
}

// In a proportional font a 1 is usually narrower than an 8, so equal advances for 111.1% and
// 888.8% call for digits of one width. QFontInfo reports whole pixels, so a size of 10.5 may come
// back as 10 or 11; the tolerance of one covers that.
void TestPanelDrawing::tabularDigits()
{
    QFETCH(double, size);
    QFETCH(int, weight);
    const QFont font = PanelStyle::font(size, static_cast<QFont::Weight>(weight), true);
    const QFontMetricsF metrics(font);
    // figures that change every pass must not shift the text beside them
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("111.1%")), metrics.horizontalAdvance(QStringLiteral("888.8%")));
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("1")), metrics.horizontalAdvance(QStringLiteral("0")));
    // the size is in logical pixels, as the panel's geometry
    QVERIFY2(
        std::abs(QFontInfo(font).pixelSize() - size) <= 1, qPrintable(QString::number(QFontInfo(font).pixelSize())));
}
