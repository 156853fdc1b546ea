/*
 * Reads small virtual files whole into a buffer the caller supplies, and parses decimal counters
 * from such text without copying it. Reusing a buffer keeps its capacity, so later reads seldom
 * allocate, but views into its old contents must not be used after the next read. A failed read
 * leaves the buffer empty. The parsers advance the view they are given, so skipping fields and
 * taking numbers can be chained along a line.
 */
#include "ProcFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::linux_detail {

namespace {

// With positional set, pread takes its own offset and leaves the descriptor's file position alone,
// so an open file can be read from the start again and again.
bool readAll(int fd, QByteArray& out, bool positional)
{
    if (out.capacity() < 4096)
        out.reserve(4096);
    out.resize(out.capacity());
    qsizetype used = 0;
    for (;;) {
        // A full buffer must grow, from 4096 to 8192 bytes for example: a read with no room left
        // would return 0 and pass for the end of the file.
        if (used == out.size())
            out.resize(out.size() * 2);
        const ssize_t n = positional ? ::pread(fd, out.data() + used, size_t(out.size() - used), off_t(used))
                                     : ::read(fd, out.data() + used, size_t(out.size() - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        used += n;
    }
    out.resize(used);
    return true;
}

} // namespace

bool readWholeFile(const QString& path, QByteArray& out)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.clear();
        return false;
    }
    const bool ok = readAll(fd, out, false);
    ::close(fd);
    return ok;
}

bool readWholeFileAt(int dirfd, const char* name, QByteArray& out)
{
    const int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.clear();
        return false;
    }
    const bool ok = readAll(fd, out, false);
    ::close(fd);
    return ok;
}

bool preadWholeFile(int fd, QByteArray& out)
{
    return readAll(fd, out, true);
}

bool preadRecord(int fd, QByteArray& out)
{
    if (out.capacity() < 4096)
        out.reserve(4096);
    out.resize(out.capacity());
    ssize_t n;
    do
        n = ::pread(fd, out.data(), size_t(out.size()), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        out.clear();
        return false;
    }
    // A 300-byte record in a 4096-byte buffer ends here after one call.
    if (n < out.size()) {
        out.resize(n);
        return true;
    }
    // a record as large as the buffer (a process name cannot make one, but be safe): read it all
    return readAll(fd, out, true);
}

// On failure both text and value stay as they were, so a caller's default survives. "  42 7" gives
// 42 and leaves " 7".
bool takeUnsigned(std::string_view& text, unsigned long long& value)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char* const start = p;
    unsigned long long v = 0;
    // nineteen digits cannot overflow: only longer numbers need the check
    const char* const uncheckedEnd = end - start > 19 ? start + 19 : end;
    // Characters below '0' wrap to large unsigned values, so one comparison checks both ends of
    // the digit range.
    while (p < uncheckedEnd && unsigned(*p - '0') <= 9) {
        v = v * 10 + unsigned(*p - '0');
        ++p;
    }
    while (p < end && unsigned(*p - '0') <= 9) {
        const unsigned digit = unsigned(*p - '0');
        // Tests before multiplying. With v at 1844674407370955161, a next digit of 5 gives exactly
        // the 64-bit maximum and passes, while 6 is refused.
        if (v > (~0ULL - digit) / 10)
            return false; // overflow: not a counter we can trust
        v = v * 10 + digit;
        ++p;
    }
    if (p == start)
        return false;
    value = v;
    text.remove_prefix(size_t(p - text.data()));
    return true;
}

// Stops at the blank after the last skipped field: two fields off "a b c" leave " c". Too few
// fields leave text empty.
void skipFields(std::string_view& text, int n)
{
    size_t i = 0;
    for (int f = 0; f < n; ++f) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        while (i < text.size() && text[i] != ' ')
            ++i;
    }
    text.remove_prefix(i);
}

bool meminfoValue(std::string_view meminfo, std::string_view key, unsigned long long& kib)
{
    size_t pos = 0;
    while (pos < meminfo.size()) {
        size_t end = meminfo.find('\n', pos);
        if (end == std::string_view::npos)
            end = meminfo.size();
        std::string_view line = meminfo.substr(pos, end - pos);
        // The colon must follow the key directly, so "Active" does not match "Active(anon):". The
        // size check comes first to keep that index inside the line.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            line.remove_prefix(key.size() + 1);
            return takeUnsigned(line, kib);
        }
        pos = end + 1;
    }
    return false;
}

} // namespace platform::linux_detail
