/*
 * Declares the Qt Test slots for the store's formulas. A slot ending in _data supplies rows to the
 * slot of the same name; the two without a table run once.
 */
#pragma once

#include <QObject>

class TestStoreFormulas : public QObject
{
    Q_OBJECT

private slots:
    void loadAverageIgnoresLocale();
    void uptime_data();
    void uptime();
    void title_data();
    void title();
    void cpuLoad_data();
    void cpuLoad();
    void battery_data();
    void battery();
    void trashText_data();
    void trashText();
    void psLineFields_data();
    void psLineFields();
    void psOutput();
    void grouping_data();
    void grouping();
    void topFive_data();
    void topFive();
    void protectedRows_data();
    void protectedRows();
};
