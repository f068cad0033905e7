#include "requests/RequestServer.h"

// The KJ remote's sign-in and show routes; until they are written each one refuses.

QHttpServerResponse RequestServer::handleKjLogin(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjLogout(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjOverview(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjSingerAdd(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjSingerRemove(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjSingerMove(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjRequestAccept(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjRequestDecline(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjSongs(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjQueueAdd(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjChats(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleKjChatReply(const QHttpServerRequest &)
{
    return kjApiError(QStringLiteral("Not available yet"));
}
