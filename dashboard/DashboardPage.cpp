#include "DashboardPage.h"

#include <QWebEngineNewWindowRequest>

DashboardPage::DashboardPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
    // The request carries the target URL (createWindow does not). Leaving it unhandled makes
    // the engine fall back to createWindow, which declines, so nothing opens in the app.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        const QUrl url = request.requestedUrl();
        if (isExternallyOpenable(url))
            emit externalUrlRequested(url);
    });
}

bool DashboardPage::isExternallyOpenable(const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

QWebEnginePage* DashboardPage::createWindow(WebWindowType)
{
    return nullptr;
}
