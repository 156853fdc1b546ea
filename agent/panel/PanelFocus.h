#pragma once

#include <QColor>
#include <QList>
#include <QRectF>

class QPainter;
class QWidget;

// Keyboard use of the panel's controls: they take the focus by Tab and arrows (not by a click, so
// a pointer user never sees a ring), Tab / Shift+Tab and the arrows move through them in reading
// order, Enter and Space press them, and the one with the focus draws a ring in the panel's style
// while the focus came from the keyboard.
namespace PanelFocus {

// the ring: cyan, 2 px, just inside the control's edge
QColor ringColor();
inline constexpr qreal ringWidth = 2.0;

// Makes a control of the panel keyboard-usable (call once, in its constructor).
void install(QWidget* control);
// True while control has the focus and the focus came by the keyboard.
bool ringShown(const QWidget* control);
// Draws the ring over rect (the control's bounds) with the control's corner radius (negative: a
// capsule) when ringShown(control).
void paintRing(QPainter& painter, const QWidget* control, const QRectF& rect, qreal radius);

// The controls under root that can take the focus now (visible, enabled), in reading order: top
// to bottom, then left to right, a container's controls together.
QList<QWidget*> controls(QWidget* root);
// Moves the focus from the control that has it to the next (or previous) one under root, wrapping
// around; with none focused, to the first (or last). Returns the control that got the focus.
QWidget* moveFocus(QWidget* root, bool forward);
// Gives the first control under root the focus as the keyboard would, with its ring.
QWidget* focusFirst(QWidget* root);

} // namespace PanelFocus
