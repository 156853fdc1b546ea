#pragma once

#include <QString>

/**
 * Why the window cannot show the dashboard, in the user's words: what is wrong, what to do about
 * it, and what the program saw (the end of the server's log, an error). Shown in the window as a
 * page of its own in place of the dashboard, until a server answers.
 */
struct StartProblem
{
    enum class Kind
    {
        NoServerScript,
        NoPython,
        LaunchFailed,
        ServerEnded,
        PortTaken,
        NoAnswer,
        PageFailed,
    };

    Kind kind = Kind::NoAnswer;
    QString title;
    QString cause;
    QString remedy;
    /// What the program saw, shown as it is (preformatted); may be empty.
    QString details;

    bool operator==(const StartProblem&) const = default;

    /// The page shown in the window: dark like the dashboard, in Spanish, every text escaped.
    QString html() const;
};

/// The last lines of a text file (at most maxLines lines from its last 8 KiB); empty when unreadable.
QString lastLines(const QString& path, int maxLines = 12);
