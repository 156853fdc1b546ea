#include "DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace platform {

namespace {

// Splits an Exec value into its arguments: double quotes group, a backslash escapes.
QStringList splitExec(const QString& exec)
{
    QStringList args;
    QString current;
    bool inQuotes = false;
    bool hasToken = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
            current += exec.at(++i);
            hasToken = true;
        } else if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            hasToken = true;
        } else if (c.isSpace() && !inQuotes) {
            if (hasToken)
                args << current;
            current.clear();
            hasToken = false;
        } else {
            current += c;
            hasToken = true;
        }
    }
    if (hasToken)
        args << current;
    return args;
}

// The program an Exec line starts, past an "env VAR=value" prefix.
QString execProgram(const QString& exec)
{
    QStringList args = splitExec(exec);
    if (!args.isEmpty() && QFileInfo(args.first()).fileName() == QLatin1String("env")) {
        args.removeFirst();
        while (!args.isEmpty() && (args.first().contains(QLatin1Char('=')) || args.first().startsWith('-')))
            args.removeFirst();
    }
    return args.isEmpty() ? QString() : QFileInfo(args.first()).fileName();
}

} // namespace

std::optional<DesktopEntries::Entry> DesktopEntries::parse(const QString& id, const QByteArray& text,
                                                          const QString& locale)
{
    const QString lang = locale.section(QLatin1Char('_'), 0, 0);
    const QString country = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    bool inMain = false;
    QString name, nameLang, nameCountry, type, exec, tryExec, wmClass;
    bool hidden = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name"))
            name = value;
        else if (!country.isEmpty() && key == QStringLiteral("Name[%1]").arg(country))
            nameCountry = value;
        else if (!lang.isEmpty() && key == QStringLiteral("Name[%1]").arg(lang))
            nameLang = value;
        else if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("TryExec"))
            tryExec = value;
        else if (key == QLatin1String("StartupWMClass"))
            wmClass = value;
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    if (type != QLatin1String("Application") || hidden || name.isEmpty())
        return std::nullopt;
    Entry entry;
    entry.id = id;
    entry.name = !nameCountry.isEmpty() ? nameCountry : !nameLang.isEmpty() ? nameLang : name;
    entry.startupWMClass = wmClass;
    const QString program = execProgram(exec);
    if (!program.isEmpty())
        entry.programs << program;
    if (!tryExec.isEmpty())
        entry.programs << QFileInfo(tryExec).fileName();
    return entry;
}

DesktopEntries DesktopEntries::load(const QStringList& applicationDirs, const QString& locale)
{
    DesktopEntries result;
    QSet<QString> seen;
    for (const QString& dir : applicationDirs) {
        const QDir base(dir);
        QDirIterator it(dir, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QString id = base.relativeFilePath(path);
            id.chop(int(sizeof(".desktop") - 1));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            seen.insert(id);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            if (auto entry = parse(id, file.read(256 * 1024), locale))
                result.m_entries << *entry;
        }
    }
    return result;
}

std::optional<QString> DesktopEntries::nameFor(const QString& wmInstance, const QString& wmClass,
                                               const QStringList& commandLine) const
{
    const auto same = [](const QString& a, const QString& b) {
        return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
    };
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
