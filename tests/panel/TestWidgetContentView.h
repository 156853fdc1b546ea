/*
 * Declares the test class that Qt Test runs slot by slot: a slot ending in _data fills a table,
 * and its namesake then runs once per row. The class has no members; each test builds its own
 * store and panel, so nothing carries over from one to the next.
 */
#pragma once

#include <QObject>

// The whole panel over a store with fake services: sections, figures, colours, controls, looks.
class TestWidgetContentView : public QObject
{
    Q_OBJECT

private slots:
    void sections_data();
    void sections();
    void bannerComesAndGoes();
    void exampleFigures_data();
    void exampleFigures();
    void figuresIgnoreTheLocale();
    void diskThresholds_data();
    void diskThresholds();
    void swapThresholds_data();
    void swapThresholds();
    void ramThresholds_data();
    void ramThresholds();
    void battery_data();
    void battery();
    void longTrashTextStaysOnOneLine();
    void callbacks_data();
    void callbacks();
    void colorButtonToggles();
    void pinButtonFollowsTheStore();
    void themeButtons_data();
    void themeButtons();
    void autoRamSwitchIsBound();
    void freeRamAsksTheStore();
    void twoPanelsFollowOneStore();
    void hiddenHostCatchesUpWhenShown();
    void paintedSurfaces();
    void paintsNoBackground();
    void withoutAStore();
    void screenshots_data();
    void screenshots();
};
