#include "SniImage.h"
#include "StatusIconRaster.h"

#include "agent/icon/IconThemeRenderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

// the box of the pixels a host shows as the figure (at least half opaque)
QRect drawnBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

// the figure's ink (sum of its alpha) when nothing clips it: the frame drawn at the pixmap's scale
// on a canvas with room all around
double inkUnclipped(const QIcon& frame, int size)
{
    const int room = size;
    QImage canvas(size + 2 * room, size + 2 * room, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF target = StatusIconRaster::figureRect(size).translated(room, room);
    painter.translate(target.topLeft());
    painter.scale(target.width() / StatusIconRaster::logicalWidth, target.height() / StatusIconRaster::logicalHeight);
    frame.paint(&painter, QRect(0, 0, StatusIconRaster::logicalWidth, StatusIconRaster::logicalHeight));
    painter.end();
    double ink = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            ink += qAlpha(canvas.pixel(x, y));
    return ink;
}

double ink(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y));
    return sum;
}

} // namespace

// The figure in the status item's pixmaps: as large as a host's own icons of the slot's size
// (GNOME Shell's symbolic icons fill about 15 of 16 px), centred, and whole.
class TestStatusIconSize : public QObject
{
    Q_OBJECT

private slots:
    void figureFillsTheSlot_data();
    void figureFillsTheSlot();
};

void TestStatusIconSize::figureFillsTheSlot_data()
{
    QTest::addColumn<WidgetTheme>("theme");
    QTest::addColumn<int>("slot"); // index into StatusIconRaster::sizes
    for (WidgetTheme theme : WidgetThemes::allCases) {
        // 16 px: GNOME Shell's top bar; 22 and 24 px: the common panels
        for (int slot : { 0, 1, 2 }) {
            const QByteArray tag
                = WidgetThemes::rawValue(theme).toUtf8() + ", " + QByteArray::number(StatusIconRaster::sizes[slot]);
            QTest::newRow(tag.constData()) << theme << slot;
        }
    }
}

void TestStatusIconSize::figureFillsTheSlot()
{
    QFETCH(WidgetTheme, theme);
    QFETCH(int, slot);
    const int size = StatusIconRaster::sizes[slot];
    StatusIconRaster raster;
    // the box the whole cycle covers, at the busiest tier (the rocket's longest flame) and the
    // quietest, in the coloured style (the monochrome one draws the same shapes)
    QRect cycle;
    double worstLoss = 0;
    for (int tier : { 0, 2 }) {
        for (const QIcon& frame : IconThemeRenderer::renderFrames(theme, true, tier)) {
            const SniIconPixmapList& pixmaps = raster.frame(frame).pixmaps;
            QCOMPARE(pixmaps.size(), int(StatusIconRaster::sizes.size()));
            const QImage image = fromSni(pixmaps.at(slot));
            QCOMPARE(image.size(), QSize(size, size));
            cycle |= drawnBox(image);
            worstLoss = std::max(worstLoss, 1.0 - ink(image) / inkUnclipped(frame, size));
        }
    }
    const QString at = QStringLiteral("%1 px: the cycle drawn at %2,%3, %4 x %5; %6 % of the ink lost at the edges")
                           .arg(size)
                           .arg(cycle.x())
                           .arg(cycle.y())
                           .arg(cycle.width())
                           .arg(cycle.height())
                           .arg(worstLoss * 100, 0, 'f', 1);
    qInfo().noquote() << at;
    // as large as the slot allows: the figure's longer side covers at least 4/5 of it (with the
    // 22 × 18 box across the square's width the figures covered 11 to 13 of 16 px)
    QVERIFY2(std::max(cycle.width(), cycle.height()) >= size * 4 / 5, qPrintable(at));
    // centred (the rocket flies up to the right, the cat's tail reaches left: within 2 px)
    const double dx = cycle.center().x() + 0.5 - size / 2.0;
    const double dy = cycle.center().y() + 0.5 - size / 2.0;
    QVERIFY2(std::abs(dx) <= 2.0 && std::abs(dy) <= 2.0, qPrintable(at));
    // whole: at most a tip of the rocket's longest flame or of the cat's tail passes the edge
    QVERIFY2(worstLoss <= 0.02, qPrintable(at));
}

QTEST_MAIN(TestStatusIconSize)
#include "TestStatusIconSize.moc"
