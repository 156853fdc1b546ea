#include "WebEngineSetup.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <unistd.h>

namespace WebEngineSetup {

QByteArray chromiumSwitches()
{
    // The window is always dark; pages asking prefers-color-scheme get the same answer.
    return QByteArrayLiteral("--force-dark-mode");
}

void prepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains(chromiumSwitches()))
        flags = (flags + ' ' + chromiumSwitches()).trimmed();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // On Linux the engine leaves pages out of the accessibility tree unless this is set; with it,
    // Chromium's accessibility follows Qt's, which turns on only while an assistive technology
    // (a screen reader, AT-SPI's IsEnabled) runs: no cost otherwise.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    // Our users are not root; CI and containers are, and Chromium will not start its sandbox there.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

bool isSoftwareRenderer(const QString& renderer)
{
    const QString name = renderer.toLower();
    for (const char* software :
        { "llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer", "gdi generic" })
        if (name.contains(QLatin1String(software)))
            return true;
    return false;
}

namespace {

// The renderer of a throwaway context on the default surface; empty when there is no OpenGL.
QString openGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

} // namespace

bool chooseCompositing()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        return qEnvironmentVariable("QT_QUICK_BACKEND") == u"software";
    const QString renderer = openGlRenderer();
    if (!renderer.isEmpty() && !isSoftwareRenderer(renderer))
        return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

} // namespace WebEngineSetup
