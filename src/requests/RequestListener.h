#pragma once

#include <list>
#include <optional>

#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>

class QTcpSocket;
class RequestConnection;

// The limits every connection of a listener is held to.
struct RequestLimits {
    // Request line and headers together.
    int maxHeadBytes = 16 * 1024;
    int maxTargetBytes = 8 * 1024;
    qint64 maxBodyBytes = 1024 * 1024;
    // A TLS hello and handshake must be complete within this time.
    int handshakeTimeoutMs = 10000;
    // A connection with no request in progress is closed after this time.
    int idleTimeoutMs = 120000;
    // A request head must be complete within this time of its first byte.
    int headTimeoutMs = 10000;
    // Connections one listener holds at most; 0 takes as many as the open-file limit leaves
    // room for (RequestListener::connectionCapFor).
    int maxConnections = 0;
};

// A listener that accepts every connection itself, so that no number of half-open or silent
// connections stops it accepting. Each accepted socket is served by a RequestConnection, which
// runs the TLS handshake (when the listener has a configuration), holds the phone to the
// request limits and to one request at a time, and hands the HTTP server one local socket per
// phone, whose peer address is the phone's. The HTTP server bound to this listener sees only
// those sockets. At its connection cap a new connection pushes out one of the address that
// holds the most, the one of them that has waited longest without completing a request, so a
// phone that speaks always gets in and one address opening many cannot push out the others.
class RequestListener : public QTcpServer {
    Q_OBJECT

public:
    explicit RequestListener(QObject *parent = nullptr);
    ~RequestListener() override;

    // Connections accepted after this call are encrypted with the configuration.
    void setSslConfiguration(const QSslConfiguration &configuration);
    // What connections are encrypted with; empty for a plain listener.
    const std::optional<QSslConfiguration> &tlsConfiguration() const { return sslConfiguration; }
    void setLimits(const RequestLimits &limits);
    const RequestLimits &limits() const { return requestLimits; }

    // Queues a socket for the HTTP server bound to this listener.
    void handOn(QTcpSocket *socket);

    // The connections one listener may hold under an open-file limit: room is kept for the
    // program's own files, and the rest is shared by the two listeners, each connection taking
    // up to three descriptors (the phone's socket and the pair to the HTTP server).
    static int connectionCapFor(qint64 openFileLimit);

    // Bookkeeping of the connections, kept in the order of how long each has waited without
    // completing a request (longest first).
    void track(RequestConnection *connection);
    void untrack(RequestConnection *connection);
    void requestCompleted(RequestConnection *connection);

protected:
    void incomingConnection(qintptr handle) override;

private:
    // Closes, of the address that holds the most connections, the one that has waited longest
    // without completing a request; false when every connection has a request being answered.
    bool pushOutFromBusiestAddress();

    std::optional<QSslConfiguration> sslConfiguration;
    RequestLimits requestLimits;
    int connectionCap = 0;
    std::list<RequestConnection *> connections;
    QHash<QHostAddress, int> heldByAddress;
};
