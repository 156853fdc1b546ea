/*
 * Turns parsed entry files into a flat list and searches it for the name to show for a window.
 * load() fills the list in folder order and nameFor() goes through it once for each kind of
 * evidence, strongest first. Within one pass the earliest match wins, so folder order matters
 * there too.
 */
#include "DesktopEntries.h"

#include "DesktopEntryFile.h"

#include <QFileInfo>
#include <QSet>

namespace platform {

namespace {

QString fileName(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

// Terminal and undisplayed entries are kept here, as they can still name a window. Programs are
// reduced to file names because nameFor() compares nothing else of them.
std::optional<DesktopEntries::Entry> toEntry(const QString& id, const DesktopEntryFile& file)
{
    if (!file.isApplication())
        return std::nullopt;
    DesktopEntries::Entry entry;
    entry.id = id;
    entry.name = file.localizedName;
    entry.startupWMClass = file.startupWMClass;
    const QString program = fileName(DesktopEntryFile::execProgram(file.exec));
    if (!program.isEmpty())
        entry.programs << program;
    if (!file.tryExec.isEmpty())
        entry.programs << fileName(file.tryExec);
    return entry;
}

} // namespace

std::optional<DesktopEntries::Entry> DesktopEntries::parse(
    const QString& id, const QByteArray& text, const QString& locale)
{
    return toEntry(id, DesktopEntryFile::parse(text, locale));
}

DesktopEntries DesktopEntries::load(const QStringList& applicationDirs, const QString& locale)
{
    DesktopEntries result;
    QSet<QString> seen;
    for (const QString& dir : applicationDirs) {
        DesktopEntryFile::forEachFile(dir, [&](QString id, const QString& path) {
            // Removes the 8 characters of the suffix, so that ids can be compared with window
            // classes.
            id.chop(int(sizeof(".desktop") - 1));
            if (seen.contains(id))
                return;
            // The id is recorded before the file is read, so a hidden or unreadable entry also
            // hides those in later folders.
            seen.insert(id);
            if (const auto file = DesktopEntryFile::read(path, locale)) {
                if (auto entry = toEntry(id, *file))
                    result.m_entries << *entry;
            }
        });
    }
    return result;
}

std::optional<QString> DesktopEntries::nameFor(
    const QString& wmInstance, const QString& wmClass, const QStringList& commandLine) const
{
    // An empty first value matches nothing; otherwise entries without StartupWMClass would match
    // each window that has no class.
    const auto same
        = [](const QString& a, const QString& b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; };
    for (const Entry& entry : m_entries) {
        if (same(entry.startupWMClass, wmClass) || same(entry.startupWMClass, wmInstance))
            return entry.name;
    }
    for (const Entry& entry : m_entries) {
        // reverse-DNS ids (org.gnome.Foo) match on their last part too
        const QString last = entry.id.section(QLatin1Char('.'), -1);
        if (same(entry.id, wmClass) || same(entry.id, wmInstance) || same(last, wmClass) || same(last, wmInstance))
            return entry.name;
    }
    if (!commandLine.isEmpty()) {
        // Program names are compared with case, unlike window classes. "/usr/bin/foo" matches an
        // entry that runs plain "foo".
        const QString program = QFileInfo(commandLine.first()).fileName();
        for (const Entry& entry : m_entries) {
            for (const QString& p : entry.programs) {
                if (!program.isEmpty() && p == program)
                    return entry.name;
            }
        }
    }
    return std::nullopt;
}

} // namespace platform
