/*
 * Checks which mask colour the status icon gets for dark and light panels, and whether the
 * coloured figures keep a visible outline on light ones. The table-driven tests for XFCE and
 * Plasma first work out whether the panel is dark, then hand that answer to maskColorFor beside
 * hints that may contradict it. The Plasma panel tests run on a temporary tree of configuration
 * and theme files, and one of them keeps a live DesktopColorScheme while those files change under
 * it. The figure test renders each widget theme and measures its edge pixels against the panel's
 * colour with the contrast helpers.
 */
#include "DesktopColorScheme.h"
#include "PlasmaTheme.h"
#include "SniImage.h"
#include "StatusIconRaster.h"
#include "TrayIconWindow.h"

#include "agent/icon/IconThemeRenderer.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Relative luminance as WCAG defines it: each sRGB channel in 0..1 is made linear, then weighted
// by how bright the eye finds it. Black gives 0 and white gives 1. The colour's alpha is ignored,
// so a translucent colour has to be blended before it comes here.
double luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// WCAG contrast ratio. Taking the larger luminance as numerator makes the order of the arguments
// irrelevant; the result runs from 1 for equal colours to 21 for black and white (1.05 / 0.05).
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The share of the figure's outline (its opaque pixels beside transparent ones) that stands out
// 3:1 from the panel, the figure drawn over the panel's colour.
double legibleOutline(const QImage& figure, const QColor& panel)
{
    int outline = 0;
    int legible = 0;
    for (int y = 0; y < figure.height(); ++y) {
        for (int x = 0; x < figure.width(); ++x) {
            // Alpha 128 divides figure from background, here and for the neighbours below, so the
            // faintest antialiased pixels count as outside and the outline runs along the first
            // pixels that are at least half opaque.
            if (qAlpha(figure.pixel(x, y)) < 128)
                continue;
            bool edge = false;
            for (const QPoint d : { QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1) }) {
                const QPoint n = QPoint(x, y) + d;
                // The bounds test must stand before the pixel read, which is not valid outside the
                // image. A figure pixel on the image's border therefore counts as outline too.
                edge = edge || !figure.rect().contains(n) || qAlpha(figure.pixel(n)) < 128;
            }
            if (!edge)
                continue;
            ++outline;
            const QRgb p = figure.pixel(x, y);
            // The blend below takes the colour channels as not yet multiplied by alpha.
            // QImage::pixel hands out premultiplied data as stored, so a premultiplied image would
            // come out too dark here.
            const double a = qAlpha(p) / 255.0;
            const QColor over(int(qRed(p) * a + panel.red() * (1 - a)), int(qGreen(p) * a + panel.green() * (1 - a)),
                int(qBlue(p) * a + panel.blue() * (1 - a)));
            // Example: black at alpha 128 over a panel of 239,239,239 blends to 119,119,119, a
            // contrast of about 3.9, and counts. On that panel a plain grey stops counting at
            // roughly 138.
            legible += contrast(over, panel) >= 3.0 ? 1 : 0;
        }
    }
    // A figure with no opaque pixel has no outline; it scores 0.0 instead of dividing by zero, so
    // a blank rendering fails the legibility checks.
    return outline ? double(legible) / outline : 0.0;
}

// Writes a file as KDE's programs do: a new file renamed over the old one.
void writeConfig(const QString& path, const QByteArray& text)
{
    // The fixture's folders do not exist at first; they are made when the first file is written
    // into them.
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    // QVERIFY leaves the enclosing function with a plain return, so this helper has to stay void.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Until the commit the path still shows the old file or none; afterwards it names a different
    // file, which is what a watcher of the old one has to cope with.
    QVERIFY(file.commit());
}

// A Plasma installation in a folder: the system's configuration, the user's, and the themes
// Plasma brings (Breeze Dark and Breeze Light with colours of their own, the default without).
struct PlasmaFixture
{
    // Deletes the whole tree when the fixture goes, so the fixture must outlive whatever still
    // reads the paths in roots.
    QTemporaryDir dir;
    PlasmaTheme::Roots roots;

    PlasmaFixture()
    {
        // Order matters: the user's folder comes first and the system's second, and user() and
        // system() below pick them by index.
        roots.configDirs = { dir.filePath("config"), dir.filePath("etc-xdg") };
        // Themes are written to usr-share alone. The local-share folder is never created, so the
        // lookups also run with a user data folder that is missing.
        roots.dataDirs = { dir.filePath("local-share"), dir.filePath("usr-share") };
        const QString themes = dir.filePath("usr-share/plasma/desktoptheme/");
        writeConfig(themes + "breeze-dark/colors",
            "[Colors:View]\nBackgroundNormal=27,30,32\n\n"
            "[Colors:Window]\nBackgroundAlternate=49,54,59\n"
            "BackgroundNormal=42,46,50\n");
        writeConfig(themes + "breeze-light/colors", "[Colors:Window]\nBackgroundNormal=239,240,241\n");
        writeConfig(themes + "default/metadata.json", "{}\n");
    }
    void user(const char* name, const QByteArray& text) { writeConfig(roots.configDirs.at(0) + "/" + name, text); }
    void system(const char* name, const QByteArray& text) { writeConfig(roots.configDirs.at(1) + "/" + name, text); }
};

// The wanted entry is not the first BackgroundNormal: a version group and the button colours stand
// before it, so a reader that ignores groups would take 49,54,59.
const QByteArray darkScheme = "[$Version]\nupdate_info=kwin.upd:animation-speed\n\n[Colors:Button]\n"
                              "BackgroundNormal=49,54,59\n\n[Colors:Window]\nBackgroundNormal=42,46,50\n";
const QByteArray lightScheme = "[Colors:Window]\nBackgroundNormal=239,240,241\n";

} // namespace

// The status icon on light panels: the monochrome colour follows what the panel says (XFCE's
// dark-mode and GTK theme, Plasma's theme and colour scheme), and the coloured figures stay
// legible on a light panel.
class TestLightPanels : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: it calls the one ending in _data to fill the table, then the
    // other once for each row. Renaming one means renaming both.
    void xfcePanel_data();
    void xfcePanel();
    void plasmaEntries_data();
    void plasmaEntries();
    void plasmaPanel_data();
    void plasmaPanel();
    void plasmaPanelFollowsItsFiles();
    void colouredFiguresOnLightPanels_data();
    void colouredFiguresOnLightPanels();
};

void TestLightPanels::xfcePanel_data()
{
    // The values in each row must follow the order and types of these columns, and QFETCH finds
    // them by these names.
    QTest::addColumn<int>("darkMode"); // -1: unset
    QTest::addColumn<QString>("theme"); // "-": unset
    QTest::addColumn<int>("panelDark"); // -1: unknown
    QTest::addColumn<bool>("lightFigure");
    // Dark mode decides before the theme's name does: Adwaita alone is light, as a later row
    // shows.
    QTest::newRow("dark mode on") << 1 << "Adwaita" << 1 << true;
    QTest::newRow("dark mode off, a light theme") << 0 << "Greybird" << 0 << false;
    QTest::newRow("dark mode off, a dark theme") << 0 << "Adwaita-dark" << 1 << true;
    // Off and unset differ. With dark mode off and no theme the panel is known to be light; with
    // both unset, as in the last row, nothing is known.
    QTest::newRow("dark mode off, no theme: GTK's own") << 0 << "-" << 0 << false;
    QTest::newRow("dark mode unset, a light theme") << -1 << "Adwaita" << 0 << false;
    QTest::newRow("nothing from xfconf: the guess as before") << -1 << "-" << -1 << true;
}

void TestLightPanels::xfcePanel()
{
    QFETCH(int, darkMode);
    QFETCH(QString, theme);
    QFETCH(int, panelDark);
    QFETCH(bool, lightFigure);
    const std::optional<bool> mode = darkMode < 0 ? std::nullopt : std::optional<bool>(darkMode == 1);
    const std::optional<QString> name = theme == "-" ? std::nullopt : std::optional<QString>(theme);
    const std::optional<bool> dark = DesktopColorScheme::xfcePanelIsDark(mode, name);
    // Compares the optionals themselves, so an unknown panel is not taken for a light one.
    QCOMPARE(dark, panelDark < 0 ? std::nullopt : std::optional<bool>(panelDark == 1));
    // the panel's word beats a portal and a theme palette that say otherwise
    const QColor colour = DesktopColorScheme::maskColorFor(
        DesktopColorScheme::Preference::Dark, QPalette(QColor(0x20, 0x20, 0x20)), QStringLiteral("XFCE"), dark);
    // The mask is the figure's colour, hence the opposite of the panel's: a light mask on a dark
    // panel. The rows with a light panel are the ones that show the override, as both hints above
    // say dark.
    QCOMPARE(colour, lightFigure ? StatusIconRaster::lightMaskColor() : StatusIconRaster::darkMaskColor());
}

void TestLightPanels::plasmaEntries_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QColor>("colour"); // invalid: none
    QTest::newRow("r,g,b") << QByteArray("[Colors:Window]\nBackgroundNormal=42,46,50\n") << QColor(42, 46, 50);
    // The fourth number is the alpha and is compared as well; blanks around the key, the equals
    // sign and the numbers must not matter.
    QTest::newRow("r,g,b,a, spaced") << QByteArray("[Colors:Window]\n  BackgroundNormal = 1, 2, 3, 200\n")
                                     << QColor(1, 2, 3, 200);
    QTest::newRow("#rrggbb") << QByteArray("[Colors:Window]\nBackgroundNormal=#102030\n") << QColor(0x10, 0x20, 0x30);
    // KConfig may write flags in brackets after a key; the key has to match without them.
    QTest::newRow("a flag after the key")
        << QByteArray("[Colors:Window]\nBackgroundNormal[$e]=9,9,9\n") << QColor(9, 9, 9);
    QTest::newRow("only in another group")
        << QByteArray("[Colors:View]\nBackgroundNormal=1,1,1\n[Colors:Window]\nForegroundNormal=2,2,2\n") << QColor();
    // In KConfig a second bracket names a subgroup, so this entry belongs to another group than
    // Colors:Window.
    QTest::newRow("a group whose name starts alike")
        << QByteArray("[Colors:Window][Inactive]\nBackgroundNormal=1,1,1\n") << QColor();
    QTest::newRow("out of range") << QByteArray("[Colors:Window]\nBackgroundNormal=300,0,0\n") << QColor();
    QTest::newRow("two channels") << QByteArray("[Colors:Window]\nBackgroundNormal=1,2\n") << QColor();
    QTest::newRow("not numbers") << QByteArray("[Colors:Window]\nBackgroundNormal=dark\n") << QColor();
    QTest::newRow("a comment") << QByteArray("[Colors:Window]\n# BackgroundNormal=1,2,3\n") << QColor();
    QTest::newRow("binary junk") << QByteArray("\x00\xff[\n=\n[Colors:Window\n\xfe=") << QColor();
}

void TestLightPanels::plasmaEntries()
{
    QFETCH(QByteArray, text);
    QFETCH(QColor, colour);
    const std::optional<QColor> read
        = PlasmaTheme::colorEntry(text, QStringLiteral("Colors:Window"), QStringLiteral("BackgroundNormal"));
    // A missing entry is turned into an invalid colour, the value the table uses for none.
    QCOMPARE(read.value_or(QColor()), colour);
}

void TestLightPanels::plasmaPanel_data()
{
    // An empty value in one of the four file columns means that the file is not written at all.
    QTest::addColumn<QByteArray>("userPlasmarc");
    QTest::addColumn<QByteArray>("systemPlasmarc");
    QTest::addColumn<QByteArray>("userKdeglobals");
    QTest::addColumn<QByteArray>("systemKdeglobals");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("dark");
    const QByteArray none;
    const QByteArray darkTheme = "[Theme]\nname=breeze-dark\n";
    const QByteArray lightTheme = "[Theme]\nname=breeze-light\n";
    QTest::newRow("nothing set: Breeze, light") << none << none << none << none << "default" << false;
    QTest::newRow("Breeze Dark colours, the default theme follows them")
        << none << none << darkScheme << none << "default" << true;
    // The theme's own 42,46,50 decides over the 239,240,241 of the colour scheme.
    QTest::newRow("Breeze Twilight: light colours, the dark theme")
        << darkTheme << none << lightScheme << none << "breeze-dark" << true;
    QTest::newRow("dark colours, the light theme")
        << lightTheme << none << darkScheme << none << "breeze-light" << false;
    QTest::newRow("the system's dark colours") << none << none << none << darkScheme << "default" << true;
    QTest::newRow("the user's colours over the system's")
        << none << none << lightScheme << darkScheme << "default" << false;
    QTest::newRow("the system's theme") << none << darkTheme << none << none << "breeze-dark" << true;
    // Naming the default theme is a choice too: it hides the system's breeze-dark, and as the
    // default has no colours, the light scheme decides.
    QTest::newRow("the user's theme over the system's")
        << QByteArray("[Theme]\nname=default\n") << darkTheme << lightScheme << none << "default" << false;
    // The name is still reported as configured; without a colours file to be found for it, the
    // darkness comes from kdeglobals.
    QTest::newRow("a theme that is not installed: the colour scheme")
        << QByteArray("[Theme]\nname=gone\n") << none << darkScheme << none << "gone" << true;
    // Unlike the missing theme above, a name with path steps is not passed on: themeName answers
    // with the default.
    QTest::newRow("a theme name that leaves the themes' folder")
        << QByteArray("[Theme]\nname=../../etc-xdg\n") << none << none << none << "default" << false;
    QTest::newRow("a broken colour scheme: Breeze")
        << none << none << QByteArray("[Colors:Window]\nBackgroundNormal=black\n") << none << "default" << false;
}

void TestLightPanels::plasmaPanel()
{
    QFETCH(QByteArray, userPlasmarc);
    QFETCH(QByteArray, systemPlasmarc);
    QFETCH(QByteArray, userKdeglobals);
    QFETCH(QByteArray, systemKdeglobals);
    QFETCH(QString, theme);
    QFETCH(bool, dark);
    // A fresh tree for each row, so no file from an earlier row can take part.
    PlasmaFixture plasma;
    if (!userPlasmarc.isEmpty())
        plasma.user("plasmarc", userPlasmarc);
    if (!systemPlasmarc.isEmpty())
        plasma.system("plasmarc", systemPlasmarc);
    if (!userKdeglobals.isEmpty())
        plasma.user("kdeglobals", userKdeglobals);
    if (!systemKdeglobals.isEmpty())
        plasma.system("kdeglobals", systemKdeglobals);
    QCOMPARE(PlasmaTheme::themeName(plasma.roots), theme);
    QCOMPARE(DesktopColorScheme::plasmaPanelIsDark(plasma.roots), dark);
    // the panel's word beats a portal and a palette that say otherwise
    const QColor colour = DesktopColorScheme::maskColorFor(
        dark ? DesktopColorScheme::Preference::Light : DesktopColorScheme::Preference::Dark,
        QPalette(dark ? QColor(0xF0, 0xF0, 0xF0) : QColor(0x20, 0x20, 0x20)), QStringLiteral("KDE"), dark);
    QCOMPARE(colour, dark ? StatusIconRaster::lightMaskColor() : StatusIconRaster::darkMaskColor());
}

void TestLightPanels::plasmaPanelFollowsItsFiles()
{
    // the session's folders, as a Plasma session sets them
    PlasmaFixture plasma;
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    // Set before the scheme is constructed, together with the folders, so that it starts out as in
    // a KDE session reading the fixture's files.
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    qputenv("XDG_CONFIG_HOME", plasma.roots.configDirs.at(0).toUtf8());
    qputenv("XDG_CONFIG_DIRS", plasma.roots.configDirs.at(1).toUtf8());
    qputenv("XDG_DATA_HOME", plasma.roots.dataDirs.at(0).toUtf8());
    qputenv("XDG_DATA_DIRS", plasma.roots.dataDirs.at(1).toUtf8());
    plasma.user("kdeglobals", lightScheme);
    // No connection is registered under this name, so the object is a disconnected bus and no
    // portal on the machine running the test can answer.
    DesktopColorScheme scheme(QDBusConnection(QStringLiteral("no bus")));
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    QCOMPARE(scheme.maskColor(), StatusIconRaster::darkMaskColor());
    // Created after the first colour is settled, so the counts below cover changes alone.
    QSignalSpy changed(&scheme, &DesktopColorScheme::maskColorChanged);

    // Breeze Dark applied: the colour scheme replaced
    plasma.user("kdeglobals", darkScheme);
    // The retry keeps the event loop running, which notices of changed files need in order to
    // arrive. It ends as soon as the colour matches.
    QTRY_COMPARE_WITH_TIMEOUT(scheme.maskColor(), StatusIconRaster::lightMaskColor(), 5000);
    QCOMPARE(changed.size(), 1);
    // then the light theme, whose own colours the panel takes: the user's first plasmarc
    plasma.user("plasmarc", "[Theme]\nname=breeze-light\n");
    QTRY_COMPARE_WITH_TIMEOUT(scheme.maskColor(), StatusIconRaster::darkMaskColor(), 5000);
    // and the dark theme, written in place
    {
        // Truncating keeps the same file instead of renaming a new one over it, the other way a
        // change can reach the disk. The block closes the file, and so flushes it, before the wait
        // begins.
        QFile file(plasma.roots.configDirs.at(0) + "/plasmarc");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Theme]\nname=breeze-dark\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(scheme.maskColor(), StatusIconRaster::lightMaskColor(), 5000);
    // One signal for each of the three switches, to light, dark and light again; repeated notices
    // of the same change must not add more.
    QCOMPARE(changed.size(), 3);
}

void TestLightPanels::colouredFiguresOnLightPanels_data()
{
    QTest::addColumn<QColor>("panel");
    QTest::newRow("LXQt's light panel") << QColor(0xEF, 0xEF, 0xEF);
    QTest::newRow("Plasma's Breeze panel") << QColor(0xEF, 0xF0, 0xF1);
    QTest::newRow("MATE's panel") << QColor(0xF6, 0xF5, 0xF4);
    QTest::newRow("XFCE without dark mode") << QColor(0xF6, 0xF5, 0xF4);
}

void TestLightPanels::colouredFiguresOnLightPanels()
{
    QFETCH(QColor, panel);
    StatusIconRaster raster;
    // The raster learns about the panel through its mask colour. With neither a preference nor a
    // palette, the desktop's name has to yield the colour for a light panel, which the next line
    // makes sure of.
    raster.setMaskColor(DesktopColorScheme::maskColorFor(std::nullopt, std::nullopt, QStringLiteral("LXQt")));
    QVERIFY(raster.isLightPanel());
    // Left at its defaults as the counterpart for a dark panel; it supplies the figures without a
    // rim.
    StatusIconRaster onDark;
    QVERIFY(!onDark.isLightPanel());

    // every theme's coloured still at 24 px, as a panel shows it
    constexpr int slot = 3; // 24 px
    // Each figure takes 28 px, 24 for itself and 4 for the gap, after a left margin of 4; the
    // height leaves 2 px above and below. Ten themes would give a strip of 284 by 28.
    QImage strip(int(WidgetThemes::allCases.size()) * 28 + 4, 28, QImage::Format_ARGB32);
    strip.fill(panel);
    QPainter painter(&strip);
    // Starts at the highest possible share and keeps the lowest one met. A single theme under 0.9
    // without its rim is enough for the final check.
    double worstWithout = 1.0;
    int at = 4;
    for (WidgetTheme theme : WidgetThemes::allCases) {
        const QIcon still = IconThemeRenderer::previewIcon(theme, true);
        const QImage figure = fromSni(raster.frame(still).pixmaps.at(slot));
        const double legible = legibleOutline(figure, panel);
        // Up to a tenth of the outline may fall short of 3:1.
        QVERIFY2(legible >= 0.9,
            qPrintable(QStringLiteral("%1: %2 of its outline stands out 3:1")
                           .arg(WidgetThemes::rawValue(theme))
                           .arg(legible)));
        // the XEmbed tray's frame over a light tray too
        const QImage trayFrame = TrayIconWindow::renderFrame(still, 24, TrayIconWindow::maskColorOver(panel))
                                     .convertToFormat(QImage::Format_ARGB32);
        // This frame comes from a renderer of its own, so it is measured separately. It was
        // converted to ARGB32 because legibleOutline needs colours that are not multiplied by
        // alpha.
        QVERIFY2(legibleOutline(trayFrame, panel) >= 0.9, qPrintable(WidgetThemes::rawValue(theme)));
        // the same figure made for a dark panel has no rim
        worstWithout = std::min(worstWithout, legibleOutline(fromSni(onDark.frame(still).pixmaps.at(slot)), panel));
        painter.drawImage(at, 2, figure);
        at += 28;
    }
    // Ends painting before the strip is scaled and saved below.
    painter.end();
    // without the rim some figure would not be legible there: the rim is what the check sees
    QVERIFY2(worstWithout < 0.9, qPrintable(QString::number(worstWithout)));
    // Pictures for looking at are written only when the variable names a folder; the checks do not
    // depend on them.
    if (const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS"); !dir.isEmpty()) {
        QString name = QString::fromLatin1(QTest::currentDataTag()).toLower();
        // Makes the row's name fit for a file: "LXQt's light panel" becomes "lxqt-s-light-panel".
        // Lower case has to come first, as capitals would be replaced by dashes.
        name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
        // Enlarged four times without smoothing, so each pixel of the rim stays visible as a
        // block.
        strip.scaled(strip.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .save(dir + QStringLiteral("/coloured-figures-") + name + QStringLiteral(".png"));
    }
}

// Supplies the application object that icons, palettes and the event loop need. The moc file is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestLightPanels)
#include "TestLightPanels.moc"
