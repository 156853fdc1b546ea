/*
 * Extends Qt's accessible application object so that visible popup windows count as its children,
 * and gives two window classes the Window role. install() registers a factory with Qt, which then
 * asks it for an interface by class name. The application interface places popups after Qt's own
 * children, and builds their list afresh on each call, so no popup pointer is kept between calls.
 */
#include "ShellAccessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace {

// the shown popup windows, which the application's own list leaves out
QList<QWidget*> shownPopups()
{
    QList<QWidget*> popups;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowType() == Qt::Popup && widget->isVisible() && widget->windowHandle())
            popups.append(widget);
    }
    return popups;
}

class ApplicationInterface : public QAccessibleApplication
{
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(shownPopups().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const int own = QAccessibleApplication::childCount();
        if (index < own)
            return QAccessibleApplication::child(index);
        const QList<QWidget*> popups = shownPopups();
        // Popups are numbered after Qt's own children: with 2 of those and 1 popup, index 2 gives
        // popup 0, while index 3 is past the end and yields null.
        const int at = index - own;
        return at >= 0 && at < popups.size() ? QAccessible::queryAccessibleInterface(popups[at]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int own = QAccessibleApplication::indexOfChild(child);
        if (own >= 0 || !child)
            return own;
        // An object that is no widget casts to null, which is not in the list, so it ends as -1.
        const int at = int(shownPopups().indexOf(qobject_cast<QWidget*>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }
    QAccessibleInterface* focusChild() const override
    {
        // a popup holds the focus while it is shown
        if (QWidget* popup = QApplication::activePopupWidget()) {
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(popup))
                return iface->focusChild() ? iface->focusChild() : iface;
        }
        return QAccessibleApplication::focusChild();
    }
};

QAccessibleInterface* shellFactory(const QString& className, QObject* object)
{
    if (object == qApp && className == QLatin1String("QApplication"))
        return new ApplicationInterface;
    auto* widget = qobject_cast<QWidget*>(object);
    // Matched by class name as text, so renaming either class must be repeated here.
    if (widget && (className == QLatin1String("Popover") || className == QLatin1String("FloatingPanel")))
        return new QAccessibleWidget(widget, QAccessible::Window);
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

} // namespace

namespace ShellAccessibility {

void install()
{
    static bool installed = false;
    // Without an application the flag stays unset, so a later call can still install.
    if (installed || !qApp)
        return;
    installed = true;
    QAccessible::installFactory(&shellFactory);
    // an application interface made before (without the popups) gives way to this one
    if (QAccessible::isActive()) {
        QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(qApp);
        if (existing && !dynamic_cast<ApplicationInterface*>(existing))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

} // namespace ShellAccessibility
