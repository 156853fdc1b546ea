#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

namespace platform::linux_detail {

// Reads a whole (small, virtual) file with raw reads; false when it cannot be opened or read.
bool readWholeFile(const QString& path, QByteArray& out);
// Same, relative to an open directory.
bool readWholeFileAt(int dirfd, const char* name, QByteArray& out);
// Re-reads an open /proc file from its start (pread), growing the buffer as needed.
bool preadWholeFile(int fd, QByteArray& out);
// Re-reads an open one-record /proc file (PID/stat, PID/statm) from its start. The kernel formats
// such a record whole and hands it out in one read when the buffer is larger, so a read that does
// not fill the buffer is the whole file: one system call instead of a second one that returns 0.
bool preadRecord(int fd, QByteArray& out);

// Parses an unsigned decimal at the start of text, skipping leading blanks; advances text.
bool takeUnsigned(std::string_view& text, unsigned long long& value);
// Skips n blank-separated fields.
void skipFields(std::string_view& text, int n);

// Value in kB of one "Key:   123 kB" line of /proc/meminfo; false when the key is absent.
bool meminfoValue(std::string_view meminfo, std::string_view key, unsigned long long& kib);

} // namespace platform::linux_detail
