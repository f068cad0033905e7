#include "ReleaseServer.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

ReleaseServer::ReleaseServer(QObject *parent) : QObject(parent) {}

ReleaseServer::~ReleaseServer() = default;

bool ReleaseServer::listen(const QSslConfiguration *tls)
{
    if (tls) {
        auto *ssl = new QSslServer(this);
        ssl->setSslConfiguration(*tls);
        server = ssl;
        secure = true;
    } else {
        server = new QTcpServer(this);
    }
    // QSslServer queues a socket only after its TLS handshake, so this signal hands over
    // connections ready for HTTP in both modes.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &ReleaseServer::onConnection);
    // Port 0 lets the system pick a free port; baseUrl reads it back.
    return server->listen(QHostAddress::LocalHost, 0);
}

QString ReleaseServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(secure ? QStringLiteral("https") : QStringLiteral("http")).arg(server->serverPort());
}

void ReleaseServer::serveFile(const QString &path, const QByteArray &body)
{
    routes.insert(path, Route{Route::File, body, {}, 0});
}

void ReleaseServer::serveRedirect(const QString &path, const QString &location)
{
    routes.insert(path, Route{Route::Redirect, {}, location, 0});
}

void ReleaseServer::serveStall(const QString &path, const QByteArray &head, qint64 declaredLength)
{
    routes.insert(path, Route{Route::Stall, head, {}, declaredLength});
}

void ReleaseServer::serveSilence(const QString &path)
{
    routes.insert(path, Route{Route::Silence, {}, {}, 0});
}

void ReleaseServer::remove(const QString &path)
{
    routes.remove(path);
}

void ReleaseServer::onConnection()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        // A header may arrive in pieces, so the buffer outlives each call and nothing is answered
        // before the blank line. "GET /file HTTP/1.1" splits at the spaces, and element 1,
        // "/file", is the path.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->remove(0, end + 4);
            answer(socket, requestLine.size() > 1 ? QString::fromUtf8(requestLine.at(1)) : QString());
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ReleaseServer::answer(QTcpSocket *socket, const QString &path)
{
    hitCounts[path] += 1;
    const auto it = routes.constFind(path);
    if (it == routes.constEnd()) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNot Found");
        socket->disconnectFromHost();
        return;
    }
    const Route &route = *it;
    switch (route.kind) {
    case Route::File:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                      + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n");
        socket->write(route.body);
        socket->disconnectFromHost();
        break;
    case Route::Redirect:
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + route.location.toUtf8()
                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        break;
    case Route::Stall:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                      + QByteArray::number(route.declaredLength) + "\r\n\r\n");
        socket->write(route.body);
        socket->flush();
        break;
    case Route::Silence:
        break;
    }
}
