#pragma once

// The one table of port-file contents and the port they name, shared by the tests of every reader
// (tests/data/port-file-cases.json; the server's tests read the same file).

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

/// Makes a FIFO nobody writes at fifoPath and runs read() on a worker, so that a reader that
/// blocks fails the test instead of hanging it. Returns false (and lets the reader go by opening
/// the FIFO for writing) when read() has not returned within 5 s; else stores its result.
template <typename Read> bool readsFifoWithoutBlocking(const QString& fifoPath, Read read, decltype(read())* result)
{
    const QByteArray fifo = QFile::encodeName(fifoPath);
    if (::mkfifo(fifo.constData(), 0600) != 0)
        return false;
    auto reading = std::async(std::launch::async, read);
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        return false;
    }
    *result = reading.get();
    return true;
}

} // namespace PortFileCases
