/*
 * Declares the Qt Test cases for the telemetry store. Qt Test finds the private slots by name and
 * runs them in declaration order; a slot with a matching _data slot runs once per row.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>

class TestTelemetryStore : public QObject
{
    Q_OBJECT

private slots:
    /* Qt Test calls this before each test function, and again before each data row. */
    void init();

    void refusesToStartWithoutAService_data();
    void refusesToStartWithoutAService();
    void firstStartDefaults();
    void storedSettings_data();
    void storedSettings();
    void settingsThatAreNoFileAreLeftAlone_data();
    void settingsThatAreNoFileAreLeftAlone();
    void publishedPropertiesNotifyBeforeWrite();

    void bannerReplacedByNewer();
    void bannerSameTextTwice();
    void bannerFromWorkerThread();

    void refreshRunsOnePassAtATime();
    void slowPassEveryFifth();
    void passFigures();
    void passKeepsFiguresOnFailure();
    void historyKeepsTwentyTwo();
    void tierRebuildsOnlyTierThemes_data();
    void tierRebuildsOnlyTierThemes();
    void titleThroughCallback();
    void processRowsAndStartTimes();
    void firstPassRanksBusyProcess();
    void processListingFallsBackToPs();

    void runQuick_data();
    void runQuick();
    void trash_data();
    void trash();

private:
    /* Removed with its contents when the test object is destroyed. */
    QTemporaryDir m_dir;
    QString m_settingsPath;
};
