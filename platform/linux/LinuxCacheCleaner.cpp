#include "LinuxCacheCleaner.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform {

namespace {

constexpr int maxDepth = 32;

// Empties the directory open as dirFd. Every step goes through a descriptor opened with
// O_NOFOLLOW, so a symlink planted anywhere in the tree is removed as a link and never entered,
// and nothing on another file system is touched.
void removeContents(int dirFd, dev_t device, int depth)
{
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);

    for (const std::string& name : names) {
        struct stat st
        {
        };
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= maxDepth)
                continue;
            const int childFd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0)
                continue;
            removeContents(childFd, device, depth + 1);
            ::close(childFd);
            ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dirFd, name.c_str(), 0);
        }
    }
}

} // namespace

LinuxCacheCleaner::LinuxCacheCleaner(QString cacheHome, QString resolvedRuntimeDir, QStringList tools)
    : m_cacheHome(std::move(cacheHome))
    , m_resolvedRuntimeDir(std::move(resolvedRuntimeDir))
    , m_tools(std::move(tools))
{
}

void LinuxCacheCleaner::clearPreviewCache()
{
    const QString cacheHome
        = m_cacheHome.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) : m_cacheHome;
    if (cacheHome.isEmpty())
        return;
    // the thumbnails folder itself must be a real folder: a link there is left alone
    const QByteArray path = QFile::encodeName(cacheHome + QStringLiteral("/thumbnails"));
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0)
        removeContents(fd, st.st_dev, 0);
    ::close(fd);
}

QString LinuxCacheCleaner::dnsFlushTool()
{
    if (!QFileInfo(m_resolvedRuntimeDir).isDir())
        return {};
    for (const QString& tool : m_tools) {
        const QFileInfo info(tool);
        if (info.isFile() && info.isExecutable())
            return tool;
    }
    return {};
}

} // namespace platform
