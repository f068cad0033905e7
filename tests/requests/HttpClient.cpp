#include "HttpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QSslCertificate>
#include <QSslKey>

#include "requests/RequestServer.h"
#include "requests/SelfSignedCert.h"

namespace TestSupport {

QByteArray HttpReply::header(const QByteArray &name) const
{
    // The first match wins when a header is repeated. A missing header and one with an empty value
    // both give an empty result.
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

bool parseReply(const QByteArray &data, HttpReply &reply, bool bodiless)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = data.left(end).split('\n');
    HttpReply parsed;
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    if (statusLine.size() < 2)
        return false;
    parsed.status = statusLine.at(1).toInt();
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        parsed.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 && !bodiless)
            length = value.toLongLong();
    }
    if (data.size() < end + 4 + length)
        return false;
    parsed.body = data.mid(end + 4, length);
    reply = parsed;
    return true;
}

HttpReply httpRequest(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body,
                      const HeaderList &headers, const QByteArray &host)
{
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\n";
    if (host == "default")
        request += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    else if (!host.isEmpty())
        request += "Host: " + host + "\r\n";
    for (const auto &pair : headers)
        request += pair.first + ": " + pair.second + "\r\n";
    // A POST states its length even when the body is empty, as "Content-Length: 0".
    if (!body.isEmpty() || method == "POST")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;

    QTcpSocket socket;
    QEventLoop loop;
    QByteArray received;
    HttpReply reply;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // `loop` is the context object and is destroyed before `socket`, so signals sent while the
    // socket is torn down no longer reach lambdas that refer to destroyed locals.
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        received += socket.readAll();
        if (parseReply(received, reply))
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    return reply;
}

bool Connection::open(quint16 port, bool secure, const QList<QSslCipher> &ciphers, const QHostAddress &from)
{
    if (secure) {
        auto *ssl = new QSslSocket;
        socket.reset(ssl);
        ssl->setProxy(QNetworkProxy::NoProxy);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (!ciphers.isEmpty()) {
            configuration.setCiphers(ciphers);
            configuration.setProtocol(QSsl::TlsV1_2);
        }
        ssl->setSslConfiguration(configuration);
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    } else {
        socket = std::make_unique<QTcpSocket>();
        // A proxy from the environment would carry the call elsewhere and refuse the bind.
        socket->setProxy(QNetworkProxy::NoProxy);
        if (!from.isNull() && !socket->bind(from))
            return false;
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [this] { received += socket->readAll(); });
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (secure ? static_cast<QSslSocket *>(socket.get())->isEncrypted()
                   : socket->state() == QAbstractSocket::ConnectedState)
            return true;
        if (socket->state() == QAbstractSocket::UnconnectedState)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return false;
}

void Connection::send(const QByteArray &bytes)
{
    socket->write(bytes);
    socket->flush();
}

QList<HttpReply> Connection::replies() const
{
    QList<HttpReply> out;
    QByteArray rest = received;
    HttpReply reply;
    while (parseReply(rest, reply, bodilessReplies.contains(int(out.size())))) {
        out.append(reply);
        const qsizetype headEnd = rest.indexOf("\r\n\r\n") + 4;
        rest.remove(0, headEnd + reply.body.size());
        reply = HttpReply();
    }
    return out;
}

bool Connection::waitForReplies(int count)
{
    QDeadlineTimer deadline(10000);
    while (replies().size() < count) {
        if (deadline.hasExpired() || (socket->state() == QAbstractSocket::UnconnectedState && socket->bytesAvailable() == 0))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool Connection::waitForBytes(qsizetype count)
{
    QDeadlineTimer deadline(10000);
    while (received.size() < count) {
        if (deadline.hasExpired() || (socket->state() == QAbstractSocket::UnconnectedState && socket->bytesAvailable() == 0))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool Connection::waitForClose()
{
    QDeadlineTimer deadline(10000);
    while (socket->state() != QAbstractSocket::UnconnectedState) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    received += socket->readAll();
    return true;
}

QByteArray get(const QByteArray &target, const QByteArray &extraHeaders)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

QByteArray post(const QByteArray &target, const QByteArray &body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray kjLogin(const QString &password)
{
    return post("/kj/api/login", QJsonDocument(QJsonObject{{"password", password}}).toJson(QJsonDocument::Compact));
}

quint16 freePort()
{
    // Port 0 lets the system choose. The probe stops listening when it goes out of scope, which
    // releases the port for the caller.
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

bool trustRemoteCertificate(QSslConfiguration &tls, QString *failure)
{
    QSslCertificate certificate;
    QSslKey key;
    if (!SelfSignedCert::loadOrCreate(RequestServer::candidateAddresses(), certificate, key, failure))
        return false;
    tls = QSslConfiguration::defaultConfiguration();
    // This replaces the default authorities instead of adding to them. On failure above, `tls` is
    // left as it was.
    tls.setCaCertificates({certificate});
    return true;
}

} // namespace TestSupport
