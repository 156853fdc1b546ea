// A tiny desktop application for the X11 tests: one window with a chosen WM_CLASS that reports
// its close event on standard output. Arguments: wm-class title [--activate]
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdio>

namespace {

class Window : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        std::printf("closeEvent\n");
        std::fflush(stdout);
        event->accept();
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QByteArray wmClass = args.at(1).toUtf8();

    Window window(args.at(2));
    window.setWindowTitle(args.at(2));
    window.resize(320, 120);
    window.setAlignment(Qt::AlignCenter);
    // instance and class, as the test's desktop entry expects them
    window.winId();
    if (auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>()) {
        const QByteArray value = wmClass.toLower() + '\0' + wmClass + '\0';
        xcb_icccm_set_wm_class(
            x11->connection(), xcb_window_t(window.winId()), uint32_t(value.size()), value.constData());
    }
    window.show();
    if (args.contains(QStringLiteral("--activate"))) {
        QTimer::singleShot(300, &window, [&window] {
            window.raise();
            window.activateWindow();
        });
    }
    std::printf("shown\n");
    std::fflush(stdout);
    return app.exec();
}
