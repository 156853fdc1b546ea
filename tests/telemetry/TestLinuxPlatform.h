/*
 * Declares the Qt Test class for the Linux platform code; the test runner finds its private slots
 * by name through the meta-object and runs them in declaration order.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>

class TestLinuxPlatform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    /* Qt Test calls a slot ending in _data before the test it is named after, so the two names
       must stay in step. */
    void fixtureFigures();
    void missingProcTree();
    void battery_data();
    void battery();
    void batteryWithoutChargeFigure_data();
    void batteryWithoutChargeFigure();
    void localAddress_data();
    void localAddress();

    void fixtureProcesses();
    void processorShareBetweenScans();
    void execGivesNewName();
    void execKeepingTheNameGivesNewProgram();
    void residentMemory_data();
    void residentMemory();
    void oneKeptFilePerProcess();
    void kernelThreadRunTime_data();
    void kernelThreadRunTime();
    void kernelThreadsOnThisMachine();
    void descriptorLimits_data();
    void descriptorLimits();
    void appUnitFromCgroup_data();
    void appUnitFromCgroup();
    void execProgram_data();
    void execProgram();
    void execArguments_data();
    void execArguments();
    void entryKeys_data();
    void entryKeys();
    void entryFlags();
    void entryFileLimit();
    void entriesByExecutable();

    void entryLinks();
    void agreesWithThisMachine();
    void busyProcessOnThisMachine();

private:
    QString m_data;
    /* Deleted with its contents when the test object is destroyed. */
    QTemporaryDir m_dir;
};
