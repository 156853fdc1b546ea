/*
 * Turns a theme, a phase in radians, a colour flag and a CPU tier into a drawn figure or a QIcon.
 * Icon creation only packs these inputs into a ThemeIconEngine; when pixels are wanted, the
 * engine's paint calls renderSingle, which fits and flips the coordinate system and hands over to
 * one figure routine. The figures build paths and pass them to the shared fill and stroke helpers,
 * later shapes covering earlier ones. Nothing is kept between calls, and monochrome colours are
 * read from the palette during drawing, so an icon follows palette changes when it is painted
 * again.
 */
#include "IconThemeRenderer.h"

#include "ThemeIconEngine.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace IconThemeRenderer {

namespace {

constexpr double pi = M_PI;
// An angle in radians, not a fraction of the cycle: it falls between frame 0 (phase 0) and frame 1
// (about 0.393).
constexpr double previewPhase = 0.25;
// Core Graphics strokes with butt caps, miter joins and a miter limit of 10 unless told otherwise
constexpr double defaultMiterLimit = 10.0;

QColor rgba(double red, double green, double blue, double alpha)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

// The cast gives null both when no application object exists and when it is a plain
// QCoreApplication, so both cases get the fallback.
QPalette currentPalette()
{
    // without a GUI application there is no palette to ask; use the stock light one
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QPalette(Qt::black, Qt::white);
    return QGuiApplication::palette();
}

// The label (primary text) colour as it is when the image is drawn.
QColor label()
{
    return currentPalette().color(QPalette::Active, QPalette::WindowText);
}

// The label colour with its alpha replaced.
QColor label(double alpha)
{
    QColor color = label();
    color.setAlphaF(float(alpha));
    return color;
}

// Opaque background colour; the monochrome rocket paints its window with it so that the window
// reads as a hole in the hull.
QColor windowBackground()
{
    return currentPalette().color(QPalette::Active, QPalette::Window);
}

QColor white()
{
    return QColor(Qt::white);
}

// QPainter wants degrees. Under the flip made by renderSingle, a positive angle turns
// counter-clockwise on screen and a negative one clockwise.
void rotate(QPainter* painter, double radians)
{
    painter->rotate(qRadiansToDegrees(radians));
}

QPainterPath triangle(QPointF a, QPointF b, QPointF c)
{
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    return path;
}

QPainterPath ellipse(const QRectF& rect)
{
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

QPainterPath circle(QPointF centre, double radius)
{
    return ellipse(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius));
}

// A closed arc from start to end angle, counter-clockwise in y-up coordinates. QPainterPath
// measures arc angles for a y-down page, so the angles run the other way round here.
QPainterPath closedArc(QPointF centre, double radius, double startAngle, double endAngle)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Starts the path on the arc itself; without it arcTo would first add a line from the path's
    // default position. For 0 to pi the sweep becomes -180 degrees, which passes through y =
    // +radius, the upper half once flipped. Closing the path adds the chord, giving a half disc.
    path.arcMoveTo(box, -qRadiansToDegrees(startAngle));
    path.arcTo(box, -qRadiansToDegrees(startAngle), -qRadiansToDegrees(endAngle - startAngle));
    path.closeSubpath();
    return path;
}

// Takes the path by value because setting the fill rule changes it. With the default odd-even
// rule, overlapping parts of a path would turn into holes.
void fill(QPainter* painter, QPainterPath path, const QColor& color)
{
    path.setFillRule(Qt::WindingFill);
    painter->fillPath(path, color);
}

void stroke(QPainter* painter, const QPainterPath& path, const QColor& color, double width,
    Qt::PenCapStyle cap = Qt::FlatCap, Qt::PenJoinStyle join = Qt::MiterJoin)
{
    // The width is in figure units and grows with the painter's scale, so line weight keeps its
    // proportion at every icon size.
    QPen pen(color, width, Qt::SolidLine, cap, join);
    pen.setMiterLimit(defaultMiterLimit);
    painter->strokePath(path, pen);
}

// Has no painter check of its own, like the other figures in this unnamed namespace; it relies on
// the one in renderSingle.
void drawRupee(QPainter* painter, const QRectF& rect, double phase, bool colored, int cpuTier)
{
    painter->save();
    const double cx = rect.center().x();
    const double cy = rect.center().y() + 0.8 * std::sin(2 * phase);
    painter->translate(cx, cy);
    // Squeezing the width by the cosine looks like a spin about the vertical axis. The floor of
    // 0.24 keeps the shape visible edge-on: at phase pi/2 the half width is 5.4 * 0.24, about 1.3.
    // The translations on either side keep the centre fixed while scaling.
    painter->scale(std::max(std::abs(std::cos(phase)), 0.24), 1.0);
    painter->translate(-cx, -cy);

    // When coloured, tier 2 and above gives red, tier 1 blue, and any other value, negatives
    // included, green.
    QColor body;
    QColor facet;
    if (!colored) {
        body = label();
        facet = label(0.55);
    } else if (cpuTier >= 2) {
        body = rgba(0.96, 0.24, 0.26, 1.0);
        facet = rgba(1.0, 0.58, 0.56, 0.85);
    } else if (cpuTier == 1) {
        body = rgba(0.20, 0.62, 1.0, 1.0);
        facet = rgba(0.58, 0.86, 1.0, 0.85);
    } else {
        body = rgba(0.16, 0.84, 0.45, 1.0);
        facet = rgba(0.62, 1.0, 0.74, 0.85);
    }

    QPainterPath outer;
    outer.moveTo(cx, cy + 7.4);
    outer.lineTo(cx + 5.4, cy + 3.108);
    outer.lineTo(cx + 5.4, cy - 3.108);
    outer.lineTo(cx, cy - 7.4);
    outer.lineTo(cx - 5.4, cy - 3.108);
    outer.lineTo(cx - 5.4, cy + 3.108);
    outer.closeSubpath();
    fill(painter, outer, body);

    // The outer hexagon shrunk about its centre by 0.48 across and 0.54 up: 5.4 becomes 2.592, 7.4
    // becomes 3.996. Resize both together.
    QPainterPath inner;
    inner.moveTo(cx, cy + 3.996);
    inner.lineTo(cx + 2.592, cy + 1.67832);
    inner.lineTo(cx + 2.592, cy - 1.67832);
    inner.lineTo(cx, cy - 3.996);
    inner.lineTo(cx - 2.592, cy - 1.67832);
    inner.lineTo(cx - 2.592, cy + 1.67832);
    inner.closeSubpath();
    fill(painter, inner, facet);
    painter->restore();
}

void drawPokeball(QPainter* painter, const QRectF& rect, double phase, bool colored, int cpuTier)
{
    painter->save();
    // One sine drives both shift and tilt, so the ball seems to roll: at phase pi/2 it is 1.4 to
    // the right and turned about 24 degrees clockwise.
    const double s = std::sin(phase);
    painter->translate(rect.center().x() + 1.4 * s, rect.center().y());
    rotate(painter, -0.42 * s);

    const QColor top = colored ? rgba(0.94, 0.22, 0.24, 1.0) : label();
    const QColor bottom = colored ? rgba(0.95, 0.96, 0.98, 1.0) : label(0.35);
    const QColor outline = colored ? rgba(0.12, 0.14, 0.18, 1.0) : label();
    // Lights up twice per cycle, in frames 1 to 3 and 9 to 11 of the 16. Tier 0, and so the
    // preview, never glows.
    const bool glowing = cpuTier > 0 && colored && std::sin(2 * phase) > 0.2;
    const QColor button = glowing ? rgba(1.0, 0.25, 0.25, 1.0) : white();

    const QPointF origin(0, 0);
    fill(painter, closedArc(origin, 6.9, 0, pi), top);
    fill(painter, closedArc(origin, 6.9, pi, 2 * pi), bottom);
    stroke(painter, circle(origin, 6.9), outline, 1.2);

    QPainterPath band;
    band.moveTo(-6.9, 0);
    band.lineTo(6.9, 0);
    stroke(painter, band, outline, 1.8);

    // Painted last to cover the middle of the band; the smaller button leaves a ring 1.1 wide.
    fill(painter, circle(origin, 2.7), outline);
    fill(painter, circle(origin, 1.6), button);
    painter->restore();
}

void drawWheel(QPainter* painter, const QRectF& rect, double phase, bool colored)
{
    painter->save();
    painter->translate(rect.center());
    rotate(painter, -phase);

    const QColor color = colored ? rgba(0.20, 0.45, 0.96, 1.0) : label();
    stroke(painter, circle(QPointF(0, 0), 5.4), color, 1.6);
    // Spokes start at 1.6, hidden under the hub of radius 2.1, and end at 7.6, beyond the rim at
    // 5.4.
    for (int k = 0; k < 7; ++k) {
        const double theta = 2 * pi * k / 7;
        QPainterPath spoke;
        spoke.moveTo(1.6 * std::cos(theta), 1.6 * std::sin(theta));
        spoke.lineTo(7.6 * std::cos(theta), 7.6 * std::sin(theta));
        stroke(painter, spoke, color, 1.5, Qt::RoundCap);
    }
    fill(painter, circle(QPointF(0, 0), 2.1), color);
    painter->restore();
}

void drawAtom(QPainter* painter, const QRectF& rect, double phase, bool colored)
{
    painter->save();
    painter->translate(rect.center());

    const QColor orbit = colored ? rgba(0.22, 0.80, 0.98, 0.8) : label(0.65);
    const QColor electron = colored ? rgba(1.0, 0.86, 0.30, 1.0) : label();
    const QColor nucleus = colored ? rgba(0.45, 0.92, 1.0, 1.0) : label();

    for (int k = 0; k < 3; ++k) {
        // Each orbit needs its own save and restore, or the turns would add up to 0, 60 and 180
        // degrees and the third orbit would lie on the first.
        painter->save();
        rotate(painter, k * pi / 3);
        stroke(painter, ellipse(QRectF(-7.6, -3.0, 15.2, 6.0)), orbit, 0.85);
        // 2.1 is close to a third of a turn, which keeps the electrons spread out. The angle is
        // the ellipse's parameter, so at phase 0 the first one sits at (7.6, 0).
        const double a = phase + 2.1 * k;
        fill(painter, ellipse(QRectF(7.6 * std::cos(a) - 1.5, 3.0 * std::sin(a) - 1.5, 3.0, 3.0)), electron);
        painter->restore();
    }
    fill(painter, circle(QPointF(0, 0), 2.0), nucleus);
    painter->restore();
}

} // namespace

void drawTriforce(QPainter* painter, const QRectF& rect, double phase, bool colored)
{
    // This routine can be called without renderSingle, so it checks the painter itself, as drawCat
    // and drawRocket do.
    if (!painter || !painter->isActive())
        return;
    painter->save();
    const double cx = rect.center().x();
    const double cy = rect.center().y() + 0.9 * std::sin(2 * phase);
    painter->translate(cx, cy);
    painter->scale(std::max(std::abs(std::cos(phase)), 0.2), 1.0);
    painter->translate(-cx, -cy);

    QColor fillColor;
    QColor outline;
    if (colored) {
        // Pulses three times per cycle. g runs from 0.72 to 1, taking green from about 0.89 to
        // 0.93 and blue from about 0.26 to 0.32.
        const double g = 0.72 + 0.28 * std::abs(std::sin(1.5 * phase));
        fillColor = rgba(1.0, 0.79 + 0.14 * g, 0.12 + 0.2 * g, 1.0);
        outline = rgba(0.62, 0.40, 0.0, 0.9);
    } else {
        fillColor = label();
        outline = label(0.6);
    }

    // Height of an equilateral triangle with side 7.2 (7.2 * sqrt(3) / 2); the 12.47076576 below
    // is twice this, so change them together. With cy = 9, yb, ym and yt are about 2.96, 9.2 and
    // 15.44.
    const double h = 6.23538288;
    const double yb = cy - h + 0.2;
    const double ym = yb + h;
    const double yt = yb + 12.47076576;
    // Corners are pulled in slightly from the exact 7.2 grid so the triangles stay apart; the
    // lower two leave a gap of 0.9 around cx.
    const QPainterPath triangles[] = {
        triangle({ cx, yt }, { cx - 3.375, ym + 0.45 }, { cx + 3.375, ym + 0.45 }),
        triangle({ cx - 3.6, ym - 0.135 }, { cx - 7.2, yb }, { cx - 0.45, yb }),
        triangle({ cx + 3.6, ym - 0.135 }, { cx + 0.45, yb }, { cx + 7.2, yb }),
    };
    for (const QPainterPath& path : triangles) {
        fill(painter, path, fillColor);
        stroke(painter, path, outline, 0.55);
    }
    painter->restore();
}

void drawCat(QPainter* painter, const QRectF& rect, double phase, bool colored)
{
    if (!painter || !painter->isActive())
        return;
    painter->save();
    const double s = std::sin(phase);
    const double x0 = rect.center().x();
    // Two hops per cycle: the body is highest when s is 0 and the legs hang straight, lowest when
    // they are fully spread.
    const double by = rect.center().y() - 0.6 + 1.2 * std::abs(std::cos(phase));
    const QColor color = colored ? rgba(0.98, 0.72, 0.26, 1.0) : label();
    const auto strokeRound = [&](const QPainterPath& path, double width) {
        stroke(painter, path, color, width, Qt::RoundCap, Qt::RoundJoin);
    };

    QPainterPath body;
    body.addRoundedRect(QRectF(x0 - 5.2, by - 1.2, 9.2, 4.2), 2.0, 2.0);
    fill(painter, body, color);

    const double hx = x0 + 5.2;
    const double hy = by + 2.2;
    fill(painter, ellipse(QRectF(hx - 2.6, hy - 2.4, 5.2, 4.8)), color);

    fill(painter, triangle({ hx - 1.8, hy + 1.5 }, { hx - 1.0, hy + 4.3 }, { hx + 0.2, hy + 1.8 }), color);
    fill(painter, triangle({ hx + 0.4, hy + 1.8 }, { hx + 1.8, hy + 4.2 }, { hx + 2.3, hy + 1.3 }), color);

    QPainterPath tail;
    tail.moveTo(x0 - 4.8, by + 1.5);
    // The control point moves against the tip, so the tail bends as it swings: at s = 1 the tip is
    // at by + 5.5 and the control point at by + 3.
    tail.quadTo(x0 - 7.5, by + 4.5 - 1.5 * s, x0 - 9.0, by + 3.5 + 2 * s);
    strokeRound(tail, 1.5);

    // Each moveTo begins a separate leg within one path. The legs of a pair swing in opposite
    // directions, and the rear pair mirrors the front: at s = 1 the feet are at x0 + 6.4, -1.6,
    // -7.4 and +0.6.
    QPainterPath legs;
    legs.moveTo(x0 + 2.6, by - 0.6);
    legs.lineTo(x0 + 2.6 + 3.8 * s, by - 5.2);
    legs.moveTo(x0 + 1.4, by - 0.6);
    legs.lineTo(x0 + 1.4 - 3.0 * s, by - 5.0);
    legs.moveTo(x0 - 3.6, by - 0.6);
    legs.lineTo(x0 - 3.6 - 3.8 * s, by - 5.2);
    legs.moveTo(x0 - 2.4, by - 0.6);
    legs.lineTo(x0 - 2.4 + 3.0 * s, by - 5.0);
    strokeRound(legs, 1.6);
    painter->restore();
}

void drawRocket(QPainter* painter, const QRectF& rect, double phase, bool colored, int cpuTier)
{
    if (!painter || !painter->isActive())
        return;
    painter->save();
    painter->translate(rect.center().x() + 0.5, rect.center().y() + 0.7 * std::sin(3 * phase));
    rotate(painter, -0.65);

    const double flicker = std::sin(4 * phase);
    // Tier 0 gives lengths from 2.0 to 4.8, tier 2 from 4.8 to 7.6. The flicker repeats every four
    // frames.
    const double flameLength = 3.4 + 1.4 * cpuTier + 1.4 * flicker;
    QColor flame = label(0.7);
    if (colored)
        flame = flicker > 0 ? rgba(1.0, 0.45, 0.10, 1.0) : rgba(1.0, 0.82, 0.18, 1.0);
    const QColor fins = colored ? rgba(0.94, 0.28, 0.30, 1.0) : label();
    const QColor body = colored ? rgba(0.92, 0.95, 1.0, 1.0) : label();
    const QColor window = colored ? rgba(0.16, 0.68, 1.0, 1.0) : windowBackground();

    fill(painter, triangle({ -2.0, -4.2 }, { 0, -4.2 - flameLength }, { 2.0, -4.2 }), flame);
    fill(painter, triangle({ -2.6, -1.5 }, { -5.4, -5.0 }, { -2.2, -4.4 }), fins);
    fill(painter, triangle({ 2.6, -1.5 }, { 5.4, -5.0 }, { 2.2, -4.4 }), fins);

    // Drawn after the fins so that it covers their inner corners at x = -2.6 and 2.6.
    QPainterPath hull;
    hull.moveTo(0, 7.5);
    hull.quadTo(3.6, 2.0, 3.1, -4.2);
    hull.lineTo(-3.1, -4.2);
    hull.quadTo(-3.6, 2.0, 0, 7.5);
    hull.closeSubpath();
    fill(painter, hull, body);

    fill(painter, ellipse(QRectF(-1.4, 0.5, 2.8, 2.8)), window);
    painter->restore();
}

bool renderSingle(QPainter* painter, const QRectF& rect, WidgetTheme theme, double phase, bool colored, int cpuTier)
{
    // An empty rect would give a zero or negative scale below.
    if (!painter || !painter->isActive() || rect.isEmpty())
        return false;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);

    // fit the 22 x 18 box into rect, then flip once so the figures' y-up numbers apply as written
    const double width = iconSize.width();
    const double height = iconSize.height();
    // The smaller ratio keeps the whole box inside: a 44 x 44 rect gives min(2, 2.44) = 2, and the
    // spare height is split into 4 above and 4 below.
    const double scale = std::min(rect.width() / width, rect.height() / height);
    painter->translate(rect.x() + (rect.width() - width * scale) / 2, rect.y() + (rect.height() - height * scale) / 2);
    painter->scale(scale, scale);
    // The later call acts on coordinates first, so y becomes 18 - y: 0 lands on the bottom edge
    // and 18 on the top. Swapping the two calls would push the figure out of the box.
    painter->translate(0, height);
    painter->scale(1, -1);
    const QRectF bounds(0, 0, width, height);

    // There is no default, so a theme without a case draws nothing and the function still returns
    // true.
    switch (theme) {
    case WidgetTheme::triforce:
        drawTriforce(painter, bounds, phase, colored);
        break;
    case WidgetTheme::rupee:
        drawRupee(painter, bounds, phase, colored, cpuTier);
        break;
    case WidgetTheme::pokeball:
        drawPokeball(painter, bounds, phase, colored, cpuTier);
        break;
    case WidgetTheme::k8s:
        drawWheel(painter, bounds, phase, colored);
        break;
    case WidgetTheme::cat:
        drawCat(painter, bounds, phase, colored);
        break;
    case WidgetTheme::rocket:
        drawRocket(painter, bounds, phase, colored, cpuTier);
        break;
    case WidgetTheme::atom:
        drawAtom(painter, bounds, phase, colored);
        break;
    }
    painter->restore();
    return true;
}

namespace {

QIcon makeIcon(WidgetTheme theme, double phase, bool colored, int cpuTier)
{
    // The icon takes ownership of the engine; no drawing happens here.
    QIcon icon(new ThemeIconEngine(theme, phase, colored, cpuTier));
    // monochrome icons take the colour of the text around them
    icon.setIsMask(!colored);
    return icon;
}

} // namespace

// The 0.0625 step is 1/16 and must match frameCount. The last frame is at 15/16 of a turn, so
// looping back to frame 0 repeats no image.
QList<QIcon> renderFrames(WidgetTheme theme, bool colored, int cpuTier)
{
    QList<QIcon> frames;
    frames.reserve(frameCount);
    for (int i = 0; i < frameCount; ++i)
        frames.append(makeIcon(theme, i * 0.0625 * 2 * pi, colored, cpuTier));
    return frames;
}

QIcon previewIcon(WidgetTheme theme, bool colored)
{
    return makeIcon(theme, previewPhase, colored, 0);
}

FrameRenderer frameRenderer()
{
    // Captures nothing, so the returned function depends on no object's lifetime; each call builds
    // a fresh set of icons.
    return [](WidgetTheme theme, bool colored, int cpuTier) {
        QVariantList frames;
        const QList<QIcon> icons = renderFrames(theme, colored, cpuTier);
        frames.reserve(icons.size());
        for (const QIcon& icon : icons)
            frames.append(QVariant::fromValue(icon));
        return frames;
    };
}

} // namespace IconThemeRenderer
