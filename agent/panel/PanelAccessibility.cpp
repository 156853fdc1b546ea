/*
 * Describes the panel's widgets to screen readers. Once installed, a factory picks an accessible
 * interface from a widget's class name and, for plain cards, from a mark stored on the widget as a
 * property. The interfaces compute texts, states and children from the live widgets when queried,
 * so nothing has to be pushed to them. The process card keeps an extra list node without a widget,
 * and the rows name that node as their parent. Qt caches a widget's interface, so the factory and
 * a card's mark must be in place before the first query.
 */
#include "PanelAccessibility.h"

#include "MetricBar.h"
#include "SegmentedControl.h"
#include "SparklineView.h"
#include "SymbolButton.h"
#include "TextLabel.h"
#include "ThemeButton.h"
#include "TopProcessSection.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const char* const kindProperty = "zvAccessibleKind";
const QString figureKind = QStringLiteral("figure");
const QString groupKind = QStringLiteral("group");
const QString bannerKind = QStringLiteral("banner");

// Returns a reference so that the setter can assign to the same function object that
// announceBanner calls. It starts empty, which means nobody is listening.
std::function<void(const QWidget*)>& announcementObserver()
{
    static std::function<void(const QWidget*)> observer;
    return observer;
}

// An object that was never marked yields an invalid QVariant and so an empty string, which matches
// none of the kinds.
QString kindOf(const QObject* object)
{
    return object->property(kindProperty).toString();
}

// Takes 0 to 100, not a ratio, and rounds to a whole number: 42.4 gives "42 %".
QString percentText(double percent)
{
    return QString::asprintf("%.0f %%", percent);
}

// A read-only text: a reader reads the value through the text interface (asked for each time,
// so it is never stale) and the name says what it is.
class ReadOnlyText : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    ReadOnlyText(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    virtual QString value() const = 0;

    // The two bases lie at different addresses inside the object, so the pointer must be converted
    // to the requested base before it becomes a void pointer; returning plain this would hand Qt
    // the wrong subobject.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return value();
        // A widget without an accessible name is named by its own value, so an unmarked caption
        // still reads as its text.
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? value() : name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

    // the text interface over value()
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    // There is no caret and no selection: the queries answer with zeros and the setters ignore
    // their arguments.
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    // Out-of-range offsets are clamped and a negative end means the end of the text. With "42 %",
    // (1, -1) gives "2 %".
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = value();
        const int start = std::clamp(startOffset, 0, int(all.size()));
        // The lower bound is start, so a reversed range such as (3, 1) becomes empty. Without it
        // the length could reach -1, which mid takes as "everything that is left".
        const int end = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(value().size()); }
    // Character positions are not tracked: each character reports the whole widget's rectangle,
    // and a point maps to no offset.
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    // The whole text counts as a single run without attributes.
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
};

// TextLabel: a caption is named by its text; a figure by what it shows, its text the value.
class LabelInterface : public ReadOnlyText
{
public:
    explicit LabelInterface(TextLabel* label)
        : ReadOnlyText(label, QAccessible::StaticText)
    {
    }
    QString value() const override { return static_cast<TextLabel*>(widget())->text(); }
};

// MetricBar: a progress bar from 0 to 100 % in use.
class BarInterface : public ReadOnlyText, public QAccessibleValueInterface
{
public:
    explicit BarInterface(MetricBar* bar)
        : ReadOnlyText(bar, QAccessible::ProgressBar)
    {
    }
    // Adds the value interface and passes other requests down the chain, so the bar can still be
    // read as text too.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return ReadOnlyText::interface_cast(type);
    }
    // Clamped before scaling, so it stays within the 0 to 100 reported as minimum and maximum:
    // progress 0.424 gives 42.4, and 1.3 gives 100. currentValue hands out this unrounded number,
    // while value() shows "42 %".
    double percent() const { return MetricBar::clampedProgress(static_cast<MetricBar*>(widget())->progress()) * 100; }
    QString value() const override { return percentText(percent()); }
    QVariant currentValue() const override { return percent(); }
    void setCurrentValue(const QVariant&) override { }
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
};

// SparklineView: a chart whose value says where the history stands.
class ChartInterface : public ReadOnlyText
{
public:
    explicit ChartInterface(SparklineView* chart)
        : ReadOnlyText(chart, QAccessible::Chart)
    {
    }
    QString value() const override
    {
        return PanelAccessibility::historySummary(static_cast<SparklineView*>(widget())->values());
    }
};

// the banner: a notification read by its text; its label is not read a second time
class BannerInterface : public QAccessibleWidget
{
public:
    explicit BannerInterface(QWidget* banner)
        : QAccessibleWidget(banner, QAccessible::Notification)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Value) {
            // The search is recursive and takes the first QLabel found, so a second label added to
            // the banner could change what is read.
            if (const auto* label = widget()->findChild<QLabel*>())
                return label->text();
            return {};
        }
        return QAccessibleWidget::text(t);
    }
    // Together with child and indexOfChild this hides the banner's contents, since its label's
    // text already serves as the name.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// A theme button or a segment: one choice of a row, of which one is selected. (Made exclusive
// buttons, the toolkit would take the other choices out of the Tab order.)
class ChoiceInterface : public QAccessibleWidget
{
public:
    // The caller supplies the test for being selected because the two kinds of button keep it
    // differently: theme buttons in isSelected, segments in the button's checked state.
    ChoiceInterface(QAbstractButton* button, std::function<bool(const QAbstractButton*)> selected)
        : QAccessibleWidget(button, QAccessible::RadioButton)
        , m_selected(std::move(selected))
    {
    }
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = m_selected(button());
        return s;
    }
    QStringList actionNames() const override
    {
        // Press comes first, ahead of the actions the base class offers; doAction must handle
        // whatever is added here.
        return QStringList { pressAction() } + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    std::function<bool(const QAbstractButton*)> m_selected;
};

class SectionInterface;

// The shown process rows as one list; it has no widget of its own (the rows sit in the section's
// card beside its header), so the section keeps it.
class ProcessListInterface : public QAccessibleInterface
{
public:
    explicit ProcessListInterface(TopProcessSection* section)
        : m_section(section)
    {
    }

    // The list can outlive its section. The QPointer then turns null, the list reports itself
    // invalid, and the other queries fall back to empty answers.
    bool isValid() const override { return !m_section.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_section ? m_section->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_section.data()); }
    // The index counts shown rows only. With rows A, B, C and B hidden, child(1) is C and
    // childCount is 2.
    QAccessibleInterface* child(int index) const override
    {
        const QList<ProcessRowView*> rows = shownRows();
        if (index < 0 || index >= rows.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(rows[index]);
    }
    int childCount() const override { return int(shownRows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        // A child without an object, or one that is not a row, casts to null. Since shownRows
        // leaves out null entries, the result is then -1.
        return int(shownRows().indexOf(qobject_cast<ProcessRowView*>(child->object())));
    }
    // x and y are screen coordinates, like the rectangles they are compared with.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (ProcessRowView* row : shownRows()) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(row);
            if (iface && iface->rect().contains(x, y))
                return iface;
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !m_section)
            return {};
        // Follows the CPU/RAM switch at the time of the query; an index other than 0 reads as
        // memory.
        return m_section->modeControl()->selectedIndex() == 0 ? QStringLiteral("Procesos con más CPU")
                                                              : QStringLiteral("Procesos con más memoria");
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        // Starts as a null rectangle, which a union ignores, so the result spans just the shown
        // rows in screen coordinates and stays null when there are none.
        QRect united;
        for (ProcessRowView* row : shownRows())
            united |= QRect(row->mapToGlobal(QPoint(0, 0)), row->size());
        return united;
    }
    QAccessible::Role role() const override { return QAccessible::List; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        if (!m_section || !m_section->isVisible())
            s.invisible = true;
        return s;
    }

    QList<ProcessRowView*> shownRows() const
    {
        QList<ProcessRowView*> rows;
        if (!m_section)
            return rows;
        // isHidden is true only for a row hidden itself, whereas isVisible would also be false for
        // rows in a closed panel. The list therefore keeps its children while the panel is closed,
        // and state() reports it invisible instead.
        for (ProcessRowView* row : m_section->rowViews()) {
            if (row && !row->isHidden())
                rows.append(row);
        }
        return rows;
    }

private:
    QPointer<TopProcessSection> m_section;
};

// The process card: its title, the CPU/RAM switch and the list of rows.
class SectionInterface : public QAccessibleWidget
{
public:
    explicit SectionInterface(TopProcessSection* section)
        : QAccessibleWidget(section, QAccessible::Grouping)
        , m_list(new ProcessListInterface(section))
    {
        // Registering passes ownership to Qt's cache. The id is kept because the destructor has to
        // look the list up again: it compares m_list as a pointer but never dereferences it.
        m_listId = QAccessible::registerAccessibleInterface(m_list);
    }
    ~SectionInterface() override
    {
        // the cache owns the list once it is registered; it may have let it go already
        if (QAccessible::accessibleInterface(m_listId) == m_list)
            QAccessible::deleteAccessibleInterface(m_listId);
    }

    TopProcessSection* section() const { return static_cast<TopProcessSection*>(widget()); }
    ProcessListInterface* list() const { return m_list; }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? QStringLiteral("Top Procesos") : name;
        }
        return QAccessibleWidget::text(t);
    }

    // The one source for childCount, child and indexOfChild, so they agree with each other. With
    // the title present the switch is child 1 and the list child 2; without it they move to 0 and
    // 1. The rows are left out because they are reached through the list.
    QList<QAccessibleInterface*> parts() const
    {
        QList<QAccessibleInterface*> list;
        if (auto* title
            = section()->findChild<TextLabel*>(QStringLiteral("topProcessesTitle"), Qt::FindDirectChildrenOnly))
            list.append(QAccessible::queryAccessibleInterface(title));
        list.append(QAccessible::queryAccessibleInterface(section()->modeControl()));
        list.append(m_list);
        return list;
    }
    int childCount() const override { return int(parts().size()); }
    // value() returns a null pointer for an index out of range, where indexing would be invalid.
    QAccessibleInterface* child(int index) const override { return parts().value(index); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return int(parts().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    ProcessListInterface* m_list;
    QAccessible::Id m_listId = 0;
};

// One process row: an item of the list read as one sentence, with its close button inside.
class RowInterface : public QAccessibleWidget
{
public:
    explicit RowInterface(ProcessRowView* row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    {
    }
    ProcessRowView* row() const { return static_cast<ProcessRowView*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            // Uses the labels' texts rather than the raw figures, so the sentence matches what is
            // on screen.
            return PanelAccessibility::processSentence(
                row()->row().name, row()->cpuLabel()->text(), row()->memoryLabel()->text());
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    // By widget the row's parent is the section, but the section does not count rows among its
    // children. Answering with the list keeps the way up consistent with the way down; a row
    // placed elsewhere gets the ordinary widget parent.
    QAccessibleInterface* parent() const override
    {
        auto* section = qobject_cast<TopProcessSection*>(row()->parentWidget());
        if (!section)
            return QAccessibleWidget::parent();
        auto* iface = dynamic_cast<SectionInterface*>(QAccessible::queryAccessibleInterface(section));
        return iface ? iface->list() : QAccessibleWidget::parent();
    }
    // Only the close button counts as a child; the labels are already covered by the sentence.
    int childCount() const override { return row()->closeButton() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        SymbolButton* close = row()->closeButton();
        return index == 0 && close ? QAccessible::queryAccessibleInterface(close) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        SymbolButton* close = row()->closeButton();
        return child && close && child->object() == close ? 0 : -1;
    }
};

// Qt asks first with the object's own class name and then with those of its base classes until an
// interface comes back. A subclass of TextLabel is thus served too, and the static casts rely on
// the name being one of the object's own classes. Null means "not handled here".
QAccessibleInterface* panelFactory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("TextLabel"))
        return new LabelInterface(static_cast<TextLabel*>(widget));
    if (className == QLatin1String("MetricBar"))
        return new BarInterface(static_cast<MetricBar*>(widget));
    if (className == QLatin1String("SparklineView"))
        return new ChartInterface(static_cast<SparklineView*>(widget));
    if (className == QLatin1String("TopProcessSection"))
        return new SectionInterface(static_cast<TopProcessSection*>(widget));
    if (className == QLatin1String("ProcessRowView"))
        return new RowInterface(static_cast<ProcessRowView*>(widget));
    if (className == QLatin1String("ThemeButton")) {
        return new ChoiceInterface(static_cast<ThemeButton*>(widget),
            [](const QAbstractButton* b) { return static_cast<const ThemeButton*>(b)->isSelected(); });
    }
    // The meta-object's class name includes any enclosing scope, so both the bare and the
    // qualified form are accepted.
    if (className == QLatin1String("Segment") || className.endsWith(QLatin1String("::Segment"))) {
        return new ChoiceInterface(
            static_cast<QAbstractButton*>(widget), [](const QAbstractButton* b) { return b->isChecked(); });
    }
    if (className == QLatin1String("SegmentedControl"))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String("CardFrame")) {
        // The mark is read only while the interface is being created. An unmarked card falls
        // through to null and gets the toolkit's default.
        const QString kind = kindOf(widget);
        if (kind == bannerKind)
            return new BannerInterface(widget);
        if (kind == groupKind)
            return new QAccessibleWidget(widget, QAccessible::Grouping);
    }
    return nullptr;
}

} // namespace

namespace PanelAccessibility {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&panelFactory);
}

// Afterwards the label's name says what the figure is, while its text is still reported as the
// value.
void markFigure(QWidget* label, const QString& name)
{
    label->setProperty(kindProperty, figureKind);
    label->setAccessibleName(name);
}

void markGroup(QWidget* card, const QString& name)
{
    card->setProperty(kindProperty, groupKind);
    card->setAccessibleName(name);
}

void markBanner(QWidget* banner)
{
    banner->setProperty(kindProperty, bannerKind);
}

// The label must already hold the new text, because a reader answers the event by asking for the
// name, which is taken from it.
void announceBanner(QWidget* banner)
{
    if (!banner->isVisible())
        return;
    // Called before the check for an active reader, so the observer hears of visible banners even
    // when no assistive technology is running.
    if (announcementObserver())
        announcementObserver()(banner);
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(banner, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void nameChanged(QWidget* widget)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

// Replaces the previous observer; an empty function removes it.
void setAnnouncementObserver(std::function<void(const QWidget* widget)> observer)
{
    announcementObserver() = std::move(observer);
}

QString processSentence(const QString& name, const QString& cpuText, const QString& memoryText)
{
    return name + QStringLiteral(": CPU ") + cpuText + QStringLiteral(", memoria ") + memoryText;
}

// Expects percentages with the newest last. For 10, NaN, 130, 42 the list becomes 10, 0, 100, 42
// and the text "Ahora 42 %, mínimo 0 %, máximo 100 % en las últimas 4 muestras".
QString historySummary(const QList<double>& values)
{
    QList<double> shown;
    // NaN needs its own test: it compares false with both limits, so clamp would let it through
    // and spoil the minimum and maximum.
    for (double v : values)
        shown.append(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 100.0));
    // Must come before the lines below, as an empty list has no last element and its minimum and
    // maximum iterators cannot be dereferenced.
    if (shown.isEmpty())
        return QStringLiteral("Sin datos todavía");
    const auto [low, high] = std::minmax_element(shown.cbegin(), shown.cend());
    return QStringLiteral("Ahora ") + percentText(shown.last()) + QStringLiteral(", mínimo ") + percentText(*low)
        + QStringLiteral(", máximo ") + percentText(*high) + QStringLiteral(" en las últimas ")
        + QString::number(shown.size()) + QStringLiteral(" muestras");
}

} // namespace PanelAccessibility
