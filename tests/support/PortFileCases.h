#pragma once

// The one table of port-file contents and the port they name, shared by the tests of every reader
// (tests/data/port-file-cases.json; the server's tests read the same file).

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<int>)

namespace PortFileCases {

inline QString tablePath()
{
    return qEnvironmentVariable("ZV_SOURCE_DIR", QStringLiteral("."))
        + QStringLiteral("/tests/data/port-file-cases.json");
}

/// Adds the columns "contents" (QByteArray) and "port" (std::optional<int>) and one row per case.
inline void addRows()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<std::optional<int>>("port");
    QFile file(tablePath());
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(tablePath()));
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("cases")).toArray();
    if (cases.isEmpty())
        qFatal("no cases in %s", qPrintable(tablePath()));
    for (const QJsonValue& value : cases) {
        const QJsonObject row = value.toObject();
        QByteArray contents = row.contains(QLatin1String("hex"))
            ? QByteArray::fromHex(row.value(QLatin1String("hex")).toString().toLatin1())
            : row.value(QLatin1String("text")).toString().toUtf8();
        contents.append(QByteArray(row.value(QLatin1String("padBlanks")).toInt(), ' '));
        const QJsonValue port = row.value(QLatin1String("port"));
        QTest::newRow(qPrintable(row.value(QLatin1String("name")).toString()))
            << contents << (port.isNull() ? std::optional<int>() : std::optional<int>(port.toInt()));
    }
}

} // namespace PortFileCases
