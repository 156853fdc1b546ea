#pragma once

#include "agent/telemetry/SystemSnapshot.h"
#include "agent/telemetry/TelemetryStore.h"
#include "agent/telemetry/WidgetTheme.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class CardFrame;
class LogoView;
class MetricBar;
class PanelButton;
class SparklineView;
class SymbolButton;
class SymbolView;
class TextLabel;
class ThemeButton;
class ToggleSwitch;
class TopProcessSection;
class QLabel;

// The agent's panel: one column of cards with the store's live figures and the agent's actions.
// It holds no state of its own: every change of the store re-reads the store's published values,
// and every control writes the store, calls one of its operations or one of the callbacks.
// Fixed width, height from its content; it paints no background (its host does).
class WidgetContentView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int panelWidth = 356;

    WidgetContentView(TelemetryStore* store, std::function<void()> onOpenMainApp, std::function<void()> onTogglePin,
        std::function<void()> onClosePopover, std::function<void()> onOpenTrash, std::function<void()> onQuit,
        QWidget* parent = nullptr);
    ~WidgetContentView() override;

    TelemetryStore* store() const { return m_store; }

    // always the panel's width; the height of the content at that width
    QSize sizeHint() const override;

    // derived figures of a snapshot
    static double ramRatio(const SystemSnapshot& snap);
    static QColor ramColor(double ramRatio);
    static QColor diskColor(const SystemSnapshot& snap);
    static QColor swapColor(const SystemSnapshot& snap);
    static QString batterySymbol(const SystemSnapshot& snap);
    static QColor batteryColor(const SystemSnapshot& snap);

public slots:
    // re-reads every published property of the store; inside a hidden host it only notes that
    // it is behind, and catches up when the host shows it again
    void reload();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    CardFrame* buildThemePicker();
    CardFrame* buildBanner();
    CardFrame* buildProcessor();
    QWidget* buildMemoryAndDisk();
    CardFrame* buildMemoryActions();
    CardFrame* buildBatteryStrip();
    QWidget* buildFooter();
    static void call(const std::function<void()>& callback);

    QPointer<TelemetryStore> m_store;
    std::function<void()> m_onOpenMainApp;
    std::function<void()> m_onTogglePin;
    std::function<void()> m_onClosePopover;
    std::function<void()> m_onOpenTrash;
    std::function<void()> m_onQuit;

    // header
    LogoView* m_logo = nullptr;
    TextLabel* m_subtitle = nullptr;
    SymbolButton* m_colorButton = nullptr;
    SymbolButton* m_pinButton = nullptr;
    // theme picker
    TextLabel* m_themeLabel = nullptr;
    QList<std::pair<WidgetTheme, ThemeButton*>> m_themeButtons;
    // banner
    CardFrame* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    // processor
    TextLabel* m_cpuValue = nullptr;
    SparklineView* m_sparkline = nullptr;
    TextLabel* m_loadAvg = nullptr;
    // memory and disk
    TextLabel* m_ramValue = nullptr;
    MetricBar* m_ramBar = nullptr;
    TextLabel* m_swapValue = nullptr;
    TextLabel* m_diskValue = nullptr;
    MetricBar* m_diskBar = nullptr;
    TextLabel* m_trashText = nullptr;
    // actions
    ToggleSwitch* m_autoRam = nullptr;
    // battery
    SymbolView* m_batterySymbol = nullptr;
    TextLabel* m_batteryText = nullptr;
    TextLabel* m_batteryState = nullptr;
    // processes
    TopProcessSection* m_processes = nullptr;

    // the previews drawn for this theme and style; drawing them again is the costly part of a reload
    std::optional<std::pair<WidgetTheme, bool>> m_previewKey;
    // a change arrived while the host was hidden
    bool m_stale = false;
};
