/*
 * Reads desktop entry files and splits their Exec lines into arguments. read() limits the size and
 * passes the text to parse(), which keeps the keys of the main group and picks the best translated
 * name. Exec is decoded in two stages: parse() resolves the general string escapes, and
 * execArguments() later handles quotes, remaining backslashes and field codes. forEachFile() finds
 * the files and forms their ids, leaving it to the visitor to read them and settle duplicates.
 */
#include "DesktopEntryFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace platform {

namespace {

// Entries are a few KiB; a bigger file is not one.
constexpr qint64 maxEntrySize = 1024 * 1024;

// The escapes of string values; others stay as written, so the quoting rules of Exec still see them.
QString unescapeValue(const QString& value)
{
    if (!value.contains(QLatin1Char('\\')))
        return value;
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out.append(QLatin1Char(' '));
            break;
        case 'n':
            out.append(QLatin1Char('\n'));
            break;
        case 't':
            out.append(QLatin1Char('\t'));
            break;
        case 'r':
            out.append(QLatin1Char('\r'));
            break;
        case '\\':
            out.append(QLatin1Char('\\'));
            break;
        default:
            out.append(c).append(next);
            break;
        }
    }
    return out;
}

// The Name[...] suffixes for a locale, best first.
QStringList localeSuffixes(const QString& locale)
{
    QString rest = locale;
    QString modifier;
    // The modifier stands last, so it is cut off before the encoding. "sr_RS.UTF-8@latin" leaves
    // "sr_RS" and "latin", which gives sr_RS@latin, sr_RS, sr@latin and sr.
    if (const qsizetype at = rest.indexOf(QLatin1Char('@')); at >= 0) {
        modifier = rest.mid(at + 1);
        rest.truncate(at);
    }
    if (const qsizetype dot = rest.indexOf(QLatin1Char('.')); dot >= 0)
        rest.truncate(dot);
    const QString lang = rest.section(QLatin1Char('_'), 0, 0);
    const QString country = rest.section(QLatin1Char('_'), 1);
    if (lang.isEmpty())
        return {};
    QStringList suffixes;
    if (!country.isEmpty() && !modifier.isEmpty())
        suffixes << lang + QLatin1Char('_') + country + QLatin1Char('@') + modifier;
    if (!country.isEmpty())
        suffixes << lang + QLatin1Char('_') + country;
    if (!modifier.isEmpty())
        suffixes << lang + QLatin1Char('@') + modifier;
    suffixes << lang;
    return suffixes;
}

bool isFieldCode(QChar c)
{
    return QStringView(u"fFuUdDnNickvm").contains(c);
}

} // namespace

bool DesktopEntryFile::isApplication() const
{
    // The untranslated name is required: an entry with nothing but Name[de] does not count.
    return !hidden && type == QLatin1String("Application") && !name.isEmpty();
}

DesktopEntryFile DesktopEntryFile::parse(const QByteArray& text, const QString& locale)
{
    DesktopEntryFile entry;
    const QStringList suffixes = localeSuffixes(locale);
    // Starts one past the last rank, so the first matching translation is accepted whatever its
    // rank.
    qsizetype bestSuffix = suffixes.size();
    bool inMainGroup = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as those of desktop actions, have their own Name and Exec, which
            // would overwrite the main ones.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // Trimming comes before unescaping, so a space written as "\s" at either end of the value
        // survives.
        const QString value = unescapeValue(line.mid(eq + 1).trimmed());
        if (key == QLatin1String("Type"))
            entry.type = value;
        else if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key.startsWith(QLatin1String("Name[")) && key.endsWith(QLatin1Char(']'))) {
            // Takes what is between the brackets: "Name[de]" has 8 characters, so 2 are taken from
            // index 5. With the locale de_DE, "de" has rank 1 and "de_DE" rank 0, so de_DE
            // replaces de, and a later de no longer replaces it.
            const qsizetype rank = suffixes.indexOf(key.mid(5, key.size() - 6));
            if (rank >= 0 && rank <= bestSuffix && !value.isEmpty()) {
                bestSuffix = rank;
                entry.localizedName = value;
            }
        } else if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (key == QLatin1String("TryExec"))
            entry.tryExec = value;
        else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = value;
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value == QLatin1String("true");
        else if (key == QLatin1String("NoDisplay"))
            entry.noDisplay = value == QLatin1String("true");
        else if (key == QLatin1String("Terminal"))
            entry.terminal = value == QLatin1String("true");
    }
    // Done after the loop because Name may come after its translations.
    if (entry.localizedName.isEmpty())
        entry.localizedName = entry.name;
    return entry;
}

std::optional<DesktopEntryFile> DesktopEntryFile::read(const QString& path, const QString& locale)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // read one byte past the limit rather than trust size(), which special files get wrong
    const QByteArray text = file.read(maxEntrySize + 1);
    // Exactly 1 MiB is accepted; the extra byte shows that there is more.
    if (text.size() > maxEntrySize)
        return std::nullopt;
    return parse(text, locale);
}

QStringList DesktopEntryFile::execArguments(const QString& exec)
{
    QStringList args;
    QString current;
    bool quoted = false;
    // an argument made only of field codes is dropped, an empty quoted one ("") is kept
    bool hasToken = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // Tested before the quote, so \" adds a quote character instead of opening or closing a
        // quoted part. This holds inside quotes as well.
        if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
            current += exec.at(++i);
            hasToken = true;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            hasToken = true;
        } else if (quoted) {
            // Spaces and percent signs within quotes are taken literally. A quote that is not
            // closed runs to the end of the text.
            current += c;
        } else if (c.isSpace()) {
            if (hasToken)
                args << current;
            current.clear();
            hasToken = false;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size() && exec.at(i + 1) == QLatin1Char('%')) {
            current += c;
            hasToken = true;
            ++i;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size() && isFieldCode(exec.at(i + 1))) {
            // The code is skipped without setting hasToken, so a lone "%U" leaves no argument,
            // while "--file=%f" becomes "--file=".
            ++i;
        } else {
            current += c;
            hasToken = true;
        }
    }
    if (hasToken)
        args << current;
    return args;
}

// Gives the program as written, without resolving it, or an empty string when there is none. A
// leading env is passed over with its assignments and options: "env A=1 /usr/bin/foo %f" gives
// "/usr/bin/foo".
QString DesktopEntryFile::execProgram(const QString& exec)
{
    const QStringList args = execArguments(exec);
    qsizetype i = 0;
    if (!args.isEmpty() && args.first().section(QLatin1Char('/'), -1) == QLatin1String("env")) {
        ++i;
        while (i < args.size() && (args.at(i).contains(QLatin1Char('=')) || args.at(i).startsWith(QLatin1Char('-'))))
            ++i;
    }
    return i < args.size() ? args.at(i) : QString();
}

void DesktopEntryFile::forEachFile(
    const QString& applicationsFolder, const std::function<void(const QString& id, const QString& path)>& visit)
{
    // links to entry files count, links to folders are not walked: one pointing at "/" or at a
    // parent would turn the walk into a scan of the whole disk or a loop
    QDirIterator it(applicationsFolder, { QStringLiteral("*.desktop") }, QDir::Files | QDir::Readable,
        QDirIterator::Subdirectories);
    const QDir root(applicationsFolder);
    while (it.hasNext()) {
        const QString path = it.next();
        QString id = root.relativeFilePath(path);
        // Files in subfolders get ids with dashes: "kde/foo.desktop" becomes "kde-foo.desktop".
        // The suffix stays, and DesktopEntries::load() relies on that when it cuts it off.
        id.replace(QLatin1Char('/'), QLatin1Char('-'));
        visit(id, path);
    }
}

} // namespace platform
