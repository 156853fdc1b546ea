#pragma once

#include <QUrl>
#include <QWebEnginePage>

/**
 * The dashboard's web page. Whatever the page wants to open in a new window (a link with a
 * new-window target, window.open) is handed out through externalUrlRequested instead, and no
 * window or page is ever created for it inside the app.
 */
class DashboardPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit DashboardPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    /// Web addresses and mail links may leave the app; other schemes (file:, custom handlers)
    /// chosen by page content are not handed to the desktop.
    static bool isExternallyOpenable(const QUrl& url);

signals:
    void externalUrlRequested(const QUrl& url);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
};
