/*
 * Sends hand-built HTTP requests to a server on the local machine and parses what comes back; it
 * also finds a port and prepares TLS settings for such tests. httpRequest gathers bytes as they
 * arrive and hands the whole buffer to parseReply after each read, until that reports a complete
 * reply. A timeout, disconnect or socket error also ends the wait, and the reply then keeps its
 * default status of 0.
 */
#include "HttpClient.h"

#include <QEventLoop>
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

bool parseReply(const QByteArray &data, HttpReply &reply)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = data.left(end).split('\n');
    // Filled separately and copied to `reply` only at the end, so incomplete data leaves the
    // caller's object unchanged.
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
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // The 4 covers the blank line's "\r\n\r\n": with `end` at 40 and a length of 10, 54 bytes are
    // needed. Without a Content-Length header the body counts as empty, and bytes past the length
    // are ignored.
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
