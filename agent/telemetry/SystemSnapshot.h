#pragma once

#include "ProcRow.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// The figures of one sampling pass. Fields default to what the panel shows before the first pass.
struct SystemSnapshot
{
    double cpuPercent = 0;
    QString loadAvg = QStringLiteral("0.00");
    double ramUsedGB = 0;
    double ramTotalGB = 18.0;
    double swapUsedGB = 0;
    double diskFreeGB = 0;
    double diskTotalGB = 500.0;
    double diskUsedPct = 0;
    qint64 batteryPct = 100;
    QString batteryState = QStringLiteral("AC");
    QString trashText = QStringLiteral("0 B");
    QString localIP = QString(QChar(0x2014));
    QString uptime = QString(QChar(0x2014));
    QList<ProcRow> topCPU;
    QList<ProcRow> topRAM;
};
