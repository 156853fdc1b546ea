#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {

/**
 * @brief The keys of a freedesktop desktop entry's [Desktop Entry] group that name and start an
 * application.
 *
 * Values are unescaped (\\s, \\n, \\t, \\r, \\\\); keys of other groups (desktop actions) and
 * localised keys other than Name are ignored.
 */
struct DesktopEntryFile
{
    QString type;
    /// The untranslated Name.
    QString name;
    /// Name in the locale given to parse(): Name[lang_COUNTRY@MODIFIER], Name[lang_COUNTRY],
    /// Name[lang@MODIFIER], Name[lang], else Name.
    QString localizedName;
    QString exec;
    QString tryExec;
    QString startupWMClass;
    bool hidden = false;
    bool noDisplay = false;
    bool terminal = false;

    /// A launchable application: Type=Application, not Hidden, with a Name.
    bool isApplication() const;

    /// Parses an entry's text; locale ("es_ES", "sr_RS.UTF-8@latin") chooses localizedName.
    static DesktopEntryFile parse(const QByteArray& text, const QString& locale = {});
    /// Reads and parses one file; nothing for a file that cannot be read or is too big to be an entry.
    static std::optional<DesktopEntryFile> read(const QString& path, const QString& locale = {});

    /// The arguments of an Exec value: quotes and backslash escapes undone, field codes (%f, %U …)
    /// dropped and "%%" made "%".
    static QStringList execArguments(const QString& exec);
    /// The program an Exec value starts, as written, past an "env VAR=value" prefix; "" for none.
    static QString execProgram(const QString& exec);

    /// Calls visit(id, path) for each entry file below an applications folder, subfolders
    /// included; links to entry files are followed, links to folders are not. The desktop file
    /// id is the path below the folder with '/' as '-' ("kde/foo.desktop" gives "kde-foo.desktop").
    static void forEachFile(
        const QString& applicationsFolder, const std::function<void(const QString& id, const QString& path)>& visit);
};

} // namespace platform
