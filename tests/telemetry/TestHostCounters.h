#pragma once

#include <QObject>
#include <QString>

// The machine's counters and sensors read from a fixture tree and from this machine, and their
// JSON beside the snapshot.
class TestHostCounters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void coreTimes();
    void memoryAndSwap();
    void temperatures();
    void thermalZones();
    void disks();
    void networks();
    void pressure();
    void battery_data();
    void battery();
    void missingTree();
    void jsonBesideTheSnapshot();
    void agreesWithThisMachine();

private:
    QString m_data;
};
