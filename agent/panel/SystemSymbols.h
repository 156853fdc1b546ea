#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

// The pictograms of the panel, addressed by their symbol names (see symbols.tsv) and drawn from
// SVGs embedded in the program, tinted with the foreground colour of the control.
namespace SystemSymbols {

struct Symbol
{
    QString name;
    QString file;
    // size of the drawing relative to the font it stands in
    qreal scale;
};

// Every symbol the panel knows, in the order of the table.
const QList<Symbol>& all();
bool contains(const QString& name);
// Resource path of the symbol's SVG, "" for an unknown name.
QString resourcePath(const QString& name);
// Side of the square a symbol is drawn in beside text of pixelSize.
qreal boxSize(const QString& name, qreal pixelSize);
// The symbol in color, boxSize() logical pixels square at devicePixelRatio; a null pixmap for an
// unknown name. Results are cached, so repeated paints draw no SVG.
QPixmap pixmap(const QString& name, qreal pixelSize, const QColor& color, qreal devicePixelRatio = 1.0);
// Draws pixmap() centred in area; nothing for an unknown name.
void drawCentered(QPainter& painter, const QRectF& area, const QString& name, qreal pixelSize, const QColor& color,
    qreal devicePixelRatio);

} // namespace SystemSymbols
