#pragma once

#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QString>
#include <QTcpSocket>

namespace TestSupport {

struct HttpReply {
    int status = 0;  // 0 when no complete reply arrived
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Parses one complete reply (status line, headers, a body of Content-Length bytes, none for a
// bodiless reply) from the start of `data`; false while more bytes are needed.
bool parseReply(const QByteArray &data, HttpReply &reply, bool bodiless = false);

// One plain HTTP/1.1 request to 127.0.0.1, written by hand so a test controls every byte (the
// Host header included: pass an empty host to send none). Runs the event loop while it waits,
// so a server in the same thread answers.
HttpReply httpRequest(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                      const HeaderList &headers = {}, const QByteArray &host = QByteArrayLiteral("default"));

// One connection to 127.0.0.1 a test writes raw bytes to and reads every reply from, plain or
// TLS. Runs the event loop while it waits.
struct Connection {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray received;
    // The places (from 0) of the replies that answer HEAD: a head without its body.
    QSet<int> bodilessReplies;

    // `ciphers` limits a TLS connection to TLS 1.2 with those suites. `from` binds the socket to a
    // loopback address of its own, to stand for another phone.
    bool open(quint16 port, bool secure, const QList<QSslCipher> &ciphers = {}, const QHostAddress &from = {});
    void send(const QByteArray &bytes);
    // Every complete reply received so far, in order.
    QList<HttpReply> replies() const;
    bool waitForReplies(int count);
    // Waits until at least `count` bytes have come.
    bool waitForBytes(qsizetype count);
    bool waitForClose();
};

// A GET request as a phone writes it, with any further header lines (each ending in CRLF).
QByteArray get(const QByteArray &target, const QByteArray &extraHeaders = {});
// A POST request with a JSON body.
QByteArray post(const QByteArray &target, const QByteArray &body);
QByteArray kjLogin(const QString &password);

// A port on the IPv4 any-address that nothing listens on right now, which something else may
// take before it is used: only for a port a server can't be asked to choose itself (listening
// on port 0), such as the KJ remote's secure port or one the program reads from its settings.
quint16 freePort();

// `tls` set to trust exactly the certificate the KJ remote's secure listener presents (loaded or
// made as the server does it); false, with the reason in `failure`, when there is none.
bool trustRemoteCertificate(QSslConfiguration &tls, QString *failure);

} // namespace TestSupport
