#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

// What assistive technologies (screen readers, through AT-SPI) read of the panel. The panel's
// controls and figures are painted by the panel itself; an interface for each kind says what it
// is: a figure is a read-only text whose name says what it shows and whose text is the figure as
// shown, a bar and the load chart carry their value, every button is named by its action, the
// process list is a list whose items read as one sentence each, and the status banner is a
// notification that is announced when it appears or changes. Nothing else announces itself: the
// figures change every pass, and a reader asks for them when the user goes to them.
namespace PanelAccessibility {

// Installs the interfaces (once; later calls do nothing).
void install();

// A figure: name says what it is ("Uso de CPU"); the label's text is its value.
void markFigure(QWidget* label, const QString& name);
// A card read as one named group ("Procesador").
void markGroup(QWidget* card, const QString& name);
// The status banner: read as a notification with the banner's text.
void markBanner(QWidget* banner);
// Tells readers that the banner's text is new (shown, or changed while shown).
void announceBanner(QWidget* banner);
// Tells readers that a node's name changed, so that the name they keep is not stale (readers do
// not say it unless the user is on that node).
void nameChanged(QWidget* widget);
// Sees every announcement before readers do (for tests; empty to stop).
void setAnnouncementObserver(std::function<void(const QWidget* widget)> observer);

// "Firefox: CPU 23.4%, memoria 1.2G": one process row as a reader says it.
QString processSentence(const QString& name, const QString& cpuText, const QString& memoryText);
// The load chart's value: the latest sample, the lowest and the highest of the shown history.
QString historySummary(const QList<double>& values);

} // namespace PanelAccessibility
