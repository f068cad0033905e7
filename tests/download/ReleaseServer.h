#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A small HTTP(S) server on 127.0.0.1 that plays a tool publisher's release downloads: files,
// redirects, a 404 for anything unknown, a route that sends part of its body and then stalls, and
// one that never answers.
class ReleaseServer : public QObject {
    Q_OBJECT
public:
    explicit ReleaseServer(QObject *parent = nullptr);
    ~ReleaseServer() override;

    // Plain HTTP without a configuration, TLS with one.
    bool listen(const QSslConfiguration *tls = nullptr);
    QString baseUrl() const;

    void serveFile(const QString &path, const QByteArray &body);
    void serveRedirect(const QString &path, const QString &location);
    // Announces `declaredLength` bytes, sends `head` and then nothing more.
    void serveStall(const QString &path, const QByteArray &head, qint64 declaredLength);
    // Takes the request and never answers it.
    void serveSilence(const QString &path);
    void remove(const QString &path);
    void clear() { routes.clear(); }
    int hits(const QString &path) const { return hitCounts.value(path); }

private:
    struct Route {
        enum Kind { File, Redirect, Stall, Silence } kind = File;
        QByteArray body;
        QString location;
        qint64 declaredLength = 0;
    };
    void onConnection();
    void answer(QTcpSocket *socket, const QString &path);

    QTcpServer *server = nullptr;
    bool secure = false;
    QHash<QString, Route> routes;
    QHash<QString, int> hitCounts;
};
