/*
 * Helpers that prepare and record the X11 tests: they put desktop entries where a user's
 * applications are looked up, and save screenshots to the folder named by ZV_TEST_ARTIFACTS, if
 * there is one.
 */
#pragma once

// Desktop entries and test applications for the X11 tests.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QString>

inline QString applicationsDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    QDir().mkpath(dir);
    return dir;
}

// The group header and Type are added here, so body holds only the remaining keys; an entry with
// the same id is overwritten.
inline void writeDesktopEntry(const QString& id, const QByteArray& body)
{
    QFile file(applicationsDir() + QLatin1Char('/') + id + QStringLiteral(".desktop"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("[Desktop Entry]\nType=Application\n" + body);
}

inline void saveScreen(const QString& name)
{
    const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS");
    if (dir.isEmpty() || !QGuiApplication::primaryScreen())
        return;
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name);
}
