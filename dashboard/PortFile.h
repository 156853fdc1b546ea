#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/**
 * The port file the dashboard server may leave in the home folder: UTF-8 text whose trimmed content
 * is a base-10 integer with an optional sign. Anything else (no file, unreadable, not UTF-8, empty,
 * blank, not a number, beyond 64 bits) announces nothing.
 */
namespace PortFile {

/// The announced number, which may still be no usable port (0, negative, above 65535).
std::optional<qint64> parse(const QByteArray& content);
std::optional<qint64> read(const QString& path);
/// read() limited to values that can be a TCP port (1 to 65535).
std::optional<int> announcedPort(const QString& path);

} // namespace PortFile
