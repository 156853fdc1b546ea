#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

#include <vector>

// Runs the test again inside a desktop of its own (tests/session.sh: Xvfb, openbox, trayer), so its
// clicks, pointer grabs and tray restarts cannot meet tests running beside it on the shared test
// display. Returns only where that is not possible (no source folder known) or already done; a
// failed exec returns 127 through the caller.
inline int reexecInOwnDesktop(int argc, char** argv, const char* marker)
{
    const QByteArray source = qgetenv("ZV_SOURCE_DIR");
    if (source.isEmpty() || qgetenv(marker) == "1")
        return 0;
    qputenv(marker, "1");
    const QByteArray session = source + "/tests/session.sh";
    std::vector<char*> args { const_cast<char*>(session.constData()) };
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(session.constData(), args.data());
    return 127;
}
