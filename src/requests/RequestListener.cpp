#include "requests/RequestListener.h"

#include <algorithm>

#include <unistd.h>

#include <QTcpSocket>

#include "platform/OpenFileLimit.h"
#include "requests/RequestConnection.h"

namespace {

// Descriptors kept for the program's own files: the library, the log, songs, pictures, tools.
constexpr qint64 reservedDescriptors = 256;
constexpr qint64 descriptorsPerConnection = 3;
constexpr int listenerCount = 2;
// However high the limit, far more connections than a venue's phones ever open.
constexpr int largestCap = 4096;
constexpr int smallestCap = 16;
// Where the system can't say.
constexpr qint64 usualOpenFileLimit = 1024;

} // namespace

RequestListener::RequestListener(QObject *parent) : QTcpServer(parent)
{
}

RequestListener::~RequestListener()
{
    // Before the bookkeeping they take themselves out of goes.
    qDeleteAll(findChildren<RequestConnection *>(Qt::FindDirectChildrenOnly));
}

void RequestListener::setSslConfiguration(const QSslConfiguration &configuration)
{
    sslConfiguration = configuration;
}

void RequestListener::setLimits(const RequestLimits &limits)
{
    requestLimits = limits;
    if (limits.maxConnections > 0) {
        connectionCap = limits.maxConnections;
    } else {
        const qint64 openFiles = OpenFileLimit::current();
        connectionCap = connectionCapFor(openFiles > 0 ? openFiles : usualOpenFileLimit);
    }
}

int RequestListener::connectionCapFor(qint64 openFileLimit)
{
    const qint64 room = (openFileLimit - reservedDescriptors) / (descriptorsPerConnection * listenerCount);
    return int(std::clamp<qint64>(room, smallestCap, largestCap));
}

void RequestListener::handOn(QTcpSocket *socket)
{
    addPendingConnection(socket);
}

void RequestListener::track(RequestConnection *connection)
{
    connections.push_back(connection);
    ++heldByAddress[connection->peerAddress()];
}

void RequestListener::untrack(RequestConnection *connection)
{
    if (connections.remove(connection) == 0)
        return;
    const auto held = heldByAddress.find(connection->peerAddress());
    if (held != heldByAddress.end() && --*held <= 0)
        heldByAddress.erase(held);
}

void RequestListener::requestCompleted(RequestConnection *connection)
{
    const auto place = std::find(connections.begin(), connections.end(), connection);
    if (place != connections.end())
        connections.splice(connections.end(), connections, place);
}

bool RequestListener::pushOutFromBusiestAddress()
{
    RequestConnection *chosen = nullptr;
    int most = 0;
    // Longest waiting first, so the first met of the busiest address is its longest waiting.
    for (RequestConnection *connection : connections) {
        if (!connection->waitingForRequest())
            continue;
        const int held = heldByAddress.value(connection->peerAddress());
        if (held > most) {
            chosen = connection;
            most = held;
        }
    }
    if (!chosen)
        return false;
    chosen->pushOut();
    return true;
}

void RequestListener::incomingConnection(qintptr handle)
{
    if (connectionCap == 0)
        setLimits(requestLimits);
    if (qsizetype(connections.size()) >= connectionCap && !pushOutFromBusiestAddress()) {
        // Every connection has a request being answered: this one waits for a later try.
        ::close(int(handle));
        return;
    }
    // Owned by this listener; deletes itself once the phone or the server closes.
    new RequestConnection(handle, sslConfiguration ? &*sslConfiguration : nullptr, this);
}
