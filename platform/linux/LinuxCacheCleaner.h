#pragma once

#include "platform/CacheCleaner.h"

#include <QString>
#include <QStringList>

namespace platform {

// The freedesktop thumbnail cache and systemd-resolved's DNS cache.
class LinuxCacheCleaner : public CacheCleaner
{
public:
    // cacheHome: the user's cache folder ($XDG_CACHE_HOME) when empty. resolvedRuntimeDir: the
    // folder systemd-resolved creates while it runs. tools: where resolvectl may live.
    explicit LinuxCacheCleaner(QString cacheHome = {},
        QString resolvedRuntimeDir = QStringLiteral("/run/systemd/resolve"),
        QStringList tools = { QStringLiteral("/usr/bin/resolvectl"), QStringLiteral("/bin/resolvectl") });

    void clearPreviewCache() override;
    QString dnsFlushTool() override;

private:
    QString m_cacheHome;
    QString m_resolvedRuntimeDir;
    QStringList m_tools;
};

} // namespace platform
