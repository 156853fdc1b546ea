#include "MaintenanceRules.h"

#include "agent/telemetry/TelemetryStore.h"

#include <cmath>
#include <limits>

// Background helpers that every optimisation ends: preview and thumbnail services that start
// again when next asked for and hold no user data.
//
// name                                          platform  where it comes from
// QuickLookUIService, QuickLookSatellite,       macOS     the system's preview services
// com.apple.quicklook.ThumbnailsAgent,
// ThumbnailExtension
// com.macpaw.CleanMyMac-setapp.HealthMonitor    macOS     a cleaner's background monitor
// tumblerd                                      Linux     XFCE's thumbnail service, D-Bus activated
//                                                         (Debian tumbler:
//                                                         /usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd)
//
// Not listed, and why: GNOME's previewer (gnome-sushi's org.gnome.NautilusPreviewer) is a gjs
// script, so its process is named after the interpreter; KDE's thumbnailers are plugins
// (kio-extras' thumbcreator/*.so) run inside KIO's kioslave5 worker, which also copies files.
const QSet<QString> SAFE_HELPER_NAMES = {
    QStringLiteral("QuickLookUIService"),
    QStringLiteral("QuickLookSatellite"),
    QStringLiteral("com.apple.quicklook.ThumbnailsAgent"),
    QStringLiteral("ThumbnailExtension"),
    QStringLiteral("com.macpaw.CleanMyMac-setapp.HealthMonitor"),
    QStringLiteral("tumblerd"),
};

// Browsers, matched as lower-cased substrings of the running applications' display names. The
// macOS list ("Microsoft Edge", "Google Chrome", "Arc", "Dia", "Brave Browser") misfires on Linux:
// "arc" and "dia" hit "Archive Manager", "Gestor de archivadores", the diagram editor Dia and
// "Reproductor multimedia VLC", and "Brave Browser" misses "Brave Web Browser". These are the
// browsers Linux users run, as their desktop entries name them:
//
// name              entry Name (package)
// Microsoft Edge    "Microsoft Edge" (Microsoft's microsoft-edge-stable)
// Google Chrome     "Google Chrome" (Google's google-chrome-stable)
// Chromium          "Chromium Web Browser", es "Navegador web Chromium" (Debian chromium)
// Firefox           "Firefox ESR" (Debian firefox-esr), "Firefox" (Mozilla's firefox)
// Brave             "Brave Web Browser" (Brave's brave-browser)
const QStringList BROWSER_NAMES = {
    QStringLiteral("Microsoft Edge"),
    QStringLiteral("Google Chrome"),
    QStringLiteral("Chromium"),
    QStringLiteral("Firefox"),
    QStringLiteral("Brave"),
};

namespace {

constexpr double quickLookLimitKiB = 30000;

// Oversized preview processes: macOS's QuickLook processes, and the thumbnailer programs the
// freedesktop thumbnail services start per file (GNOME, MATE, Cinnamon). Checked against Debian:
// gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin), totem-video-thumbnailer (totem),
// evince-thumbnailer (evince), atril-thumbnailer (atril), ffmpegthumbnailer (ffmpegthumbnailer),
// gsf-office-thumbnailer (libgsf-bin), gnome-epub-thumbnailer and gnome-mobi-thumbnailer
// (gnome-epub-thumbnailer). Case-sensitive, as the QuickLook rule.
const QLatin1String previewMarkers[] = { QLatin1String("QuickLook"), QLatin1String("thumbnailer") };
constexpr double pressureRatio = 0.88;
constexpr double pressureSwapGB = 10;
constexpr qint64 bannerMinimumMB = 20;

} // namespace

QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.section(QLatin1Char('/'), -1);
}

bool isHelperToEnd(const QString& name, double rssKiB)
{
    if (SAFE_HELPER_NAMES.contains(name))
        return true;
    if (!(rssKiB > quickLookLimitKiB))
        return false;
    for (const QLatin1String& marker : previewMarkers) {
        if (name.contains(marker, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QList<HelperListingLine> parseHelperListing(const QString& output)
{
    QList<HelperListingLine> result;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return result;
    for (qsizetype l = 1; l < lines.size(); ++l) {
        const QString& line = lines.at(l);
        // two fields split at white space, then the rest of the line (a command may hold spaces)
        QStringList fields;
        qsizetype start = 0;
        for (qsizetype i = 0; i < line.size() && fields.size() < 2; ++i) {
            if (!line.at(i).isSpace())
                continue;
            if (start == i) {
                start = i + 1;
            } else {
                fields << line.mid(start, i - start);
                start = i + 1;
            }
        }
        if (start < line.size())
            fields << line.mid(start);
        if (fields.size() != 3)
            continue;
        bool pidOk = false;
        bool rssOk = false;
        const qint32 pid = fields.at(0).toInt(&pidOk, 10);
        const double rss = fields.at(1).toDouble(&rssOk);
        if (!pidOk || !rssOk)
            continue;
        result << HelperListingLine { pid, rss, lastPathComponent(fields.at(2)) };
    }
    return result;
}

QList<platform::RunningApplication> collectBrowsers(const QList<platform::RunningApplication>& applications)
{
    QList<platform::RunningApplication> browsers;
    for (const platform::RunningApplication& app : applications) {
        if (app.displayName.isEmpty())
            continue;
        const QString lower = app.displayName.toLower();
        for (const QString& browser : BROWSER_NAMES) {
            if (lower.contains(browser.toLower())) {
                browsers << app;
                break;
            }
        }
    }
    return browsers;
}

qint64 freedMegabytes(double beforeGB, double afterGB)
{
    const double mb = std::trunc((beforeGB - afterGB) * 1024.0);
    // a reading that is not a number frees nothing; absurd values are clamped, never undefined
    if (std::isnan(mb))
        return 0;
    if (mb >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (mb <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return qint64(mb);
}

QString optimizerBanner(qint64 freedMB, const QStringList& closedItems)
{
    const QString detail = closedItems.isEmpty()
        ? QStringLiteral("Cachés de QuickLook y DNS liberados")
        : QStringLiteral("Cerrados: ") + closedItems.join(QStringLiteral(", "));
    if (freedMB >= bannerMinimumMB)
        return QStringLiteral("⚡ -") + QString::number(freedMB) + QStringLiteral(" MB RAM · ") + detail;
    return QStringLiteral("⚡ Optimizado · ") + detail;
}

bool memoryUnderPressure(const SystemSnapshot& snapshot)
{
    if (snapshot.ramTotalGB > 0)
        return snapshot.swapUsedGB >= pressureSwapGB || snapshot.ramUsedGB / snapshot.ramTotalGB >= pressureRatio;
    return snapshot.swapUsedGB >= pressureSwapGB;
}
