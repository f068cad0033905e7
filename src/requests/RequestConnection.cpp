#include "requests/RequestConnection.h"

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include "core/Logging.h"
#include "requests/PhoneSocket.h"
#include "requests/RequestListener.h"

namespace {

constexpr qint64 readChunk = 64 * 1024;
// Replies the phone has not read yet; past this no further request is taken in.
constexpr qint64 maxReplyBacklog = 1024 * 1024;
// Room for the method and version around the target in a request line.
constexpr int requestLineSlack = 64;
constexpr int closingTimeoutMs = 10000;
constexpr qint64 failureReportIntervalMs = 60000;

// A handshake that failed on this side (the certificate, the key or the configuration refused
// by the TLS library) is logged, at most once a minute, with the number left unlogged.
void reportServerSideHandshakeFailure(const QString &reason)
{
    static QElapsedTimer sinceReport;
    static int unreported = 0;
    if (sinceReport.isValid() && sinceReport.elapsed() < failureReportIntervalMs) {
        ++unreported;
        return;
    }
    if (unreported > 0)
        spdlog::warn("[RequestServer] Couldn't secure a KJ Remote connection: {} ({} more since the last report)", reason,
                     unreported);
    else
        spdlog::warn("[RequestServer] Couldn't secure a KJ Remote connection: {}", reason);
    unreported = 0;
    sinceReport.start();
}

// The socket the HTTP server reads: one end of a local socket pair that reports the phone's
// address as its peer.
class PhoneSideSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;
    using QTcpSocket::setPeerAddress;
    using QTcpSocket::setPeerPort;
};

// The end of the line starting at `from` (the index of its '\n'), or -1.
qsizetype lineEnd(const QByteArray &data, qsizetype from)
{
    return data.indexOf('\n', from);
}

// The line's text without its '\n' and without one '\r' before it, so both line endings are read
// alike. A second '\r' stays in the text, where hasControlCharacter() finds it.
QByteArray lineAt(const QByteArray &data, qsizetype from, qsizetype end)
{
    QByteArray line = data.mid(from, end - from);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The byte count of a complete head at the start of `data` (request or reply: up to and with
// its blank line), or -1 while incomplete.
qsizetype headLength(const QByteArray &data)
{
    qsizetype from = 0;
    bool first = true;
    for (;;) {
        const qsizetype end = lineEnd(data, from);
        if (end < 0)
            return -1;
        // The first line can't be the blank one that ends a head. For "GET / HTTP/1.1\r\n\r\n" the
        // first line ends at index 15, the blank one at 17, and the result is 18.
        if (!first && lineAt(data, from, end).isEmpty())
            return end + 1;
        first = false;
        from = end + 1;
    }
}

// Takes plain decimal digits with optional white space around them; signs, lists such as "5, 5"
// and empty values fail. `length` is written on success only, so a caller's earlier value survives
// a failure.
bool parseLength(const QByteArray &value, qint64 *length)
{
    const QByteArray digits = value.trimmed();
    // Eighteen digits fit a qint64 whatever they are, so the conversion below can't overflow.
    if (digits.isEmpty() || digits.size() > 18)
        return false;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    *length = digits.toLongLong();
    return true;
}

// A character of a header name or method ("token" characters).
bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // strchr() also matches the string's terminating zero, so a zero byte has to be ruled out
    // first.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isTokenChar);
}

// Control characters other than a tab, which includes a carriage return that does not end its
// line: one reader would end the line there and another would not.
bool hasControlCharacter(const QByteArray &line)
{
    return std::any_of(line.cbegin(), line.cend(), [](char c) {
        // char may be signed: without the conversion, bytes from 0x80 up would be negative and
        // count as control characters.
        const auto u = uchar(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// "HTTP/" and a one-digit major and minor version: what the HTTP server behind can read.
bool isHttpVersion(const QByteArray &version)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    return version.size() == 8 && version.startsWith("HTTP/") && isDigit(version.at(5)) && version.at(6) == '.'
           && isDigit(version.at(7));
}

// Compares whole comma-separated entries without regard to case: "Keep-Alive, Upgrade" has the
// token "keep-alive", while "closed" does not count as "close".
bool hasToken(const QByteArray &value, const char *token)
{
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// `value`, a comma-separated list, without the items equal to `token`.
QByteArray withoutToken(const QByteArray &value, const char *token)
{
    QByteArrayList kept;
    for (const QByteArray &part : value.split(',')) {
        const QByteArray item = part.trimmed();
        if (!item.isEmpty() && item.compare(token, Qt::CaseInsensitive) != 0)
            kept.append(item);
    }
    return kept.join(", ");
}

} // namespace

RequestConnection::RequestConnection(qintptr handle, const QSslConfiguration *tls, RequestListener *listener)
    : QObject(listener), listener(listener)
{
    if (tls) {
        secureClient = new QSslSocket(this);
        secureClient->setSslConfiguration(*tls);
        if (secureClient->setSocketDescriptor(handle)) {
            client = secureClient;
            peer = secureClient->peerAddress();
            peerPort = secureClient->peerPort();
            secureClient->setReadBufferSize(readChunk);
        }
    } else {
        plainClient = new PhoneSocket(this);
        if (plainClient->setSocketDescriptor(handle)) {
            client = plainClient;
            peer = plainClient->peerAddress();
            peerPort = plainClient->peerPort();
            plainClient->setReadBufferSize(readChunk);
        }
    }
    if (!client) {
        ::close(int(handle));
        state = State::Closing;
        deleteLater();
        return;
    }
    listener->track(this);
    connect(client, &QIODevice::readyRead, this, &RequestConnection::readClient);
    connect(client, &QIODevice::bytesWritten, this, &RequestConnection::readClient);
    if (plainClient) {
        connect(plainClient, &QIODevice::readChannelFinished, this, &RequestConnection::clientInputEnded);
        connect(plainClient, &PhoneSocket::disconnected, this, &RequestConnection::abort);
    } else {
        connect(secureClient, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (!ready && (error == QAbstractSocket::SslInvalidUserDataError || error == QAbstractSocket::SslInternalError))
                reportServerSideHandshakeFailure(secureClient->errorString());
            // A handshake refused here: the TLS library sends the phone its alert once this
            // signal returns, then closes the socket itself.
            if (!ready && error == QAbstractSocket::SslHandshakeFailedError) {
                QMetaObject::invokeMethod(this, &RequestConnection::abort, Qt::QueuedConnection);
                return;
            }
            abort();
        });
        connect(secureClient, &QSslSocket::disconnected, this, &RequestConnection::abort);
    }

    idleTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, &RequestConnection::abort);
    headTimer.setSingleShot(true);
    connect(&headTimer, &QTimer::timeout, this, &RequestConnection::headTimedOut);
    handshakeTimer.setSingleShot(true);
    connect(&handshakeTimer, &QTimer::timeout, this, &RequestConnection::abort);

    if (secureClient) {
        connect(secureClient, &QSslSocket::encrypted, this, [this] {
            handshakeTimer.stop();
            ready = true;
            restartIdleTimer();
            readClient();
        });
        handshakeTimer.start(listener->limits().handshakeTimeoutMs);
        secureClient->startServerEncryption();
    } else {
        ready = true;
        restartIdleTimer();
    }
}

RequestConnection::~RequestConnection()
{
    listener->untrack(this);
    // The socket the HTTP server holds sees the pair close and goes with it.
    if (serverSide) {
        // Disconnected first, so that aborting the socket can't call serverClosed() on an object
        // being destroyed.
        disconnect(serverSide, nullptr, this, nullptr);
        serverSide->abort();
    }
}

bool RequestConnection::waitingForRequest() const
{
    // A connection that is closing counts as waiting too, so it can be pushed out while its last
    // bytes are still going to the phone.
    return state != State::AwaitingReply;
}

void RequestConnection::pushOut()
{
    abort();
}

void RequestConnection::headTimedOut()
{
    if (state == State::Head)
        refuse(408, "Request Timeout");
}

void RequestConnection::restartIdleTimer()
{
    // Traffic in either direction comes through here. Once closing, the timeout set in close()
    // rules instead, and the idle timer must stay off.
    if (state != State::Closing)
        idleTimer.start(listener->limits().idleTimeoutMs);
}

void RequestConnection::readClient()
{
    if (!ready)
        return;
    // Everything the phone has sent so far is taken in.
    bool drained = false;
    while (state == State::Head || state == State::Body) {
        if (client->bytesToWrite() > maxReplyBacklog)
            break;
        if (state == State::Head) {
            const HeadResult result = takeHead();
            if (result == HeadResult::Refused)
                return;
            if (result == HeadResult::Incomplete) {
                if (client->bytesAvailable() <= 0) {
                    drained = true;
                    break;
                }
                pending += client->read(readChunk);
                // Any byte, even a blank line, starts the head's time.
                if (!headTimer.isActive())
                    headTimer.start(listener->limits().headTimeoutMs);
            }
            continue;
        }
        if (pending.isEmpty()) {
            if (client->bytesAvailable() <= 0) {
                drained = true;
                break;
            }
            pending = client->read(std::min(bodyLeft, readChunk));
        }
        const qint64 count = std::min<qint64>(bodyLeft, pending.size());
        serverSide->write(pending.constData(), count);
        pending.remove(0, count);
        bodyLeft -= count;
        if (bodyLeft == 0)
            state = State::AwaitingReply;
    }
    if (drained && inputEnded) {
        // Nothing more will come to complete a request.
        close();
        return;
    }
    if (state == State::Head && !pending.isEmpty() && !headTimer.isActive())
        headTimer.start(listener->limits().headTimeoutMs);
    restartIdleTimer();
}

void RequestConnection::clientInputEnded()
{
    inputEnded = true;
    readClient();
}

RequestConnection::HeadResult RequestConnection::takeHead()
{
    const RequestLimits &limits = listener->limits();
    // Blank lines before a request are allowed and dropped.
    qsizetype skip = 0;
    while (skip < pending.size() && (pending.at(skip) == '\r' || pending.at(skip) == '\n'))
        ++skip;
    if (skip > 0)
        pending.remove(0, skip);
    if (pending.isEmpty())
        return HeadResult::Incomplete;

    const qsizetype firstEnd = lineEnd(pending, 0);
    if (firstEnd < 0) {
        if (pending.size() > limits.maxTargetBytes + requestLineSlack) {
            refuse(414, "URI Too Long");
            return HeadResult::Refused;
        }
        return HeadResult::Incomplete;
    }
    const QByteArray requestLine = lineAt(pending, 0, firstEnd);
    const qsizetype firstSpace = requestLine.indexOf(' ');
    const qsizetype lastSpace = requestLine.lastIndexOf(' ');
    if (firstSpace <= 0 || lastSpace <= firstSpace) {
        refuse(400, "Bad Request");
        return HeadResult::Refused;
    }
    if (lastSpace - firstSpace - 1 > limits.maxTargetBytes) {
        refuse(414, "URI Too Long");
        return HeadResult::Refused;
    }
    // Method, target and version with one space between them. CONNECT would make the HTTP
    // server stop reading the connection as HTTP after the head.
    const QByteArray method = requestLine.left(firstSpace);
    const QByteArray version = requestLine.mid(lastSpace + 1);
    if (requestLine.count(' ') != 2 || !isToken(method) || method == "CONNECT" || !isHttpVersion(version)
        || hasControlCharacter(requestLine)) {
        refuse(400, "Bad Request");
        return HeadResult::Refused;
    }
    const qsizetype length = headLength(pending);
    if (length < 0 || length > limits.maxHeadBytes) {
        if (length > limits.maxHeadBytes || pending.size() > limits.maxHeadBytes) {
            refuse(431, "Request Header Fields Too Large");
            return HeadResult::Refused;
        }
        return HeadResult::Incomplete;
    }

    qint64 contentLength = 0;
    bool haveLength = false;
    int transferEncodings = 0;
    bool keepAlive = false;
    bool close = false;
    bool expectsContinue = false;
    // The head as the HTTP server gets it: HEAD asked as GET, and without what would make it
    // upgrade the connection or answer an expectation itself.
    const bool headRequest = method == "HEAD";
    QByteArray forwarded = headRequest ? "GET" + pending.mid(firstSpace, firstEnd + 1 - firstSpace)
                                       : pending.left(firstEnd + 1);
    for (qsizetype from = firstEnd + 1; from < length;) {
        const qsizetype end = lineEnd(pending, from);
        const QByteArray line = lineAt(pending, from, end);
        const QByteArray original = pending.mid(from, end + 1 - from);
        from = end + 1;
        if (line.isEmpty()) {
            forwarded += original;
            break;
        }
        // A name is a token right up to its colon: no white space before it, no folded
        // continuation lines, no control characters anywhere.
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        if (colon <= 0 || !isToken(name) || hasControlCharacter(line)) {
            refuse(400, "Bad Request");
            return HeadResult::Refused;
        }
        const QByteArray value = line.mid(colon + 1);
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            qint64 parsed = 0;
            if (haveLength || !parseLength(value, &parsed)) {
                refuse(400, "Bad Request");
                return HeadResult::Refused;
            }
            contentLength = parsed;
            haveLength = true;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            ++transferEncodings;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            close = close || hasToken(value, "close");
            keepAlive = keepAlive || hasToken(value, "keep-alive");
            if (hasToken(value, "upgrade")) {
                const QByteArray rest = withoutToken(value, "upgrade");
                if (!rest.isEmpty())
                    forwarded += name + ": " + rest + "\r\n";
                continue;
            }
        } else if (name.compare("Upgrade", Qt::CaseInsensitive) == 0) {
            continue;
        } else if (name.compare("Expect", Qt::CaseInsensitive) == 0
                   && value.trimmed().compare("100-continue", Qt::CaseInsensitive) == 0) {
            expectsContinue = true;
            continue;
        }
        forwarded += original;
    }
    if (transferEncodings > 0) {
        // A body is only taken with its length given up front; with a length as well, or twice,
        // the framing is ambiguous.
        if (transferEncodings > 1 || haveLength)
            refuse(400, "Bad Request");
        else
            refuse(411, "Length Required");
        return HeadResult::Refused;
    }
    if (contentLength > limits.maxBodyBytes) {
        refuse(413, "Payload Too Large");
        return HeadResult::Refused;
    }
    if (!serverSide && !openServerSide()) {
        abort();
        return HeadResult::Refused;
    }

    closeAfterReply = close || (version == "HTTP/1.0" && !keepAlive);
    replyHasBody = !headRequest;
    replyHead.clear();
    replyHeadDone = false;
    replyBodyLeft = 0;
    replyUntilClose = false;
    headTimer.stop();
    serverSide->write(forwarded);
    pending.remove(0, length);
    bodyLeft = contentLength;
    state = bodyLeft > 0 ? State::Body : State::AwaitingReply;
    // HTTP/1.0 knows no interim replies; a body already here needs no invitation.
    if (expectsContinue && version == "HTTP/1.1" && bodyLeft > pending.size() + client->bytesAvailable())
        client->write("HTTP/1.1 100 Continue\r\n\r\n");
    return HeadResult::Taken;
}

// Answers the phone directly, without the HTTP server. It runs only in the Head state, when the
// replies to earlier requests have gone back, so the order of replies holds.
void RequestConnection::refuse(int status, const char *reason)
{
    client->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close();
}

bool RequestConnection::openServerSide()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    auto *near = new QTcpSocket(this);
    auto *far = new PhoneSideSocket(listener);
    if (!near->setSocketDescriptor(fds[0]) || !far->setSocketDescriptor(fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        delete near;
        delete far;
        return false;
    }
    far->setPeerAddress(peer);
    far->setPeerPort(peerPort);
    serverSide = near;
    connect(serverSide, &QTcpSocket::readyRead, this, &RequestConnection::readReply);
    connect(serverSide, &QTcpSocket::disconnected, this, &RequestConnection::serverClosed);
    listener->handOn(far);
    return true;
}

void RequestConnection::readReply()
{
    const QByteArray data = serverSide->readAll();
    // Bytes while no request is being answered are not an answer to anything asked.
    if (data.isEmpty() || state != State::AwaitingReply)
        return;
    restartIdleTimer();
    takeReplyBytes(data);
}

void RequestConnection::takeReplyBytes(const QByteArray &data)
{
    QByteArray toPhone;
    qsizetype taken = 0;
    bool done = false;
    while (taken < data.size() && !done) {
        if (!replyHeadDone) {
            const qsizetype before = replyHead.size();
            replyHead += data.mid(taken);
            const qsizetype length = headLength(replyHead);
            if (length < 0) {
                toPhone += data.mid(taken);
                taken = data.size();
                break;
            }
            toPhone += data.mid(taken, length - before);
            taken += length - before;
            replyHead.truncate(length);
            replyHeadDone = true;
            replyUntilClose = true;
            const QByteArray statusLine = lineAt(replyHead, 0, lineEnd(replyHead, 0));
            const int status = statusLine.mid(statusLine.indexOf(' ') + 1, 3).toInt();
            const bool informational = status >= 100 && status < 200;
            const bool bodiless = status == 204 || status == 304;
            for (qsizetype from = lineEnd(replyHead, 0) + 1; from < length;) {
                const qsizetype end = lineEnd(replyHead, from);
                const QByteArray line = lineAt(replyHead, from, end);
                from = end + 1;
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0
                    && parseLength(line.mid(colon + 1), &replyBodyLeft))
                    replyUntilClose = false;
            }
            if (bodiless)
                replyBodyLeft = 0;
            if (bodiless || informational)
                replyUntilClose = false;
            if (informational) {
                // An interim reply: the real one follows.
                replyHead.clear();
                replyHeadDone = false;
                replyBodyLeft = 0;
                replyUntilClose = false;
                continue;
            }
        } else if (!replyUntilClose) {
            const qint64 count = std::min<qint64>(replyBodyLeft, data.size() - taken);
            if (replyHasBody)
                toPhone += data.mid(taken, count);
            replyBodyLeft -= count;
            taken += count;
        } else {
            if (replyHasBody)
                toPhone += data.mid(taken);
            taken = data.size();
            break;
        }
        done = !replyUntilClose && replyBodyLeft == 0;
    }
    client->write(toPhone);
    // Anything after a complete reply is not an answer to anything asked: one request, one reply.
    if (done)
        replyDone();
}

void RequestConnection::replyDone()
{
    if (closeAfterReply) {
        close();
        return;
    }
    // Moves this connection to the end of the listener's list, making it the last candidate to be
    // pushed out.
    listener->requestCompleted(this);
    state = State::Head;
    // Called directly because a request already read or buffered brings no new readyRead signal.
    readClient();
}

// The server closing its end is also how a reply without a length finishes, so what was written to
// the phone is still sent.
void RequestConnection::serverClosed()
{
    if (state == State::Closing)
        return;
    close();
}

void RequestConnection::close()
{
    state = State::Closing;
    pending.clear();
    idleTimer.stop();
    handshakeTimer.stop();
    headTimer.stop();
    if (serverSide)
        serverSide->abort();
    // Sends what is written first; a phone that never reads is cut off after a while.
    QTimer::singleShot(closingTimeoutMs, this, &RequestConnection::abort);
    disconnectClient();
}

void RequestConnection::abort()
{
    state = State::Closing;
    disconnect(client, nullptr, this, nullptr);
    idleTimer.stop();
    handshakeTimer.stop();
    headTimer.stop();
    listener->untrack(this);
    abortClient();
    // Frees the pair's descriptors now rather than when this object goes.
    if (serverSide) {
        disconnect(serverSide, nullptr, this, nullptr);
        serverSide->abort();
    }
    deleteLater();
}

void RequestConnection::disconnectClient()
{
    if (plainClient)
        plainClient->disconnectFromHost();
    else
        secureClient->disconnectFromHost();
}

void RequestConnection::abortClient()
{
    if (plainClient)
        plainClient->abort();
    else
        secureClient->abort();
}
