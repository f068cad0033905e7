#include "requests/RequestServer.h"

// The singer web app's routes; until they are written each one refuses.

QHttpServerResponse RequestServer::handleStatus(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleRotation(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleRegister(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleLogin(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleAccount(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleLogout(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleSongs(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleFavorites(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleAddFavorite(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleRemoveFavorite(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleChat(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleChatUnread(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleChatSend(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}

QHttpServerResponse RequestServer::handleRequest(const QHttpServerRequest &)
{
    return singerApiError(QStringLiteral("Not available yet"));
}
