#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

/**
 * A small HTTP/1.1 server on 127.0.0.1 for the dashboard tests. It runs on its own thread, so it
 * answers while the code under test blocks the main thread, as a real server in another process would.
 */
class TestHttpServer
{
public:
    struct Route
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "text/plain";
        int delayMs = 0; ///< answer only after this long
        bool hang = false; ///< accept the request and never answer
        QByteArray location; ///< Location header of a redirect
    };

    TestHttpServer();
    ~TestHttpServer();

    /// Listens on port (0: any free port). Returns false when the port is taken.
    bool listen(quint16 port = 0);
    void close();
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    void setRoute(const QString& path, const Route& route);
    /// The health answer of a Zel Vora server.
    void serveHealthy();
    int hits(const QString& path) const;

    /// A port nobody listens on (just released by a listener of ours).
    static quint16 freePort();
    static Route healthyRoute();
    static Route page(const QByteArray& html);

    // Used by the server thread.
    bool routeFor(const QString& path, Route* route);

private:
    class Worker;
    QThread m_thread;
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_hits;
};
