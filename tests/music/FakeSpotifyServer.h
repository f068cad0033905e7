#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 that plays the Spotify accounts service and Web API for
// the tests: each request is recorded and answered by the handler (or by a plain 404), one
// request a connection. A reply with status 0 leaves its request unanswered.
class FakeSpotifyServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        // The request target as sent, path and query.
        QString target;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QString path() const { return target.section(QLatin1Char('?'), 0, 0); }
        QUrlQuery query() const { return QUrlQuery(target.section(QLatin1Char('?'), 1)); }
        QUrlQuery form() const { return QUrlQuery(QString::fromUtf8(body)); }
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        static Reply json(const QByteArray &body, int status = 200) { return {status, body, {{"Content-Type", "application/json"}}}; }
    };
    using Handler = std::function<Reply(const Request &)>;

    explicit FakeSpotifyServer(QObject *parent = nullptr);
    bool start();
    QString baseUrl() const;
    void setHandler(Handler h) { handler = std::move(h); }
    QList<Request> requests;
    // The requests whose path is `path`.
    QList<Request> requestsTo(const QString &path) const;

private:
    void serve(QTcpSocket *socket);

    QTcpServer server;
    Handler handler;
};

// A plain GET to a loopback port as a browser would send it; answers the status line, or an empty
// text when nothing answered.
QString browserGet(quint16 port, const QString &target, QByteArray *bodyOut = nullptr);
// A port on 127.0.0.1 that was free a moment ago.
quint16 freeLoopbackPort();
