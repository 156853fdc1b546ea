#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace platform {

/// The parts of a freedesktop desktop entry that tie processes to an application.
struct AppEntry
{
    /// Desktop file id, e.g. "org.gnome.Terminal.desktop".
    QString id;
    /// The untranslated Name.
    QString name;
    /// The entry file.
    QString path;
    /// Executables named by TryExec and Exec (as written, and resolved through PATH when relative).
    QStringList executables;
    bool terminal = false;
    bool noDisplay = false;
};

/**
 * @brief The application entries of the XDG data folders, looked up by desktop id or executable.
 *
 * The index is built on first use and rebuilt when one of the applications folders changes
 * (checked at most every ten seconds). All calls are thread-safe.
 */
class AppEntryIndex
{
public:
    /// dataDirs in precedence order ($XDG_DATA_HOME first); searchPath resolves relative Exec programs.
    explicit AppEntryIndex(QStringList dataDirs = defaultDataDirs(), QStringList searchPath = defaultSearchPath());

    /// $XDG_DATA_HOME then $XDG_DATA_DIRS, with the base directory defaults.
    static QStringList defaultDataDirs();
    static QStringList defaultSearchPath();

    /// The entry with this desktop file id ("foo" or "foo.desktop").
    std::optional<AppEntry> byId(const QString& desktopId);
    /// The shown, non-terminal entry whose Exec or TryExec names this executable (by path, else file name).
    std::optional<AppEntry> byExecutable(const QString& executablePath);

    /// The application id of a systemd app unit in the contents of /proc/PID/cgroup, if any
    /// ("app-gnome-org.gnome.Terminal-1234.scope" gives "org.gnome.Terminal").
    static std::optional<QString> appIdFromCgroup(const QByteArray& cgroupFile);

private:
    void refreshLocked();
    void indexFolder(const QString& folder, QHash<QString, AppEntry>& entries);

    QStringList m_dataDirs;
    QStringList m_searchPath;
    std::mutex m_mutex;
    bool m_indexed = false;
    qint64 m_lastCheckMs = 0;
    QList<QDateTime> m_folderTimes;
    QHash<QString, AppEntry> m_byId;
    QHash<QString, QString> m_idByPath;
    QHash<QString, QString> m_idByFileName;
};

} // namespace platform
