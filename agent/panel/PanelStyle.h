#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QSizeF>

class QApplication;
class QWidget;

// The panel's look in one place: the named system colours of a dark desktop, the fonts at the
// panel's sizes and the dark palette. Sizes are logical pixels throughout.
namespace PanelStyle {

// named system colours (dark appearance)
QColor yellow();
QColor orange();
QColor green();
QColor red();
QColor cyan();
QColor blue();
QColor white();
// the label colours of text on the dark surface
QColor primary();
QColor secondary();

// color at the given opacity, multiplied into its own alpha
QColor alpha(const QColor& color, qreal opacity);

// The system font at a size in logical pixels. tabular picks a face whose digits all have the
// same advance, so changing figures do not make the text beside them jitter.
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal, bool tabular = false);
// The default text size of a label without a given font.
inline constexpr qreal bodySize = 13.0;

// Dark palette for the panel and the windows that host it.
QPalette darkPalette();
// Fusion style and the dark palette for the whole application (tooltips included).
void applyDarkAppearance(QApplication& app);
// The dark palette on one widget tree (the panel calls this for itself).
void applyDarkPalette(QWidget* widget);

// icon scaled to fit into fit with its aspect ratio kept, at devicePixelRatio; a mask icon
// (a monochrome template) is drawn in the primary text colour
QPixmap fittedIconPixmap(const QIcon& icon, const QSizeF& fit, qreal devicePixelRatio);

} // namespace PanelStyle
