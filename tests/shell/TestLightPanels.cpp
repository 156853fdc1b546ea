#include "DesktopColorScheme.h"
#include "StatusIconRaster.h"
#include "TrayIconWindow.h"

#include "agent/icon/IconThemeRenderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {

QImage fromSni(const SniIconPixmap& pixmap)
{
    QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
    const auto* data = reinterpret_cast<const quint32*>(pixmap.bytes.constData());
    for (int y = 0; y < pixmap.height; ++y)
        for (int x = 0; x < pixmap.width; ++x)
            image.setPixel(x, y, qFromBigEndian(data[y * pixmap.width + x]));
    return image;
}

double luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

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
            if (qAlpha(figure.pixel(x, y)) < 128)
                continue;
            bool edge = false;
            for (const QPoint d : { QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1) }) {
                const QPoint n = QPoint(x, y) + d;
                edge = edge || !figure.rect().contains(n) || qAlpha(figure.pixel(n)) < 128;
            }
            if (!edge)
                continue;
            ++outline;
            const QRgb p = figure.pixel(x, y);
            const double a = qAlpha(p) / 255.0;
            const QColor over(int(qRed(p) * a + panel.red() * (1 - a)), int(qGreen(p) * a + panel.green() * (1 - a)),
                int(qBlue(p) * a + panel.blue() * (1 - a)));
            legible += contrast(over, panel) >= 3.0 ? 1 : 0;
        }
    }
    return outline ? double(legible) / outline : 0.0;
}

} // namespace

// The status icon on light panels: the monochrome colour follows what the panel says (XFCE's
// dark-mode and GTK theme), and the coloured figures stay legible on a light panel.
class TestLightPanels : public QObject
{
    Q_OBJECT

private slots:
    void xfcePanel_data();
    void xfcePanel();
    void colouredFiguresOnLightPanels_data();
    void colouredFiguresOnLightPanels();
};

void TestLightPanels::xfcePanel_data()
{
    QTest::addColumn<int>("darkMode"); // -1: unset
    QTest::addColumn<QString>("theme"); // "-": unset
    QTest::addColumn<int>("panelDark"); // -1: unknown
    QTest::addColumn<bool>("lightFigure");
    QTest::newRow("dark mode on") << 1 << "Adwaita" << 1 << true;
    QTest::newRow("dark mode off, a light theme") << 0 << "Greybird" << 0 << false;
    QTest::newRow("dark mode off, a dark theme") << 0 << "Adwaita-dark" << 1 << true;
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
    QCOMPARE(dark, panelDark < 0 ? std::nullopt : std::optional<bool>(panelDark == 1));
    // the panel's word beats a portal and a theme palette that say otherwise
    const QColor colour = DesktopColorScheme::maskColorFor(
        DesktopColorScheme::Preference::Dark, QPalette(QColor(0x20, 0x20, 0x20)), QStringLiteral("XFCE"), dark);
    QCOMPARE(colour, lightFigure ? StatusIconRaster::lightMaskColor() : StatusIconRaster::darkMaskColor());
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
    raster.setMaskColor(DesktopColorScheme::maskColorFor(std::nullopt, std::nullopt, QStringLiteral("LXQt")));
    QVERIFY(raster.isLightPanel());
    StatusIconRaster onDark;
    QVERIFY(!onDark.isLightPanel());

    // every theme's coloured still at 24 px, as a panel shows it
    constexpr int slot = 3; // 24 px
    QImage strip(int(WidgetThemes::allCases.size()) * 28 + 4, 28, QImage::Format_ARGB32);
    strip.fill(panel);
    QPainter painter(&strip);
    double worstWithout = 1.0;
    int at = 4;
    for (WidgetTheme theme : WidgetThemes::allCases) {
        const QIcon still = IconThemeRenderer::previewIcon(theme, true);
        const QImage figure = fromSni(raster.frame(still).pixmaps.at(slot));
        const double legible = legibleOutline(figure, panel);
        QVERIFY2(legible >= 0.9,
            qPrintable(QStringLiteral("%1: %2 of its outline stands out 3:1")
                           .arg(WidgetThemes::rawValue(theme))
                           .arg(legible)));
        // the XEmbed tray's frame over a light tray too
        const QImage trayFrame = TrayIconWindow::renderFrame(still, 24, TrayIconWindow::maskColorOver(panel))
                                     .convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(legibleOutline(trayFrame, panel) >= 0.9, qPrintable(WidgetThemes::rawValue(theme)));
        // the same figure made for a dark panel has no rim
        worstWithout = std::min(worstWithout, legibleOutline(fromSni(onDark.frame(still).pixmaps.at(slot)), panel));
        painter.drawImage(at, 2, figure);
        at += 28;
    }
    painter.end();
    // without the rim some figure would not be legible there: the rim is what the check sees
    QVERIFY2(worstWithout < 0.9, qPrintable(QString::number(worstWithout)));
    if (const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS"); !dir.isEmpty()) {
        QString name = QString::fromLatin1(QTest::currentDataTag()).toLower();
        name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
        strip.scaled(strip.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .save(dir + QStringLiteral("/coloured-figures-") + name + QStringLiteral(".png"));
    }
}

QTEST_MAIN(TestLightPanels)
#include "TestLightPanels.moc"
