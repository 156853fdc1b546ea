#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/**
 * The port file the dashboard server may leave in the home folder (~/.zel-vora.port). The agent,
 * the dashboard app and the server read it by the same rule, so that they never disagree on it:
 * the contents, with ASCII blanks and line breaks removed from both ends, must be ASCII decimal
 * digits with an optional leading sign ("+9000" is 9000) naming a TCP port from 1 to 65535.
 * Anything else (no file, something other than a regular file, more than maxSize bytes, empty,
 * blank, "0", "-8765", "8765 x", non-ASCII digits, binary) announces no port.
 */
namespace PortFile {

/// More than this many bytes is not a port file.
constexpr qint64 maxSize = 64 * 1024;

/// The port the contents name, or none. Pure: no file access.
std::optional<int> parse(const QByteArray& contents);
/// Reads path without ever blocking (a FIFO, a device or a folder in its place announces nothing)
/// and parses what it holds.
std::optional<int> read(const QString& path);

} // namespace PortFile
