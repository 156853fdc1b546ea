#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// One line of a process list: a process, or an application with its processes added together.
struct ProcRow
{
    qint32 id;
    QString name;
    double cpu;
    double memMB;
    bool canClose;
    std::optional<QString> bundlePath;
};
