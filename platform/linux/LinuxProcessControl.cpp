#include "LinuxProcessControl.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <csignal>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

int sysPidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

int sysPidfdSendSignal(int fd, int sig)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0U));
}

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

// The fields of /proc/PID/stat after the command name; the name itself may hold spaces and ')'.
QList<QByteArray> statFieldsAfterName(const QByteArray& stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 1).simplified().split(' ');
}

// The command name between the first '(' and the last ')'.
QByteArray statName(const QByteArray& stat)
{
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close <= open)
        return {};
    return stat.mid(open + 1, close - open - 1);
}

std::optional<quint32> realUidOf(const QString& procRoot, qint32 pid)
{
    const QByteArray status = readSmallFile(procRoot + QLatin1Char('/') + QString::number(pid) + "/status");
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        const quint32 uid = ids.value(0).toUInt(&ok);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

class PidfdHandle : public ProcessHandle
{
public:
    PidfdHandle(int fd, qint32 pid, QString procRoot)
        : m_fd(fd)
        , m_pid(pid)
        , m_procRoot(std::move(procRoot))
    {
    }
    ~PidfdHandle() override { ::close(m_fd); }
    PidfdHandle(const PidfdHandle&) = delete;
    PidfdHandle& operator=(const PidfdHandle&) = delete;

    bool isAlive() override
    {
        if (sysPidfdSendSignal(m_fd, 0) != 0)
            return false;
        // An exited process that its parent has not reaped yet still takes signals; it is gone
        // for our purposes. While it is a zombie its pid cannot be reused, so this read is about it;
        // after the reap the pidfd above already fails.
        const QList<QByteArray> fields
            = statFieldsAfterName(readSmallFile(m_procRoot + QLatin1Char('/') + QString::number(m_pid) + "/stat"));
        const QByteArray state = fields.value(0);
        return state != "Z" && state != "X";
    }

    bool terminate() override { return sysPidfdSendSignal(m_fd, SIGTERM) == 0; }

private:
    int m_fd;
    qint32 m_pid;
    QString m_procRoot;
};

} // namespace

LinuxProcessControl::LinuxProcessControl(QString procRoot)
    : m_procRoot(std::move(procRoot))
{
}

std::optional<quint64> LinuxProcessControl::startTimeOf(const QString& procRoot, qint32 pid)
{
    const QList<QByteArray> fields
        = statFieldsAfterName(readSmallFile(procRoot + QLatin1Char('/') + QString::number(pid) + "/stat"));
    // field 22 of the line (starttime); the list begins at field 3 (state)
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 start = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(start) : std::nullopt;
}

std::unique_ptr<ProcessHandle> LinuxProcessControl::pin(qint32 pid)
{
    if (pid <= 0)
        return nullptr;
    const int fd = sysPidfdOpen(pid);
    if (fd < 0)
        return nullptr;
    return std::make_unique<PidfdHandle>(fd, pid, m_procRoot);
}

std::unique_ptr<ProcessHandle> LinuxProcessControl::open(qint32 pid, quint64 startTime)
{
    // Pin first, check after: if the pid was reused before pidfd_open, the check sees the new
    // process and refuses; if it is reused after, the pidfd still names the old one.
    auto handle = pin(pid);
    if (!handle)
        return nullptr;
    if (startTimeOf(m_procRoot, pid) != startTime)
        return nullptr;
    return handle;
}

std::unique_ptr<ProcessHandle> LinuxProcessControl::openOwnByName(qint32 pid, const QString& name)
{
    auto handle = pin(pid);
    if (!handle || name.isEmpty())
        return nullptr;
    if (realUidOf(m_procRoot, pid) != currentUid())
        return nullptr;
    const QString base = m_procRoot + QLatin1Char('/') + QString::number(pid);
    const QString comm = QString::fromUtf8(statName(readSmallFile(base + "/stat")));
    QString exe = QFileInfo(base + "/exe").symLinkTarget();
    exe.remove(QStringLiteral(" (deleted)"));
    // the kernel keeps only the first 15 bytes of a program name
    const bool sameName = comm == name || comm == name.left(15) || QFileInfo(exe).fileName() == name;
    return sameName ? std::move(handle) : nullptr;
}

quint32 LinuxProcessControl::currentUid()
{
    return static_cast<quint32>(::getuid());
}

} // namespace platform
