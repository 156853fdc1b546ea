#include "PortFile.h"

#include <QFile>
#include <QStringDecoder>

#include <limits>

namespace PortFile {

std::optional<qint64> parse(const QByteArray& content)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder.decode(content);
    if (decoder.hasError())
        return std::nullopt;
    const QString text = decoded.trimmed();
    if (text.isEmpty())
        return std::nullopt;

    // Strict form: one optional sign, then ASCII digits only, nothing else.
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the 64-bit minimum is reachable too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<qint64> read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A port needs a handful of bytes; a huge or endless file (a device, a FIFO) announces nothing.
    constexpr qint64 limit = 64 * 1024;
    const QByteArray content = file.read(limit + 1);
    if (content.size() > limit)
        return std::nullopt;
    return parse(content);
}

std::optional<int> announcedPort(const QString& path)
{
    const std::optional<qint64> value = read(path);
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace PortFile
