#include "requests/RequestListener.h"

#include <QTcpSocket>

#include "requests/RequestConnection.h"

RequestListener::RequestListener(QObject *parent) : QTcpServer(parent)
{
}

void RequestListener::setSslConfiguration(const QSslConfiguration &configuration)
{
    sslConfiguration = configuration;
}

void RequestListener::setLimits(const RequestLimits &limits)
{
    requestLimits = limits;
}

void RequestListener::handOn(QTcpSocket *socket)
{
    addPendingConnection(socket);
}

void RequestListener::incomingConnection(qintptr handle)
{
    // Owned by this listener; deletes itself once the phone or the server closes.
    new RequestConnection(handle, sslConfiguration ? &*sslConfiguration : nullptr, this);
}
