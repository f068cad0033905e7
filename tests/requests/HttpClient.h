#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>

namespace TestSupport {

struct HttpReply {
    int status = 0;  // 0 when no complete reply arrived
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Parses one complete reply (status line, headers, a body of Content-Length bytes) from the
// start of `data`; false while more bytes are needed.
bool parseReply(const QByteArray &data, HttpReply &reply);

// One plain HTTP/1.1 request to 127.0.0.1, written by hand so a test controls every byte (the
// Host header included: pass an empty host to send none). Runs the event loop while it waits,
// so a server in the same thread answers.
HttpReply httpRequest(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                      const HeaderList &headers = {}, const QByteArray &host = QByteArrayLiteral("default"));

// A port on the IPv4 any-address that nothing listens on right now, which something else may
// take before it is used: only for a port a server can't be asked to choose itself (listening
// on port 0), such as the KJ remote's secure port or one the program reads from its settings.
quint16 freePort();

// `tls` set to trust exactly the certificate the KJ remote's secure listener presents (loaded or
// made as the server does it); false, with the reason in `failure`, when there is none.
bool trustRemoteCertificate(QSslConfiguration &tls, QString *failure);

} // namespace TestSupport
