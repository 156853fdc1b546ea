/*
 * Builds the panel as a column of cards and keeps its widgets in step with a TelemetryStore. The
 * build methods run once from the constructor, create the widgets and remember in members those
 * that change later. From then on the store's changed signal runs reload(), which copies the
 * snapshot and settings into the widgets. Clicks go the other way, to the store or to one of the
 * callbacks given to the constructor. While the panel is hidden inside a host, reload() only marks
 * it stale, and showEvent() catches up.
 */
#include "WidgetContentView.h"

#include <QCoreApplication>

#include "CardFrame.h"
#include "LogoView.h"
#include "MetricBar.h"
#include "PanelAccessibility.h"
#include "PanelButton.h"
#include "PanelStyle.h"
#include "SparklineView.h"
#include "SymbolButton.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "ThemeButton.h"
#include "ToggleSwitch.h"
#include "TopProcessSection.h"

#include "agent/icon/IconThemeRenderer.h"
#include "agent/telemetry/TelemetryStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

using namespace PanelStyle;

// a symbol beside a title, both in the same font and colour
QWidget* symbolTitle(
    const QString& symbol, const QString& title, qreal size, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new SymbolView(symbol, size, color, box));
    layout->addWidget(new TextLabel(title, PanelStyle::font(size, weight), color, box));
    // Fixed at its own hint, so spare width in the row goes to the stretch that follows it.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

QHBoxLayout* row(int spacing)
{
    // Made without a parent: ownership passes when the caller hands it to addLayout(), and the
    // widgets put in it are already children of the card.
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// an icon button's tooltip is also what a reader names it by
void setToolTipIfChanged(QWidget* widget, const QString& tip)
{
    // reload() calls this each time it fills the panel; writing only what differs avoids needless
    // change events for the widget and for screen readers.
    if (widget->toolTip() != tip)
        widget->setToolTip(tip);
    if (widget->accessibleName() != tip)
        widget->setAccessibleName(tip);
}

} // namespace

// The store may be null and any callback may be empty: the panel is then still built, with its
// figures blank, and a click that needs the missing one has no effect.
WidgetContentView::WidgetContentView(TelemetryStore* store, std::function<void()> onOpenMainApp,
    std::function<void()> onTogglePin, std::function<void()> onClosePopover, std::function<void()> onOpenTrash,
    std::function<void()> onQuit, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_onOpenMainApp(std::move(onOpenMainApp))
    , m_onTogglePin(std::move(onTogglePin))
    , m_onClosePopover(std::move(onClosePopover))
    , m_onOpenTrash(std::move(onOpenTrash))
    , m_onQuit(std::move(onQuit))
{
    setObjectName(QStringLiteral("widgetContentView"));
    PanelAccessibility::install();
    applyDarkPalette(this);
    setFixedWidth(panelWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(9);
    // The order of these calls is the order on screen. The builders also set the member pointers
    // that reload() uses without a null test, so each must have run before the reload() at the
    // end.
    column->addWidget(buildHeader());
    column->addWidget(buildThemePicker());
    column->addWidget(buildBanner());
    column->addWidget(buildProcessor());
    column->addWidget(buildMemoryAndDisk());
    column->addWidget(buildMemoryActions());
    column->addWidget(buildBatteryStrip());
    m_processes = new TopProcessSection(this);
    m_processes->setObjectName(QStringLiteral("topProcesses"));
    column->addWidget(m_processes);
    column->addWidget(buildFooter());

    // The choice is passed on and not applied here: the list shown follows the store's procMode()
    // at the next reload().
    connect(m_processes, &TopProcessSection::procModeClicked, this, [this](qint64 mode) {
        if (m_store)
            m_store->setProcMode(mode);
    });
    connect(m_processes, &TopProcessSection::closeRequested, this, [this](const ProcRow& row) {
        if (m_store)
            m_store->closeProcess(row);
    });

    if (m_store)
        connect(m_store, &TelemetryStore::changed, this, &WidgetContentView::reload);
    // With a parent the widget is not visible yet, so this only sets m_stale and the fill waits
    // for showEvent(). Without one isWindow() is true and the texts are filled now, while it is
    // still hidden.
    reload();
}

WidgetContentView::~WidgetContentView() = default;

QSize WidgetContentView::sizeHint() const
{
    const QLayout* column = layout();
    // A word-wrapped label such as the banner's makes height depend on width, so the column is
    // asked for its height at panelWidth. The plain hint serves only when no item in the column
    // depends on width.
    const int height
        = column->hasHeightForWidth() ? column->totalHeightForWidth(panelWidth) : column->totalSizeHint().height();
    return { panelWidth, height };
}

void WidgetContentView::call(const std::function<void()>& callback)
{
    // Calling an empty std::function throws std::bad_function_call.
    if (callback)
        callback();
}

QWidget* WidgetContentView::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_logo = new LogoView(header);
    m_logo->setObjectName(QStringLiteral("headerLogo"));
    layout->addWidget(m_logo);

    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(1);
    auto* title = new TextLabel(QStringLiteral("Zel Vora"), PanelStyle::font(13.5, QFont::Bold), primary(), header);
    title->setObjectName(QStringLiteral("headerTitle"));
    m_subtitle = new TextLabel(QString(), PanelStyle::font(10.5), secondary(), header);
    m_subtitle->setObjectName(QStringLiteral("headerSubtitle"));
    // Uptime and address share one line of changing length; eliding lets it shrink below its text
    // instead of pushing the buttons out.
    m_subtitle->setElide(true);
    PanelAccessibility::markFigure(m_subtitle, QStringLiteral("Tiempo activo e IP"));
    titles->addWidget(title, 0, Qt::AlignLeft);
    titles->addWidget(m_subtitle);
    // Only the titles stretch, so they take the spare width and the buttons stay at the right
    // edge.
    layout->addLayout(titles, 1);

    // The symbol is a starting value; reload() sets symbol, colour and tooltip from the store's
    // coloredIcon().
    m_colorButton = new SymbolButton(QStringLiteral("paintpalette.fill"), 11.5, 6, 7, header);
    m_colorButton->setObjectName(QStringLiteral("colorButton"));
    m_colorButton->setBackground(alpha(white(), 0.06));
    m_pinButton = new SymbolButton(QStringLiteral("pin"), 11.5, 6, 7, header);
    m_pinButton->setObjectName(QStringLiteral("pinButton"));
    auto* close = new SymbolButton(QStringLiteral("xmark"), 11, 6, 7, header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setForeground(secondary());
    close->setBackground(alpha(white(), 0.06));
    setToolTipIfChanged(close, QStringLiteral("Ocultar ventana"));
    layout->addWidget(m_colorButton);
    layout->addWidget(m_pinButton);
    layout->addWidget(close);

    connect(m_colorButton, &QAbstractButton::clicked, this, [this] {
        if (m_store)
            m_store->setColoredIcon(!m_store->coloredIcon());
    });
    connect(m_pinButton, &QAbstractButton::clicked, this, [this] { call(m_onTogglePin); });
    connect(close, &QAbstractButton::clicked, this, [this] { call(m_onClosePopover); });
    return header;
}

CardFrame* WidgetContentView::buildThemePicker()
{
    auto* card = new CardFrame(CardStyle::section(), QBoxLayout::TopToBottom, 5, this);
    card->setObjectName(QStringLiteral("themePicker"));
    PanelAccessibility::markGroup(card, QStringLiteral("Diseño animado"));

    auto* top = row(6);
    m_themeLabel = new TextLabel(QString(), PanelStyle::font(10.5, QFont::DemiBold), secondary(), card);
    m_themeLabel->setObjectName(QStringLiteral("themeLabel"));
    PanelAccessibility::markFigure(m_themeLabel, QStringLiteral("Diseño elegido"));
    auto* hint = new TextLabel(QStringLiteral("Velocidad = CPU"), PanelStyle::font(9.5), alpha(secondary(), 0.8), card);
    hint->setObjectName(QStringLiteral("themeHint"));
    top->addWidget(m_themeLabel);
    top->addStretch(1);
    top->addWidget(hint);
    card->contentLayout()->addLayout(top);

    auto* buttons = row(5);
    // Each click handler captures its theme by value, and the pair kept in m_themeButtons lets
    // reload() find the button again for the preview and the highlight.
    for (WidgetTheme theme : WidgetThemes::allCases) {
        auto* button = new ThemeButton(card);
        button->setObjectName(QStringLiteral("themeButton_") + WidgetThemes::rawValue(theme));
        button->setToolTip(WidgetThemes::label(theme));
        button->setAccessibleName(WidgetThemes::label(theme));
        connect(button, &QAbstractButton::clicked, this, [this, theme] {
            if (m_store)
                m_store->setSelectedTheme(theme);
        });
        // Equal stretch factors on expanding buttons divide the row evenly.
        buttons->addWidget(button, 1);
        m_themeButtons.append({ theme, button });
    }
    card->contentLayout()->addLayout(buttons);
    return card;
}

CardFrame* WidgetContentView::buildBanner()
{
    const CardStyle style { QMargins(10, 6, 10, 6), alpha(green(), 0.14), alpha(green(), 0.35), 1, 8 };
    m_banner = new CardFrame(style, QBoxLayout::TopToBottom, 0, this);
    m_banner->setObjectName(QStringLiteral("statusBanner"));
    PanelAccessibility::markBanner(m_banner);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("bannerText"));
    // outcome texts name processes; they are shown as written, never as markup
    m_bannerText->setTextFormat(Qt::PlainText);
    m_bannerText->setWordWrap(true);
    m_bannerText->setFont(PanelStyle::font(11, QFont::DemiBold));
    // QLabel draws its text with the WindowText role; a changed copy is set back because palette()
    // returns a const reference.
    QPalette palette = m_bannerText->palette();
    palette.setColor(QPalette::WindowText, green());
    m_bannerText->setPalette(palette);
    m_bannerText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_banner->contentLayout()->addWidget(m_bannerText);
    // Hidden explicitly, so the first reload() with a banner finds it not shown and announces it.
    m_banner->hide();
    return m_banner;
}

CardFrame* WidgetContentView::buildProcessor()
{
    auto* card = new CardFrame(CardStyle::section(), QBoxLayout::TopToBottom, 4, this);
    card->setObjectName(QStringLiteral("processor"));
    PanelAccessibility::markGroup(card, QStringLiteral("Procesador"));

    auto* top = row(6);
    top->addWidget(symbolTitle(QStringLiteral("cpu"), QStringLiteral("CPU"), 10.5, QFont::DemiBold, secondary(), card));
    top->addStretch(1);
    m_cpuValue = new TextLabel(QString(), PanelStyle::font(13, QFont::Bold, true), yellow(), card);
    m_cpuValue->setObjectName(QStringLiteral("cpuValue"));
    PanelAccessibility::markFigure(m_cpuValue, QStringLiteral("Uso de CPU"));
    top->addWidget(m_cpuValue);
    card->contentLayout()->addLayout(top);

    m_sparkline = new SparklineView({}, yellow(), card);
    m_sparkline->setObjectName(QStringLiteral("cpuSparkline"));
    m_sparkline->setAccessibleName(QStringLiteral("Historial de uso de CPU"));
    m_sparkline->setFixedHeight(28);
    card->contentLayout()->addWidget(m_sparkline);

    m_loadAvg = new TextLabel(QString(), PanelStyle::font(10, QFont::Normal, true), secondary(), card);
    m_loadAvg->setObjectName(QStringLiteral("loadAvg"));
    PanelAccessibility::markFigure(m_loadAvg, QStringLiteral("Carga media"));
    // Left alignment keeps the label at the width of its text instead of spanning the card.
    card->contentLayout()->addWidget(m_loadAvg, 0, Qt::AlignLeft);
    return card;
}

QWidget* WidgetContentView::buildMemoryAndDisk()
{
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("memoryAndDisk"));
    auto* layout = new QHBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // memory
    auto* memory = new CardFrame(CardStyle::section(), QBoxLayout::TopToBottom, 5, section);
    memory->setObjectName(QStringLiteral("memoryCard"));
    PanelAccessibility::markGroup(memory, QStringLiteral("Memoria"));
    // Ignored takes the width hints of both cards out of the layout, so the equal stretch below
    // decides: 292 pixels less the spacing of 10 leave 141 for each, whichever has the longer
    // text.
    memory->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* ramRow = row(4);
    ramRow->addWidget(
        symbolTitle(QStringLiteral("memorychip"), QStringLiteral("RAM"), 10.5, QFont::DemiBold, secondary(), memory));
    ramRow->addStretch(1);
    m_ramValue = new TextLabel(QString(), PanelStyle::font(11, QFont::Bold, true), primary(), memory);
    m_ramValue->setObjectName(QStringLiteral("ramValue"));
    PanelAccessibility::markFigure(m_ramValue, QStringLiteral("RAM usada de total"));
    ramRow->addWidget(m_ramValue);
    memory->contentLayout()->addLayout(ramRow);
    // Zero and blue hold only until reload() first fills the panel; it sets progress and colour
    // from the same ratio.
    m_ramBar = new MetricBar(0, blue(), memory);
    m_ramBar->setObjectName(QStringLiteral("ramBar"));
    m_ramBar->setAccessibleName(QStringLiteral("RAM en uso"));
    memory->contentLayout()->addWidget(m_ramBar);
    auto* swapRow = row(4);
    swapRow->addWidget(new TextLabel(QStringLiteral("Swap"), PanelStyle::font(10), secondary(), memory));
    swapRow->addStretch(1);
    m_swapValue = new TextLabel(QString(), PanelStyle::font(10.5, QFont::DemiBold, true), cyan(), memory);
    m_swapValue->setObjectName(QStringLiteral("swapValue"));
    PanelAccessibility::markFigure(m_swapValue, QStringLiteral("Swap usada"));
    swapRow->addWidget(m_swapValue);
    memory->contentLayout()->addLayout(swapRow);

    // disk
    auto* disk = new CardFrame(CardStyle::section(), QBoxLayout::TopToBottom, 5, section);
    disk->setObjectName(QStringLiteral("diskCard"));
    PanelAccessibility::markGroup(disk, QStringLiteral("Disco"));
    disk->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* diskRow = row(4);
    diskRow->addWidget(symbolTitle(
        QStringLiteral("internaldrive"), QStringLiteral("Disco"), 10.5, QFont::DemiBold, secondary(), disk));
    diskRow->addStretch(1);
    m_diskValue = new TextLabel(QString(), PanelStyle::font(11, QFont::Bold, true), green(), disk);
    m_diskValue->setObjectName(QStringLiteral("diskValue"));
    PanelAccessibility::markFigure(m_diskValue, QStringLiteral("Disco libre"));
    diskRow->addWidget(m_diskValue);
    disk->contentLayout()->addLayout(diskRow);
    // The bar shows the used share while the figure above shows free space, so one shrinks as the
    // other grows; both take their colour from diskColor().
    m_diskBar = new MetricBar(0, green(), disk);
    m_diskBar->setObjectName(QStringLiteral("diskBar"));
    m_diskBar->setAccessibleName(QStringLiteral("Disco en uso"));
    disk->contentLayout()->addWidget(m_diskBar);
    auto* trashRow = row(4);
    trashRow->addWidget(new TextLabel(QStringLiteral("Papelera"), PanelStyle::font(10), secondary(), disk));
    trashRow->addStretch(1);
    m_trashText = new TextLabel(QString(), PanelStyle::font(10, QFont::Medium), primary(), disk);
    m_trashText->setObjectName(QStringLiteral("trashText"));
    PanelAccessibility::markFigure(m_trashText, QStringLiteral("Papelera"));
    // Cut with an ellipsis when long, since the card's width does not grow with its text.
    m_trashText->setElide(true);
    m_trashText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trashRow->addWidget(m_trashText);
    disk->contentLayout()->addLayout(trashRow);

    layout->addWidget(memory, 1);
    layout->addWidget(disk, 1);
    return section;
}

CardFrame* WidgetContentView::buildMemoryActions()
{
    auto* card = new CardFrame(CardStyle::strip(), QBoxLayout::LeftToRight, 8, this);
    card->setObjectName(QStringLiteral("memoryActions"));
    PanelAccessibility::markGroup(card, QStringLiteral("Acciones de memoria"));

    PanelButtonStyle style;
    style.symbol = QStringLiteral("bolt.fill");
    style.symbolSize = 11;
    style.font = PanelStyle::font(11, QFont::DemiBold);
    style.gap = 5;
    style.padding = QMargins(10, 5, 10, 5);
    style.foreground = orange();
    style.background = alpha(orange(), 0.22);
    style.border = alpha(orange(), 0.4);
    style.borderWidth = 1;
    style.radius = 7;
    auto* freeRam = new PanelButton(QStringLiteral("Liberar RAM"), style, card);
    freeRam->setObjectName(QStringLiteral("freeRamButton"));
    connect(freeRam, &QAbstractButton::clicked, this, [this] {
        if (m_store)
            m_store->optimizeMemoryNow(false);
    });

    m_autoRam = new ToggleSwitch(QStringLiteral("Auto RAM"), card);
    m_autoRam->setObjectName(QStringLiteral("autoRamSwitch"));
    m_autoRam->setFont(PanelStyle::font(11, QFont::Medium));
    // the click carries the new state to the store; reload() mirrors the store back
    connect(m_autoRam, &QAbstractButton::clicked, this, [this](bool checked) {
        // A checkable button toggles before it emits clicked, so checked is already the new state.
        // With no store to keep it the switch is turned back; setChecked() emits toggled but not
        // clicked, so this handler does not run again.
        if (m_store)
            m_store->setAutoCleanRAM(checked);
        else
            m_autoRam->setChecked(!checked);
    });

    card->contentLayout()->addWidget(freeRam);
    card->contentLayout()->addStretch(1);
    card->contentLayout()->addWidget(m_autoRam);
    return card;
}

CardFrame* WidgetContentView::buildBatteryStrip()
{
    auto* card = new CardFrame(CardStyle::strip(), QBoxLayout::LeftToRight, 8, this);
    card->setObjectName(QStringLiteral("batteryStrip"));
    PanelAccessibility::markGroup(card, QStringLiteral("Batería y papelera"));

    m_batterySymbol = new SymbolView(QStringLiteral("battery.75"), bodySize, green(), card);
    m_batterySymbol->setObjectName(QStringLiteral("batterySymbol"));
    m_batteryText = new TextLabel(QString(), PanelStyle::font(11.5, QFont::DemiBold, true), primary(), card);
    m_batteryText->setObjectName(QStringLiteral("batteryText"));
    PanelAccessibility::markFigure(m_batteryText, QStringLiteral("Carga de la batería"));
    m_batteryState = new TextLabel(QString(), PanelStyle::font(11), secondary(), card);
    m_batteryState->setObjectName(QStringLiteral("batteryState"));
    PanelAccessibility::markFigure(m_batteryState, QStringLiteral("Estado de la batería"));
    // The state is the part that gives way when the strip is too narrow; the charge stays whole.
    m_batteryState->setElide(true);

    PanelButtonStyle style;
    style.font = PanelStyle::font(10.5, QFont::DemiBold);
    style.padding = QMargins(8, 3, 8, 3);
    style.foreground = primary();
    style.background = alpha(white(), 0.08);
    style.radius = -1;
    auto* trash = new PanelButton(QStringLiteral("Papelera"), style, card);
    trash->setObjectName(QStringLiteral("trashButton"));
    connect(trash, &QAbstractButton::clicked, this, [this] { call(m_onOpenTrash); });

    card->contentLayout()->addWidget(m_batterySymbol);
    card->contentLayout()->addWidget(m_batteryText);
    card->contentLayout()->addWidget(m_batteryState);
    card->contentLayout()->addStretch(1);
    card->contentLayout()->addWidget(trash);
    return card;
}

QWidget* WidgetContentView::buildFooter()
{
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    PanelButtonStyle style;
    style.symbol = QStringLiteral("macwindow");
    style.symbolSize = 12;
    style.font = PanelStyle::font(12, QFont::DemiBold);
    style.gap = 6;
    // No side padding is set, since the button's width comes from the stretch given to it in the
    // row.
    style.padding = QMargins(0, 7, 0, 7);
    style.foreground = white();
    style.background = blue();
    style.backgroundEnd = alpha(cyan(), 0.85);
    style.radius = 9;
    style.expanding = true;
    auto* open = new PanelButton(QStringLiteral("Abrir Zel Vora"), style, footer);
    open->setObjectName(QStringLiteral("openMainAppButton"));
    connect(open, &QAbstractButton::clicked, this, [this] { call(m_onOpenMainApp); });

    auto* power = new SymbolButton(QStringLiteral("power"), 12, 7, 9, footer);
    power->setObjectName(QStringLiteral("quitButton"));
    power->setForeground(secondary());
    power->setBackground(alpha(white(), 0.06));
    setToolTipIfChanged(power, QStringLiteral("Cerrar widget"));
    // the tooltip names the widget; a reader also hears that the agent ends
    power->setAccessibleDescription(QStringLiteral("Termina Zel Vora Menu"));
    connect(power, &QAbstractButton::clicked, this, [this] { call(m_onQuit); });

    layout->addWidget(open, 1);
    layout->addWidget(power);
    return footer;
}

// A total of zero or less gives 0, and so an empty bar, instead of a division by zero; 12 of 16 GB
// gives 0.75.
double WidgetContentView::ramRatio(const SystemSnapshot& snap)
{
    return snap.ramTotalGB > 0 ? snap.ramUsedGB / snap.ramTotalGB : 0;
}

// Takes the result of ramRatio(): 14 of 16 GB is 0.875 and turns orange, 12 of 16 is 0.75 and
// stays blue.
QColor WidgetContentView::ramColor(double ratio)
{
    return ratio > 0.85 ? orange() : blue();
}

// Judges free gigabytes, not the used share, so a disk of 2000 GB that is 95 % full is still
// green. The tests run from the tightest limit up: 19.9 is red, 20 orange and 50 green.
QColor WidgetContentView::diskColor(const SystemSnapshot& snap)
{
    if (snap.diskFreeGB < 20)
        return red();
    if (snap.diskFreeGB < 50)
        return orange();
    return green();
}

// Here more is worse, so the higher limit is tested first, and both limits belong to the stronger
// colour: 4.9 is cyan, 5 orange, 10 red. With the tests swapped, red would never be reached.
QColor WidgetContentView::swapColor(const SystemSnapshot& snap)
{
    if (snap.swapUsedGB >= 10)
        return red();
    if (snap.swapUsedGB >= 5)
        return orange();
    return cyan();
}

// The state text doubles as a key: only the exact word Cargando gives the bolt, so a change of
// that wording in the snapshot must be made here too. Any other state gets the same drawing
// whatever the charge.
QString WidgetContentView::batterySymbol(const SystemSnapshot& snap)
{
    return snap.batteryState == QStringLiteral("Cargando") ? QStringLiteral("battery.100.bolt")
                                                           : QStringLiteral("battery.75");
}

// Red up to 19, green from 20, also while charging.
QColor WidgetContentView::batteryColor(const SystemSnapshot& snap)
{
    return snap.batteryPct > 19 ? green() : red();
}

void WidgetContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt marks the widget visible before it delivers the show event, so reload() gets past its own
    // visibility test here. However many changes were skipped while hidden, one fill catches up.
    if (m_stale) {
        reload();
        // the new texts resize their labels: lay them out now, before the first paint shows them
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// Takes no hint of what changed, so the whole panel is written again, and parts that are costly or
// announced first compare with what is already shown.
void WidgetContentView::reload()
{
    if (!m_store)
        return;
    // hosts hide the panel most of the day: no texts, rows or layout for nobody to see
    if (!isWindow() && !isVisible()) {
        // Remembered for showEvent(). A top-level panel does not come here: it is filled even
        // while hidden, so its labels already hold current texts when it is shown.
        m_stale = true;
        return;
    }
    m_stale = false;
    const TelemetryStore& store = *m_store;
    const SystemSnapshot& snap = store.snap();
    const bool colored = store.coloredIcon();
    const bool pinned = store.isPinned();
    const WidgetTheme theme = store.selectedTheme();

    // header
    m_subtitle->setText(QStringLiteral("Activo: ") + snap.uptime + QStringLiteral(" · IP ") + snap.localIP);
    m_colorButton->setSymbol(colored ? QStringLiteral("paintpalette.fill") : QStringLiteral("circle.lefthalf.filled"));
    m_colorButton->setForeground(colored ? yellow() : secondary());
    // The symbol shows the style in use; the tooltip names what a click will change it to.
    setToolTipIfChanged(
        m_colorButton, colored ? QStringLiteral("Cambiar a estilo monocromo") : QStringLiteral("Cambiar a color"));
    m_pinButton->setSymbol(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
    m_pinButton->setForeground(pinned ? cyan() : secondary());
    m_pinButton->setBackground(alpha(white(), pinned ? 0.14 : 0.06));
    setToolTipIfChanged(
        m_pinButton, pinned ? QStringLiteral("Desfijar widget") : QStringLiteral("Fijar en escritorio"));

    // previews follow theme and style
    const std::pair<WidgetTheme, bool> previewKey { theme, colored };
    // setPreview() throws away the buttons' cached pixmaps, so the icons are renewed only when
    // theme or style differs from the last fill; a reload with only new figures skips this.
    if (m_previewKey != previewKey) {
        m_previewKey = previewKey;
        m_logo->setPreview(IconThemeRenderer::previewIcon(theme, colored));
        for (const auto& [buttonTheme, button] : m_themeButtons)
            button->setPreview(IconThemeRenderer::previewIcon(buttonTheme, colored));
    }
    for (const auto& [buttonTheme, button] : m_themeButtons)
        button->setSelected(buttonTheme == theme);
    m_themeLabel->setText(QStringLiteral("Diseño animado: ") + WidgetThemes::label(theme));

    // banner
    const std::optional<QString>& banner = store.statusBanner();
    // Asks whether the banner would show if the panel did. isVisible() would be false for the
    // children of a hidden window, and a banner already announced would look new.
    const bool bannerWasShown = m_banner->isVisibleTo(this);
    bool bannerIsNew = false;
    if (banner) {
        // The old text stays in the label after a banner goes, so a text comparison alone would
        // miss the same message coming back. New here means that it was not shown or reads
        // differently; an unchanged banner stays silent.
        bannerIsNew = !bannerWasShown;
        if (m_bannerText->text() != *banner) {
            m_bannerText->setText(*banner);
            bannerIsNew = true;
        }
    }
    // Visibility is settled before the announcement, so readers are pointed at a banner that is
    // already shown.
    m_banner->setVisible(banner.has_value());
    // the one thing readers are told of without going to it: a banner that appears or changes
    if (bannerIsNew)
        PanelAccessibility::announceBanner(m_banner);

    // processor
    m_cpuValue->setText(QString::asprintf("%.1f%%", snap.cpuPercent));
    if (m_sparkline->values() != store.cpuHistory())
        m_sparkline->setValues(store.cpuHistory());
    m_loadAvg->setText(QStringLiteral("Load avg: ") + snap.loadAvg);

    // memory and disk
    const double ratio = ramRatio(snap);
    // Used memory keeps one decimal and the total none: 12.34 of 16 reads 12.3/16G.
    m_ramValue->setText(QString::asprintf("%.1f/%.0fG", snap.ramUsedGB, snap.ramTotalGB));
    m_ramBar->setProgress(ratio);
    m_ramBar->setColor(ramColor(ratio));
    m_swapValue->setText(QString::asprintf("%.1f GB", snap.swapUsedGB));
    m_swapValue->setColor(swapColor(snap));
    // Worked out once, so figure and bar cannot disagree.
    const QColor disk = diskColor(snap);
    m_diskValue->setText(QString::asprintf("%.1fG", snap.diskFreeGB));
    m_diskValue->setColor(disk);
    // The snapshot holds a percentage and the bar takes a fraction, the same scale as ramRatio():
    // 73 becomes 0.73.
    m_diskBar->setProgress(snap.diskUsedPct / 100);
    m_diskBar->setColor(disk);
    m_trashText->setText(snap.trashText);

    // actions
    if (m_autoRam->isChecked() != store.autoCleanRAM())
        m_autoRam->setChecked(store.autoCleanRAM());

    // battery
    m_batterySymbol->setSymbol(batterySymbol(snap));
    m_batterySymbol->setColor(batteryColor(snap));
    // The cast matches the argument to the %lld format whatever integer type batteryPct has. The
    // percent sign is added outside the format, where it needs no doubling.
    m_batteryText->setText(QStringLiteral("Batería: ")
        + QString::asprintf("%lld", static_cast<long long>(snap.batteryPct)) + QLatin1Char('%'));
    m_batteryState->setText(QStringLiteral("· ") + snap.batteryState);

    // processes
    m_processes->showRows(store.procMode(), snap.topCPU, snap.topRAM);
}
