#pragma once

// Helpers of the fuzz targets: the input as Qt text, the input read as a stream of binary fields
// (the arguments of a bus call), and a private fixture tree (a fake /proc or /sys) that a target
// writes the input into before pointing the real reader at it.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Arbitrary bytes as the readers decode them (invalid UTF-8 becomes replacement characters).
inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input taken apart field by field, little-endian; past its end every field reads as zero, so
// any input, the empty one included, decodes into some value of every field.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool atEnd() const { return m_pos >= m_size; }
    uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t u32()
    {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= uint32_t(u8()) << shift;
        return value;
    }
    int32_t i32() { return int32_t(u32()); }
    // up to length bytes (fewer at the end of the input)
    QByteArray take(size_t length)
    {
        const size_t n = std::min(length, m_size - std::min(m_pos, m_size));
        const QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(n));
        m_pos += n;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A folder of this process, removed when it ends normally.
class FixtureTree
{
public:
    FixtureTree()
        : m_dir(QDir::tempPath() + QStringLiteral("/zv-fuzz-XXXXXX"))
    {
    }
    QString path(const QString& relative = {}) const
    {
        return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
    }
    void write(const QString& relative, const QByteArray& content) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(content);
    }
    void remove(const QString& relative) const { QFile::remove(path(relative)); }

private:
    QTemporaryDir m_dir;
};

} // namespace fuzz
