#include "PanelFocus.h"

#include "PanelStyle.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

const char* const ringProperty = "zvFocusRing";

// the focus reasons of a user on the keyboard (Other: the panel was opened by the keyboard)
bool byKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason
        || reason == Qt::OtherFocusReason;
}

void setRing(QWidget* control, bool shown)
{
    if (control->property(ringProperty).toBool() == shown)
        return;
    control->setProperty(ringProperty, shown);
    control->update();
}

// One filter for every control: the ring follows how the focus came, the keys move it and press.
class FocusKeys : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control)
            return false;
        switch (event->type()) {
        case QEvent::FocusIn:
            setRing(control, byKeyboard(static_cast<QFocusEvent*>(event)->reason()));
            break;
        case QEvent::FocusOut:
        case QEvent::MouseButtonPress:
            setRing(control, false);
            break;
        case QEvent::KeyPress:
            return keyPress(control, static_cast<QKeyEvent*>(event));
        default:
            break;
        }
        return false;
    }

private:
    static bool keyPress(QWidget* control, QKeyEvent* key)
    {
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        if (modifiers != Qt::NoModifier)
            return false;
        QWidget* root = control->window();
        switch (key->key()) {
        case Qt::Key_Tab:
            PanelFocus::moveFocus(root, !(key->modifiers() & Qt::ShiftModifier));
            return true;
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Up:
            PanelFocus::moveFocus(root, false);
            return true;
        case Qt::Key_Right:
        case Qt::Key_Down:
            PanelFocus::moveFocus(root, true);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->isEnabled()) {
                // the press may close the window or take the control away
                QPointer<QAbstractButton> guard(button);
                button->click();
                if (guard)
                    setRing(guard, guard->hasFocus());
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

FocusKeys* focusKeys()
{
    // lives as long as the program; every control shares it
    static auto* filter = new FocusKeys;
    return filter;
}

} // namespace

namespace PanelFocus {

QColor ringColor()
{
    return PanelStyle::alpha(PanelStyle::white(), 0.9);
}

void install(QWidget* control)
{
    control->setFocusPolicy(Qt::TabFocus);
    control->installEventFilter(focusKeys());
}

bool ringShown(const QWidget* control)
{
    return control->hasFocus() && control->property(ringProperty).toBool();
}

void paintRing(QPainter& painter, const QWidget* control, const QRectF& rect, qreal radius)
{
    if (!ringShown(control))
        return;
    painter.save();
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ringColor(), ringWidth));
    const qreal inset = ringWidth / 2;
    const QRectF ring = rect.adjusted(inset, inset, -inset, -inset);
    const qreal r = std::max<qreal>(0, (radius < 0 ? rect.height() / 2 : radius) - inset);
    painter.drawRoundedRect(ring, r, r);
    painter.restore();
}

QList<QWidget*> controls(QWidget* root)
{
    struct Placed
    {
        QWidget* widget;
        QRect rect;
    };
    QList<Placed> placed;
    const QList<QWidget*> all = root->findChildren<QWidget*>();
    for (QWidget* widget : all) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled() || !widget->isVisibleTo(root)
            || widget->window() != root->window())
            continue;
        placed.append({ widget, QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()) });
    }
    // reading order: lines of controls from the top (a control that starts below every control
    // of the line so far starts a new line), each line from the left
    std::stable_sort(
        placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.rect.top() < b.rect.top(); });
    QList<QWidget*> ordered;
    qsizetype lineStart = 0;
    int lineBottom = 0;
    const auto closeLine = [&](qsizetype end) {
        std::stable_sort(placed.begin() + lineStart, placed.begin() + end,
            [](const Placed& a, const Placed& b) { return a.rect.left() < b.rect.left(); });
        for (qsizetype i = lineStart; i < end; ++i)
            ordered.append(placed[i].widget);
    };
    for (qsizetype i = 0; i < placed.size(); ++i) {
        if (i > lineStart && placed[i].rect.top() > lineBottom) {
            closeLine(i);
            lineStart = i;
        }
        lineBottom = i == lineStart ? placed[i].rect.bottom() : std::max(lineBottom, placed[i].rect.bottom());
    }
    closeLine(placed.size());
    return ordered;
}

QWidget* moveFocus(QWidget* root, bool forward)
{
    const QList<QWidget*> list = controls(root);
    if (list.isEmpty())
        return nullptr;
    // from the window's own focus child, the control its keys go to: the application's focus
    // widget is none while the toolkit sees the window inactive, which happens for a moment
    // (a focus change on the display not yet settled) with the keyboard still in it
    const qsizetype at = list.indexOf(root->window()->focusWidget());
    qsizetype next;
    if (at < 0)
        next = forward ? 0 : list.size() - 1;
    else
        next = (at + (forward ? 1 : list.size() - 1)) % list.size();
    QWidget* target = list[next];
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return target;
}

QWidget* focusFirst(QWidget* root)
{
    const QList<QWidget*> list = controls(root);
    if (list.isEmpty())
        return nullptr;
    list.first()->setFocus(Qt::TabFocusReason);
    return list.first();
}

} // namespace PanelFocus
