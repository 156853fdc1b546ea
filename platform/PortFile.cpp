#include "PortFile.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortFile {

namespace {

bool isAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::optional<int> parse(const QByteArray& contents)
{
    if (contents.size() > maxSize)
        return std::nullopt;
    qsizetype begin = 0;
    qsizetype end = contents.size();
    while (begin < end && isAsciiBlank(contents[begin]))
        ++begin;
    while (end > begin && isAsciiBlank(contents[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;

    // An optional sign, then ASCII digits only: no inner blank, no other script's digits. Leading
    // zeros are allowed; the value is cut short as soon as it cannot be a port any more. A negative
    // number is a number, but never a port.
    const bool negative = contents[begin] == '-';
    if (negative || contents[begin] == '+')
        ++begin;
    if (begin == end)
        return std::nullopt;
    int value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char c = contents[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (negative || value < 1)
        return std::nullopt;
    return value;
}

std::optional<int> read(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;

    std::optional<int> port;
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxSize) {
        QByteArray contents;
        char buffer[4096];
        for (;;) {
            // never more than one byte past the bound: that byte is enough to reject the file
            const qsizetype wanted = std::min<qsizetype>(sizeof buffer, maxSize + 1 - contents.size());
            const ssize_t n = ::read(fd, buffer, static_cast<size_t>(wanted));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            contents.append(buffer, n);
            // a file that grows while we read it is judged by what we got, never read without end
            if (contents.size() > maxSize)
                break;
        }
        port = parse(contents);
    }
    ::close(fd);
    return port;
}

} // namespace PortFile
