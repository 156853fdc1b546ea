#pragma once

// The system-figure readers pointed at a fixture tree's proc and sys folders, with the given
// network interfaces (none unless told) in place of the machine's.
#include "FuzzSupport.h"

#include "platform/linux/LinuxSystemInfo.h"

namespace fuzz {

inline platform::LinuxSystemInfo systemInfoOver(
    const FixtureTree& tree,
    platform::LinuxSystemInfo::InterfaceLister interfaces = [] { return QList<platform::Ipv4Interface> {}; })
{
    platform::LinuxRoots roots;
    roots.proc = tree.path(QStringLiteral("proc"));
    roots.sys = tree.path(QStringLiteral("sys"));
    return platform::LinuxSystemInfo(roots, std::move(interfaces));
}

} // namespace fuzz
