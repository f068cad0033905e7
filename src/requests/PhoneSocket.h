#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>

class QSocketNotifier;

// A phone's plain TCP connection. Unlike QTcpSocket, which closes the whole connection when the
// phone ends its side, it stays writable after a half-close: what the phone sent before can still
// be read, readChannelFinished() says that nothing more will come, and replies still go out.
// The phone is read only while fewer than the read buffer's size of bytes are held unread.
class PhoneSocket : public QIODevice {
    Q_OBJECT

public:
    explicit PhoneSocket(QObject *parent = nullptr);
    ~PhoneSocket() override;

    // Takes over a connected socket; false, with the handle left as it was, when it can't be used.
    bool setSocketDescriptor(qintptr handle);
    const QHostAddress &peerAddress() const { return peer; }
    quint16 peerPort() const { return port; }
    // Bytes held unread at most; 0 for no limit.
    void setReadBufferSize(qint64 size);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;

    // Sends what is written, then closes the connection; disconnected() follows.
    void disconnectFromHost();
    // Closes the connection at once; what is not handed to the system yet is dropped.
    void abort();

Q_SIGNALS:
    // The connection is closed, by this side or because it failed (the phone reset it).
    void disconnected();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void readSocket();
    void writeSocket();
    void resumeReading();
    void closeSocket();

    int descriptor = -1;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QByteArray input;
    QByteArray output;
    // The part of `output` already handed to the system.
    qsizetype outputSent = 0;
    qint64 readLimit = 0;
    bool inputEnded = false;
    bool closing = false;
    QHostAddress peer;
    quint16 port = 0;
};
