#include "requests/PhoneSocket.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

// Read at once when the read buffer has no limit.
constexpr qint64 unlimitedChunk = 64 * 1024;
// Sent bytes are dropped from the front of the output once they are this many.
constexpr qsizetype compactAfter = 64 * 1024;

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

} // namespace

PhoneSocket::PhoneSocket(QObject *parent) : QIODevice(parent)
{
}

PhoneSocket::~PhoneSocket()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool PhoneSocket::setSocketDescriptor(qintptr handle)
{
    if (descriptor >= 0)
        return false;
    const int fd = int(handle);
    sockaddr_storage address{};
    socklen_t addressLength = sizeof address;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &addressLength) != 0)
        return false;
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    descriptor = fd;
    peer = QHostAddress(reinterpret_cast<const sockaddr *>(&address));
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);

    readNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &PhoneSocket::readSocket);
    writeNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, &PhoneSocket::writeSocket);
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    return true;
}

void PhoneSocket::setReadBufferSize(qint64 size)
{
    readLimit = std::max<qint64>(size, 0);
    resumeReading();
}

qint64 PhoneSocket::bytesAvailable() const
{
    return input.size() + QIODevice::bytesAvailable();
}

qint64 PhoneSocket::bytesToWrite() const
{
    return output.size() - outputSent;
}

void PhoneSocket::disconnectFromHost()
{
    if (descriptor < 0)
        return;
    closing = true;
    readNotifier->setEnabled(false);
    if (bytesToWrite() == 0)
        closeSocket();
}

void PhoneSocket::abort()
{
    closeSocket();
}

qint64 PhoneSocket::readData(char *data, qint64 maxSize)
{
    const qint64 count = std::min<qint64>(maxSize, input.size());
    std::copy_n(input.constData(), count, data);
    input.remove(0, count);
    resumeReading();
    // A sequential device that reached its end reads -1, as a closed socket does.
    if (count == 0 && (inputEnded || descriptor < 0))
        return -1;
    return count;
}

qint64 PhoneSocket::writeData(const char *data, qint64 size)
{
    if (descriptor < 0 || closing)
        return -1;
    output.append(data, size);
    writeNotifier->setEnabled(true);
    return size;
}

void PhoneSocket::resumeReading()
{
    if (descriptor >= 0 && !inputEnded && !closing)
        readNotifier->setEnabled(readLimit == 0 || input.size() < readLimit);
}

void PhoneSocket::readSocket()
{
    const qint64 room = readLimit > 0 ? readLimit - input.size() : unlimitedChunk;
    if (room <= 0) {
        readNotifier->setEnabled(false);
        return;
    }
    const qsizetype before = input.size();
    input.resize(before + room);
    const ssize_t got = ::recv(descriptor, input.data() + before, size_t(room), 0);
    input.resize(before + std::max<qsizetype>(got, 0));
    if (got > 0) {
        resumeReading();
        emit readyRead();
        return;
    }
    if (got == 0) {
        inputEnded = true;
        readNotifier->setEnabled(false);
        emit readChannelFinished();
        return;
    }
    if (!wouldBlock())
        closeSocket();
}

void PhoneSocket::writeSocket()
{
    const ssize_t sent =
        ::send(descriptor, output.constData() + outputSent, size_t(output.size() - outputSent), MSG_NOSIGNAL);
    if (sent < 0) {
        if (!wouldBlock())
            closeSocket();
        return;
    }
    outputSent += sent;
    if (outputSent == output.size()) {
        output.clear();
        outputSent = 0;
        writeNotifier->setEnabled(false);
    } else if (outputSent >= compactAfter) {
        output.remove(0, outputSent);
        outputSent = 0;
    }
    emit bytesWritten(sent);
    if (closing && descriptor >= 0 && bytesToWrite() == 0)
        closeSocket();
}

void PhoneSocket::closeSocket()
{
    if (descriptor < 0)
        return;
    // The notifiers may be the ones calling: they are switched off, not deleted.
    readNotifier->setEnabled(false);
    writeNotifier->setEnabled(false);
    ::close(descriptor);
    descriptor = -1;
    output.clear();
    outputSent = 0;
    emit disconnected();
}
