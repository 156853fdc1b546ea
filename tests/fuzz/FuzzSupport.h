#pragma once

// Helpers of the fuzz targets: the input as Qt text, and a private fixture tree (a fake /proc or
// /sys) that a target writes the input into before pointing the real reader at it.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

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
