/*
 * Answers HTTP requests over loopback TCP on the caller's own thread, driven by socket signals.
 * Each connection gathers bytes in a property of its own socket until the headers and the
 * announced body are in; then the request is recorded, handed to the handler and answered, and the
 * connection closes. The server must be listening before its base address is of use, since the
 * system picks the port. The two free functions give tests a raw client for such listeners and a
 * port number to listen on.
 */
#include "FakeSpotifyServer.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

FakeSpotifyServer::FakeSpotifyServer(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, [this] {
        // Several connections may be pending by the time this runs, so the queue is drained.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool FakeSpotifyServer::start()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

QString FakeSpotifyServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
}

QList<FakeSpotifyServer::Request> FakeSpotifyServer::requestsTo(const QString &path) const
{
    QList<Request> found;
    for (const Request &r : requests) {
        if (r.path() == path)
            found.append(r);
    }
    return found;
}

void FakeSpotifyServer::serve(QTcpSocket *socket)
{
    // A request can arrive in pieces: what earlier calls left in the socket's property goes in
    // front of the new bytes.
    QByteArray data = socket->property("data").toByteArray() + socket->readAll();
    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty("data", data);
        return;
    }
    Request request;
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = QString::fromUtf8(first.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Without a Content-Length the body counts as empty, so a GET is complete at its blank line.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank-line marker: with headerEnd 100 and a length of 20, the request is
    // complete at 124 bytes.
    if (data.size() - headerEnd - 4 < length) {
        socket->setProperty("data", data);
        return;
    }
    request.body = data.mid(headerEnd + 4, length);
    socket->setProperty("data", QByteArray());
    // Recorded before the handler runs, so requests left unanswered are listed too.
    requests.append(request);
    const Reply reply = handler ? handler(request) : Reply{404, {}, {}};
    if (reply.status == 0)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    for (const auto &header : reply.headers)
        out += header.first + ": " + header.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(out);
    socket->write(reply.body);
    // Closes only once the written bytes have gone out.
    socket->disconnectFromHost();
}

QString browserGet(quint16 port, const QString &target, QByteArray *bodyOut)
{
    // The listener runs on this thread: wait in an event loop, never in a blocking call.
    QTcpSocket socket;
    QByteArray answer;
    QEventLoop loop;
    // Ends the wait after ten seconds if the listener never answers.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] {
        socket.write("GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test-browser\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        // The peer closing is the normal end of an answer; the disconnected signal ends the loop
        // then.
        if (error != QAbstractSocket::RemoteHostClosedError)
            loop.quit();
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    answer += socket.readAll();
    if (bodyOut)
        *bodyOut = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    return QString::fromUtf8(answer.left(answer.indexOf("\r\n")));
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The probe closes on return, which releases the port for the caller.
    return probe.serverPort();
}
