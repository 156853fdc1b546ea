#pragma once

#include <QObject>

// The busiest-process card inside the panel: list choice, row texts and colours, close buttons.
class TestTopProcessSection : public QObject
{
    Q_OBJECT

private slots:
    void listFollowsProcMode_data();
    void listFollowsProcMode();
    void segmentsWriteProcMode();
    void cpuColumn_data();
    void cpuColumn();
    void memoryColumn_data();
    void memoryColumn();
    void closeButtons();
    void columnsLineUp();
    void figuresStayWhole_data();
    void figuresStayWhole();
    void longNamesAreCut();
    void rowsAreKeyedById();
    void emptyListsLeaveTheHeader();
    void closeAsksTheStore();
};
