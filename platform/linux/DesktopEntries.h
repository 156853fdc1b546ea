#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// The installed freedesktop application entries, for naming the windows of a process.
class DesktopEntries
{
public:
    struct Entry
    {
        QString id; // file id: path below the applications folder, '/' as '-', no suffix
        QString name; // Name, localised where the entry has the user's language
        QString startupWMClass; // StartupWMClass
        QStringList programs; // file names of the programs of Exec and TryExec
    };

    // Reads the entries below each folder; an id found in an earlier folder hides later ones.
    static DesktopEntries load(const QStringList& applicationDirs, const QString& locale);
    // Parses one entry's text; empty for entries that are no launchable application.
    static std::optional<Entry> parse(const QString& id, const QByteArray& text, const QString& locale);

    // The display name for a window class (instance and class of WM_CLASS) and the command line
    // of its process: StartupWMClass, then the entry's file id, then the program of Exec.
    std::optional<QString> nameFor(
        const QString& wmInstance, const QString& wmClass, const QStringList& commandLine) const;

    const QList<Entry>& entries() const { return m_entries; }

private:
    QList<Entry> m_entries;
};

} // namespace platform
