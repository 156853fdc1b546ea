#pragma once

#include "agent/telemetry/TelemetryStore.h"
#include "agent/telemetry/WidgetTheme.h"

#include <QIcon>
#include <QList>
#include <QRectF>
#include <QSize>

class QPainter;

// Stateless drawing of the seven status-icon figures. Every figure is laid out in a 22 x 18 box
// with y growing upwards and runs one full cycle as the phase goes from 0 to 2 pi.
namespace IconThemeRenderer {

inline constexpr int frameCount = 16;
inline constexpr QSize iconSize { 22, 18 };

// One animation cycle: frame i is drawn at phase i/16 of a full turn. The icons record their
// inputs and draw when asked for pixels; monochrome ones are mask icons.
QList<QIcon> renderFrames(WidgetTheme theme, bool colored, int cpuTier);
// The still used before the animation runs and in the theme picker: phase 0.25, tier 0.
QIcon previewIcon(WidgetTheme theme, bool colored);

// Draws one figure fitted into rect (painter coordinates, aspect kept, centred). Returns false
// and draws nothing without an active painter or with an empty rect. Leaves the painter's state
// as it found it.
bool renderSingle(QPainter* painter, const QRectF& rect, WidgetTheme theme, double phase, bool colored, int cpuTier);

// Figure routines in the figures' own y-up coordinates: rect is the 22 x 18 box, the figure is
// placed about its centre. Each one saves and restores the painter state.
void drawTriforce(QPainter* painter, const QRectF& rect, double phase, bool colored);
void drawCat(QPainter* painter, const QRectF& rect, double phase, bool colored);
void drawRocket(QPainter* painter, const QRectF& rect, double phase, bool colored, int cpuTier);

// Adaptor for StoreServices::frameRenderer: the cycle as QVariants holding QIcons.
FrameRenderer frameRenderer();

} // namespace IconThemeRenderer
