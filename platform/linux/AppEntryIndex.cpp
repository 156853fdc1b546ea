/*
 * Scans the applications folders into three hashes, from id to entry, from executable path to id
 * and from file name to id, and answers lookups from them. Each lookup takes the mutex and calls
 * refreshLocked() first, so the call that finds a changed folder pays for the rebuild while others
 * wait. Folders are read in precedence order, and the first file seen for an id decides it.
 * appIdFromCgroup() is separate: it works on the text it is given, and its result can be passed to
 * byId(), which adds the missing suffix.
 */
#include "AppEntryIndex.h"

#include "DesktopEntryFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <string_view>

namespace platform {

namespace {

// How often the folders are checked for changes, at most.
constexpr qint64 recheckIntervalMs = 10000;

QString applicationsFolder(const QString& dataDir)
{
    return dataDir + QStringLiteral("/applications");
}

// Milliseconds since the first call in this process, so the first result is about 0. Changes to
// the wall clock do not disturb the recheck interval.
qint64 monotonicMs()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// Undoes systemd's "\x2d" escaping of a unit-name character.
QString unescapeUnitName(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // i + 3 is the index of the second hex digit, so a sequence cut off at the end of the text
        // is copied as it stands. For "a\x2db" the digits "2d" give 0x2d, a dash, and the result
        // is "a-b".
        if (text.at(i) == QLatin1Char('\\') && i + 3 < text.size() && text.at(i + 1) == QLatin1Char('x')) {
            bool ok = false;
            const uint code = text.mid(i + 2, 2).toUInt(&ok, 16);
            if (ok && code > 0) {
                out.append(QChar(code));
                i += 3;
                continue;
            }
        }
        out.append(text.at(i));
    }
    return out;
}

} // namespace

AppEntryIndex::AppEntryIndex(QStringList dataDirs, QStringList searchPath)
    : m_dataDirs(std::move(dataDirs))
    , m_searchPath(std::move(searchPath))
{
}

QStringList AppEntryIndex::defaultDataDirs()
{
    QStringList dirs;
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative path in the variable is ignored and the home default is used instead.
    dirs << (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome)
            ? dataHome
            : QDir::homePath() + QStringLiteral("/.local/share"));
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Order is precedence, so a repeated folder keeps its first place.
        if (QDir::isAbsolutePath(dir) && !dirs.contains(dir))
            dirs << dir;
    }
    return dirs;
}

QStringList AppEntryIndex::defaultSearchPath()
{
    QString path = qEnvironmentVariable("PATH");
    if (path.isEmpty())
        path = QStringLiteral("/usr/local/bin:/usr/bin:/bin");
    QStringList dirs;
    for (const QString& dir : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dirs << dir;
    }
    return dirs;
}

std::optional<QString> AppEntryIndex::appIdFromCgroup(const QByteArray& cgroupFile)
{
    // app[-<launcher>]-<id>[@<random>].service  or  app[-<launcher>]-<id>-<random>.scope
    // The units are looked at in place: only the id found is copied out.
    const std::string_view text(cgroupFile.constData(), size_t(cgroupFile.size()));
    size_t lineStart = 0;
    // Using <= lets the last line pass even when it is empty; lineStart then becomes size + 1 and
    // ends the loop.
    while (lineStart <= text.size()) {
        const size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // the unified hierarchy line "0::/path"; the systemd v1 line names the same units
        if (!line.starts_with("0::") && line.find(":name=systemd:") == std::string_view::npos)
            continue;
        // The path starts at the slash after the colon: "0::/a/b" gives "/a/b".
        const size_t slash = line.find(":/");
        if (slash == std::string_view::npos)
            continue;
        const std::string_view path = line.substr(slash + 1);
        // the units from the innermost out
        for (size_t unitEnd = path.size();;) {
            // Searching backwards from just before unitEnd finds the start of the current unit.
            // unitEnd is 0 once the leading slash has been reached, and the check avoids wrapping
            // 0 - 1 to a huge position.
            const size_t separator = unitEnd == 0 ? std::string_view::npos : path.rfind('/', unitEnd - 1);
            const size_t unitStart = separator == std::string_view::npos ? 0 : separator + 1;
            std::string_view unit = path.substr(unitStart, unitEnd - unitStart);
            if (separator == std::string_view::npos)
                unitEnd = std::string_view::npos;
            else
                unitEnd = separator;
            bool candidate = unit.starts_with("app-");
            if (candidate && unit.ends_with(".scope")) {
                unit.remove_suffix(6);
                // The last dash starts the random part: "app-gnome-org.gnome.Terminal-1234" is cut
                // to "app-gnome-org.gnome.Terminal". A dash at index 3 is the one of "app-"
                // itself, so there is no id before the random part.
                const size_t dash = unit.rfind('-');
                if (dash == std::string_view::npos || dash <= 3)
                    candidate = false;
                else
                    unit = unit.substr(0, dash);
            } else if (candidate && unit.ends_with(".service")) {
                unit.remove_suffix(8);
                const size_t at = unit.find('@');
                if (at != std::string_view::npos)
                    unit = unit.substr(0, at);
            } else {
                candidate = false;
            }
            if (candidate) {
                // "app-" is still there, as neither cut above reaches into it. An id left empty
                // lets the search go on with the next unit outwards.
                unit.remove_prefix(4);
                // dashes inside the id are escaped, so a remaining dash ends the launcher's name
                const size_t dash = unit.find('-');
                const std::string_view id = dash != std::string_view::npos ? unit.substr(dash + 1) : unit;
                if (!id.empty())
                    return unescapeUnitName(QString::fromUtf8(id.data(), qsizetype(id.size())));
            }
            if (unitEnd == std::string_view::npos)
                break;
        }
    }
    return std::nullopt;
}

// Adds the entries of one folder to those of the folders before it. An entry that is unreadable,
// hidden or no application is stored with just its id; the empty path marks it as a mask, and
// refreshLocked() drops it later.
void AppEntryIndex::indexFolder(const QString& folder, QHash<QString, AppEntry>& entries)
{
    DesktopEntryFile::forEachFile(folder, [&](const QString& id, const QString& path) {
        if (entries.contains(id))
            return; // an earlier folder overrides this one
        const std::optional<DesktopEntryFile> parsed = DesktopEntryFile::read(path);
        AppEntry entry;
        entry.id = id;
        // a hidden entry counts as deleted, and still masks the same id further down
        if (parsed && parsed->isApplication()) {
            entry.path = path;
            entry.name = parsed->name;
            entry.terminal = parsed->terminal;
            entry.noDisplay = parsed->noDisplay;
            for (const QString& program : { parsed->tryExec, DesktopEntryFile::execProgram(parsed->exec) }) {
                if (program.isEmpty())
                    continue;
                // The name is kept as written even if the search path has no such program, so the
                // lookup by file name can still find it.
                entry.executables << program;
                if (QDir::isAbsolutePath(program))
                    continue;
                for (const QString& dir : std::as_const(m_searchPath)) {
                    const QFileInfo candidate(dir + QLatin1Char('/') + program);
                    if (candidate.isFile() && candidate.isExecutable()) {
                        entry.executables << candidate.absoluteFilePath();
                        // The first match wins, as when a shell looks up a command.
                        break;
                    }
                }
            }
        }
        entries.insert(id, entry);
    });
}

// Brings the hashes up to date; the caller must hold m_mutex.
void AppEntryIndex::refreshLocked()
{
    const qint64 now = monotonicMs();
    // m_indexed is needed because the clock starts near 0: without it, the first lookup would
    // count as a recent check and find an empty index.
    if (m_indexed && now - m_lastCheckMs < recheckIntervalMs)
        return;
    m_lastCheckMs = now;

    // The times are taken before the folders are read, so a change made during the reading shows
    // up as a difference at the next check. A folder that does not exist gives an invalid time,
    // which differs once it is created.
    QList<QDateTime> times;
    for (const QString& dir : std::as_const(m_dataDirs))
        times << QFileInfo(applicationsFolder(dir)).lastModified();
    if (m_indexed && times == m_folderTimes)
        return;
    m_folderTimes = times;
    m_indexed = true;

    // The masks must stay in this map until every folder is read, so the members are filled from
    // it afterwards.
    QHash<QString, AppEntry> entries;
    for (const QString& dir : std::as_const(m_dataDirs))
        indexFolder(applicationsFolder(dir), entries);

    m_byId.clear();
    m_idByPath.clear();
    m_idByFileName.clear();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const AppEntry& entry = it.value();
        if (entry.path.isEmpty())
            continue;
        // Terminal and undisplayed entries can be found by id, but the check below keeps them out
        // of both executable lookups.
        m_byId.insert(entry.id, entry);
        if (entry.terminal || entry.noDisplay)
            continue;
        for (const QString& program : entry.executables) {
            if (QDir::isAbsolutePath(program)) {
                m_idByPath.insert(program, entry.id);
                // wrappers in /usr/bin are often links to the real program elsewhere
                const QString target = QFileInfo(program).canonicalFilePath();
                if (!target.isEmpty())
                    m_idByPath.insert(target, entry.id);
            }
            const QString fileName = QFileInfo(program).fileName();
            // several entries for one program (say, a browser's private window): the lowest id wins
            const QString existing = m_idByFileName.value(fileName);
            // The hash is walked in no fixed order, so comparing ids makes the winner the same on
            // each rebuild.
            if (existing.isEmpty() || entry.id < existing)
                m_idByFileName.insert(fileName, entry.id);
        }
    }
}

std::optional<AppEntry> AppEntryIndex::byId(const QString& desktopId)
{
    std::lock_guard lock(m_mutex);
    refreshLocked();
    QString id = desktopId;
    if (!id.endsWith(QLatin1String(".desktop")))
        id += QStringLiteral(".desktop");
    const auto it = m_byId.constFind(id);
    if (it == m_byId.cend())
        return std::nullopt;
    return it.value();
}

std::optional<AppEntry> AppEntryIndex::byExecutable(const QString& executablePath)
{
    if (executablePath.isEmpty())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    refreshLocked();
    // An exact path is the stronger evidence, so the file name is tried only when the path is
    // unknown. A program in an unlisted folder, such as "/opt/x/foo", can then still match an
    // entry that runs "foo".
    QString id = m_idByPath.value(executablePath);
    if (id.isEmpty())
        id = m_idByFileName.value(executablePath.mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1));
    const auto it = m_byId.constFind(id);
    if (id.isEmpty() || it == m_byId.cend())
        return std::nullopt;
    return it.value();
}

} // namespace platform
