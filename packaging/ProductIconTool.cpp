// Draws the product icon with the status icon's own renderer: the coloured triforce still on a
// dark rounded tile, one PNG per hicolor size, written as OUT/<n>x<n>/apps/zel-vora.png, and for the
// size "scalable" the same drawing as OUT/scalable/apps/zel-vora.svg.

#include "agent/icon/IconThemeRenderer.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <cstdio>

namespace {

// the SVG's own coordinate size; viewers scale it to any size
constexpr int svgSize = 256;

void drawIcon(QPainter* painter, int size)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    // the panel's dark window colour, so the gold figure reads on light and dark panels alike
    const QRectF tile(0.5, 0.5, size - 1.0, size - 1.0);
    QPainterPath rounded;
    rounded.addRoundedRect(tile, size * 0.22, size * 0.22);
    painter->fillPath(rounded, QColor(0x1C, 0x1C, 0x1E));
    painter->setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 40), qMax(1.0, size / 64.0)));
    painter->drawPath(rounded);
    // the figure keeps a margin inside its own 22 x 18 box: let the box overhang the tile a
    // little so the triforce fills about two thirds of it
    const double overhang = size * 0.12;
    painter->setClipPath(rounded);
    IconThemeRenderer::renderSingle(
        painter, tile.adjusted(-overhang, -overhang, overhang, overhang), WidgetTheme::triforce, 0.25, true, 0);
}

bool writeSvg(const QString& output)
{
    const QString folder = output + QStringLiteral("/scalable/apps");
    if (!QDir().mkpath(folder)) {
        return false;
    }
    QSvgGenerator generator;
    generator.setFileName(folder + QStringLiteral("/zel-vora.svg"));
    generator.setSize(QSize(svgSize, svgSize));
    generator.setViewBox(QRect(0, 0, svgSize, svgSize));
    generator.setTitle(QStringLiteral("Zel Vora"));
    QPainter painter;
    if (!painter.begin(&generator)) {
        return false;
    }
    drawIcon(&painter, svgSize);
    return painter.end();
}

bool writePng(const QString& output, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawIcon(&painter, size);
    painter.end();
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(output).arg(size);
    return QDir().mkpath(folder) && image.save(folder + QStringLiteral("/zel-vora.png"));
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER SIZE|scalable...\n", argc > 0 ? argv[0] : "zelvora-icon");
        return 2;
    }
    const QString output = arguments.at(1);
    for (const QString& sizeText : arguments.mid(2)) {
        if (sizeText == QLatin1String("scalable")) {
            if (!writeSvg(output)) {
                std::fprintf(stderr, "cannot write %s/scalable/apps/zel-vora.svg\n", qPrintable(output));
                return 1;
            }
            continue;
        }
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        if (!ok || size < 8 || size > 1024) {
            std::fprintf(stderr, "bad size: %s\n", qPrintable(sizeText));
            return 2;
        }
        if (!writePng(output, size)) {
            std::fprintf(stderr, "cannot write %s/%dx%d/apps/zel-vora.png\n", qPrintable(output), size, size);
            return 1;
        }
    }
    return 0;
}
