#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

class PhoneSocket;
class QIODevice;
class QSslConfiguration;
class QSslSocket;
class QTcpSocket;
class RequestListener;

// One phone's connection, between its socket and the HTTP server. Requests are passed on one
// at a time, each only after the reply to the one before has gone back, so replies keep the
// order of the requests; each request gets one reply, and whatever else the HTTP server writes
// is dropped. A request line and headers over the listener's limits, a target over
// its limit or a body announced over its limit are refused (431, 414, 413) before they are
// buffered, and the connection is dropped; so is one whose reply was asked to close it
// ("Connection: close", or HTTP/1.0 without keep-alive). Bytes are read from the phone only
// while a request is being taken in and its replies are not piling up unread, so memory stays
// bounded whatever the phone sends. A request head must be complete within the listener's head
// time; header lines that could be read two ways (by this layer and by the HTTP server behind
// it) and request lines the HTTP server cannot read are refused with 400. Nothing is upgraded:
// a request asking for another protocol is answered as if it had not asked. A HEAD request gets
// the head of the reply to GET. A phone that asks to be told before it sends a body
// ("Expect: 100-continue") is told "100 Continue" once the head is taken. A plain connection
// whose phone ends its side is answered for every request it completed, then closed. Deletes
// itself once the phone's socket closes.
class RequestConnection : public QObject {
    Q_OBJECT

public:
    // `tls` null serves plain HTTP; the handle is closed when it cannot be used.
    RequestConnection(qintptr handle, const QSslConfiguration *tls, RequestListener *listener);
    ~RequestConnection() override;

    // True unless a complete request is being answered.
    bool waitingForRequest() const;
    // The phone's address, as it was when the connection was accepted.
    const QHostAddress &peerAddress() const { return peer; }
    // Closes the connection at once, to make room for another.
    void pushOut();

private:
    enum class State { Head, Body, AwaitingReply, Closing };
    enum class HeadResult { Incomplete, Taken, Refused };

    void readClient();
    void clientInputEnded();
    HeadResult takeHead();
    void refuse(int status, const char *reason);
    void headTimedOut();
    bool openServerSide();
    void readReply();
    // Sends the phone the part of `data` that belongs to the reply being answered.
    void takeReplyBytes(const QByteArray &data);
    void replyDone();
    void serverClosed();
    void close();
    void abort();
    void restartIdleTimer();
    void disconnectClient();
    void abortClient();

    RequestListener *listener = nullptr;
    // The phone's socket: `plainClient` or `secureClient`, whichever serves it.
    QIODevice *client = nullptr;
    PhoneSocket *plainClient = nullptr;
    QSslSocket *secureClient = nullptr;
    QHostAddress peer;
    quint16 peerPort = 0;
    // The phone has ended its side: once what it sent is answered, the connection closes.
    bool inputEnded = false;
    // This side of the local socket pair whose other end the HTTP server reads.
    QTcpSocket *serverSide = nullptr;
    State state = State::Head;
    bool ready = false;
    // Bytes read from the phone and not yet passed on.
    QByteArray pending;
    qint64 bodyLeft = 0;
    bool closeAfterReply = false;
    // False for a HEAD request, passed on as GET: the reply's head goes back, its body does not.
    bool replyHasBody = true;
    // The reply's framing as it goes back: its head until complete, then the body count.
    QByteArray replyHead;
    bool replyHeadDone = false;
    qint64 replyBodyLeft = 0;
    bool replyUntilClose = false;
    QTimer handshakeTimer;
    QTimer idleTimer;
    QTimer headTimer;
};
