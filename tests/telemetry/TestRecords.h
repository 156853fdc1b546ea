/*
 * Declares the Qt Test slots for the records and themes; themeLookup_data supplies the rows of
 * themeLookup.
 */
#pragma once

#include <QObject>

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void snapshotDefaults();
    void snapshotCopiesAreIndependent();
    void procRowKeepsAbsentBundle();
    void themeCases();
    void themeLookup_data();
    void themeLookup();
};
