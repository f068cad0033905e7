#pragma once

#include <optional>

#include <QSslConfiguration>
#include <QTcpServer>

class QTcpSocket;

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
};

// A listener that accepts every connection itself, so that no number of half-open or silent
// connections stops it accepting. Each accepted socket is served by a RequestConnection, which
// runs the TLS handshake (when the listener has a configuration), holds the phone to the
// request limits and to one request at a time, and hands the HTTP server one local socket per
// phone, whose peer address is the phone's. The HTTP server bound to this listener sees only
// those sockets.
class RequestListener : public QTcpServer {
    Q_OBJECT

public:
    explicit RequestListener(QObject *parent = nullptr);

    // Connections accepted after this call are encrypted with the configuration.
    void setSslConfiguration(const QSslConfiguration &configuration);
    void setLimits(const RequestLimits &limits);
    const RequestLimits &limits() const { return requestLimits; }

    // Queues a socket for the HTTP server bound to this listener.
    void handOn(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr handle) override;

private:
    std::optional<QSslConfiguration> sslConfiguration;
    RequestLimits requestLimits;
};
