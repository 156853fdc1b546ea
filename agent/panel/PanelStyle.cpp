/*
 * Supplies the colours, fonts, palette and icon rendering that the panel's widgets paint with. The
 * label colours are white passed through alpha(), and the palette reuses several of the named
 * colours. Fonts start from the application's font and are converted with the primary screen's
 * resolution, so they need a running QGuiApplication. The dark look can be applied to the whole
 * application or to a single widget.
 */
#include "PanelStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>

namespace PanelStyle {

QColor yellow()
{
    return QColor(0xFF, 0xD6, 0x0A);
}

QColor orange()
{
    return QColor(0xFF, 0x9F, 0x0A);
}

QColor green()
{
    return QColor(0x30, 0xD1, 0x58);
}

QColor red()
{
    return QColor(0xFF, 0x45, 0x3A);
}

QColor cyan()
{
    return QColor(0x64, 0xD2, 0xFF);
}

QColor blue()
{
    return QColor(0x0A, 0x84, 0xFF);
}

QColor white()
{
    return QColor(0xFF, 0xFF, 0xFF);
}

QColor primary()
{
    return alpha(white(), 0.85);
}

QColor secondary()
{
    return alpha(white(), 0.55);
}

// The opacity scales the alpha the color already has, so calls add up: primary() at 0.5 ends near
// 0.425, not 0.5.
QColor alpha(const QColor& color, qreal opacity)
{
    QColor c = color;
    c.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return c;
}

namespace {

// Compares the advances of 1 to 9 with that of 0; a single digit of another width rejects the
// font.
bool digitsAreTabular(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char d = '1'; d <= '9'; ++d) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(d)), zero))
            return false;
    }
    return true;
}

// The family for tabular figures: the system font when its digits are already of one width
// (DejaVu Sans, Noto Sans, Cantarell), else DejaVu Sans, else the system's fixed-width font.
// Qt 6.4 cannot switch on the OpenType "tnum" feature, so the face itself has to be tabular.
QString tabularFamily()
{
    // Worked out once, on the first tabular request, so a later change of the application font
    // does not change this family.
    static const QString family = [] {
        const QFont system = QGuiApplication::font();
        if (digitsAreTabular(system))
            return system.family();
        const QFont dejavu(QStringLiteral("DejaVu Sans"));
        // Qt silently substitutes another face when a family is not installed. QFontInfo names the
        // face really used, so a mismatch here means DejaVu Sans is absent.
        if (QFontInfo(dejavu).family() == dejavu.family() && digitsAreTabular(dejavu))
            return dejavu.family();
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return family;
}

} // namespace

QFont font(qreal pixelSize, QFont::Weight weight, bool tabular)
{
    QFont f = QGuiApplication::font();
    if (tabular)
        f.setFamily(tabularFamily());
    // point size, not pixel size: QFont::setPixelSize takes whole pixels only
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, or with one that reports no usable resolution, 96 dpi is assumed, which
    // also avoids a division by zero.
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    // A point is 1/72 inch, so 13 px at 96 dpi becomes 9.75 pt.
    f.setPointSizeF(pixelSize * 72.0 / (dpi > 0 ? dpi : 96.0));
    f.setWeight(weight);
    return f;
}

QPalette darkPalette()
{
    const QColor window(0x24, 0x24, 0x26);
    const QColor base(0x1C, 0x1C, 0x1E);
    const QColor button(0x3A, 0x3A, 0x3C);
    const QColor text(0xE6, 0xE6, 0xE6);
    const QColor disabledText(0x7A, 0x7A, 0x7A);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(0x2C, 0x2C, 0x2E));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, secondary());
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, red());
    p.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4C));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x42));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x32));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1A));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, blue());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, cyan());
    p.setColor(QPalette::LinkVisited, cyan().darker(120));
    // The two-argument setColor above fills every colour group, so these disabled colours have to
    // be set after it or they would be overwritten.
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

void applyDarkAppearance(QApplication& app)
{
    // If the style cannot be created, the current one stays and the palette is still applied.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion); // the application takes ownership
    app.setPalette(darkPalette());
    // Tooltips keep a palette of their own, so the application's palette alone is not enough.
    QToolTip::setPalette(darkPalette());
}

void applyDarkPalette(QWidget* widget)
{
    widget->setPalette(darkPalette());
}

QPixmap fittedIconPixmap(const QIcon& icon, const QSizeF& fit, qreal devicePixelRatio)
{
    if (icon.isNull())
        return {};
    // the icon's own shape decides the aspect ratio (22 × 18 for the theme previews)
    QSize natural = icon.actualSize(QSize(1024, 1024));
    // An empty size has no aspect ratio to scale.
    if (natural.isEmpty())
        natural = QSize(22, 18);
    // For example, 22 × 18 fitted into 20 × 16 is limited by the height and becomes about 19.6 ×
    // 16; at a pixel ratio of 2 the image is 39 × 32.
    QSizeF target = QSizeF(natural).scaled(fit, Qt::KeepAspectRatio);
    // At least one pixel each way, since a QImage with an empty size is null and cannot be painted
    // on.
    const QSize device(std::max(1, qRound(target.width() * devicePixelRatio)),
        std::max(1, qRound(target.height() * devicePixelRatio)));

    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The scope ends the painter before the image is converted below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPixmap source = icon.pixmap(device);
        // The icon may deliver another size than requested, so it is stretched over the whole
        // image.
        painter.drawPixmap(QRect(QPoint(0, 0), device), source);
        if (icon.isMask()) {
            // SourceIn keeps the shape's alpha and replaces its colour.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), primary());
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    // With the ratio set, callers can position the pixmap in logical pixels.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace PanelStyle
