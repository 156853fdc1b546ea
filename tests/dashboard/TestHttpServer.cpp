/*
 * Answers HTTP requests on loopback from a table of prepared routes, on a thread of its own.
 * Listening, closing and deleting the worker are handed to that thread by blocking calls, so
 * sockets are touched there alone and the caller returns to a finished result. Every complete
 * request passes through routeFor(), which counts it and copies its route under the mutex that
 * setRoute() and hits() also take. Routes can therefore change while the server runs, and a change
 * applies from the next request on.
 */
#include "TestHttpServer.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class TestHttpServer::Worker : public QObject
{
public:
    explicit Worker(TestHttpServer* owner)
        : m_owner(owner)
    {
    }

    quint16 listen(quint16 port)
    {
        // Created here and not in the constructor, because this runs in the server thread and a
        // socket object belongs to the thread that creates it.
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, port))
            return 0;
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
        return m_server->serverPort();
    }

    void close()
    {
        if (m_server)
            m_server->close();
        // Hung and pending connections end with the server.
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->abort();
    }

private:
    void serve(QTcpSocket* socket)
    {
        // Makes the socket a child of the worker, where close() finds connections that are hung or
        // still waiting for a delayed answer.
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A request may arrive in pieces, so the bytes are kept per socket until the blank
            // line that ends the headers.
            QByteArray& buffer = m_buffers[socket];
            buffer += socket->readAll();
            if (!buffer.contains("\r\n\r\n"))
                return;
            const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
            // buffer refers to the entry removed here, so it must not be used from this point on.
            m_buffers.remove(socket);
            const QList<QByteArray> parts = requestLine.split(' ');
            // "GET /api/health HTTP/1.1" splits into three parts and the middle one is the path. A
            // query string stays part of it.
            const QString path = parts.size() >= 2 ? QString::fromLatin1(parts[1]) : QString();
            Route route;
            if (!m_owner->routeFor(path, &route)) {
                route.status = 404;
                route.body = "not found";
            }
            // The hit is already counted. The connection stays open until the client leaves or
            // close() aborts it.
            if (route.hang)
                return;
            // Holds a copy of the route, so a delayed answer keeps its content even if the route
            // is replaced meanwhile.
            auto answer = [socket, route] {
                QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " Test\r\n";
                // HTTP allows no body with 204 and 304, so neither the body nor its headers are
                // sent.
                if (route.status != 204 && route.status != 304) {
                    response += "Content-Type: " + route.contentType + "\r\n";
                    response += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
                }
                if (!route.location.isEmpty())
                    response += "Location: " + route.location + "\r\n";
                response += "Connection: close\r\n\r\n";
                if (route.status != 204 && route.status != 304)
                    response += route.body;
                socket->write(response);
                socket->disconnectFromHost();
            };
            // The socket is the timer's context: if it is deleted before the delay is over, the
            // answer is dropped.
            if (route.delayMs > 0)
                QTimer::singleShot(route.delayMs, socket, answer);
            else
                answer();
        });
    }

    TestHttpServer* m_owner;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

TestHttpServer::TestHttpServer()
{
    m_thread.start();
    m_worker = new Worker(this);
    m_worker->moveToThread(&m_thread);
}

// The order matters: blocking calls need the thread's event loop, so the worker is closed and
// deleted before quit(). After it they would wait for ever.
TestHttpServer::~TestHttpServer()
{
    close();
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool TestHttpServer::listen(quint16 port)
{
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        m_worker, [&] { bound = m_worker->listen(port); }, Qt::BlockingQueuedConnection);
    m_port = bound;
    return bound != 0;
}

void TestHttpServer::close()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->close(); }, Qt::BlockingQueuedConnection);
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void TestHttpServer::setRoute(const QString& path, const Route& route)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, route);
}

void TestHttpServer::serveHealthy()
{
    setRoute(QStringLiteral("/api/health"), healthyRoute());
}

int TestHttpServer::hits(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    return m_hits.value(path);
}

bool TestHttpServer::routeFor(const QString& path, Route* route)
{
    QMutexLocker lock(&m_mutex);
    // Unknown paths are counted too, so hits() also tells of requests that got a 404.
    ++m_hits[path];
    const auto found = m_routes.constFind(path);
    if (found == m_routes.constEnd())
        return false;
    *route = *found;
    return true;
}

quint16 TestHttpServer::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TestHttpServer::Route TestHttpServer::healthyRoute()
{
    Route route;
    route.body = R"({"status": "ok", "service": "zel-vora", "version": "test"})";
    route.contentType = "application/json";
    return route;
}

TestHttpServer::Route TestHttpServer::page(const QByteArray& html)
{
    Route route;
    route.body = html;
    route.contentType = "text/html; charset=utf-8";
    return route;
}
