#pragma once

#include "platform/SystemInfo.h"

#include <QList>
#include <QString>

#include <functional>

namespace platform {

/// The directories the Linux figures come from; tests hand in fixture trees.
struct LinuxRoots
{
    QString proc = QStringLiteral("/proc");
    QString sys = QStringLiteral("/sys");
    /// The user's home folder: its file system is the data volume.
    QString home;
    /// $XDG_DATA_HOME (default ~/.local/share): the trash lives in its "Trash" folder.
    QString dataHome;

    /// The roots of this machine and user.
    static LinuxRoots fromEnvironment();
};

/// One IPv4 address of a network interface.
struct Ipv4Interface
{
    QString name;
    QString address;
    bool up = false;
    bool loopback = false;
};

/**
 * @brief SystemInfo from /proc, /sys, statvfs and getifaddrs.
 */
class LinuxSystemInfo : public SystemInfo
{
public:
    using InterfaceLister = std::function<QList<Ipv4Interface>()>;

    /// interfaces lists the machine's IPv4 addresses; getifaddrs when not given.
    explicit LinuxSystemInfo(LinuxRoots roots = LinuxRoots::fromEnvironment(), InterfaceLister interfaces = {});

    std::optional<CpuTicks> cpuTicks() override;
    std::optional<quint64> usedMemoryBytes() override;
    quint64 physicalMemoryBytes() override;
    std::optional<quint64> swapUsedBytes() override;
    int loadAverage(double values[3]) override;
    std::optional<VolumeCapacity> dataVolume() override;
    double uptimeSeconds() override;
    QString localIPv4() override;
    QString batteryText() override;
    QString trashFolder() override;

    /// The IPv4 addresses of this machine's interfaces (getifaddrs).
    static QList<Ipv4Interface> systemInterfaces();

private:
    LinuxRoots m_roots;
    InterfaceLister m_interfaces;
};

} // namespace platform
