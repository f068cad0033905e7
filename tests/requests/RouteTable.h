/*
 * Holds the request server's routes in one table of method, path and access kind, so a test can
 * loop over them and derive the expected answer from the kind. The list is built on the first call
 * and shared by later callers through a constant reference. Singer and KJ routes sit in the same
 * list and are told apart by their path prefix.
 */
#pragma once

#include <QByteArray>
#include <QList>

namespace TestSupport {

// Who may call a route and what an anonymous caller gets.
enum class RouteAccess {
    SingerPage,     // GET "/", the singer page
    Singer,         // open JSON route of the singer app
    KjPage,         // the KJ remote page: 404 while the remote is disabled
    // Login has its own kind because a caller can't hold a token before logging in.
    KjLogin,        // 404 while the remote is disabled
    KjLogout,       // always answers
    // Reading needs the token as much as changing does: GET "/kj/api/overview" has this kind just
    // like POST "/kj/api/playback/stop".
    KjToken,        // 401 without a live token
};

// Method and path identify a route only together: "/api/favorites" is listed once for GET and once
// for POST.
struct RouteEntry {
    QByteArray method;
    QByteArray path;
    RouteAccess access;
};

// Every route the request server serves, singer app first, then the KJ remote.
inline const QList<RouteEntry> &allRoutes()
{
    // The static list lives until the program ends, so references to its entries stay valid. A new
    // entry needs the access kind that matches its anonymous answer, and a KJ route also needs a
    // path starting with "/kj", or isKjRoute counts it as a singer route.
    static const QList<RouteEntry> routes = {
        {"GET", "/", RouteAccess::SingerPage},
        {"GET", "/api/status", RouteAccess::Singer},
        {"GET", "/api/rotation", RouteAccess::Singer},
        {"POST", "/api/register", RouteAccess::Singer},
        {"POST", "/api/login", RouteAccess::Singer},
        {"GET", "/api/account", RouteAccess::Singer},
        {"POST", "/api/logout", RouteAccess::Singer},
        {"GET", "/api/songs", RouteAccess::Singer},
        {"GET", "/api/favorites", RouteAccess::Singer},
        {"POST", "/api/favorites", RouteAccess::Singer},
        {"POST", "/api/favorites/remove", RouteAccess::Singer},
        {"GET", "/api/chat", RouteAccess::Singer},
        {"GET", "/api/chat/unread", RouteAccess::Singer},
        {"POST", "/api/chat/send", RouteAccess::Singer},
        {"POST", "/api/requests", RouteAccess::Singer},
        {"GET", "/kj", RouteAccess::KjPage},
        {"POST", "/kj/api/login", RouteAccess::KjLogin},
        {"POST", "/kj/api/logout", RouteAccess::KjLogout},
        {"GET", "/kj/api/overview", RouteAccess::KjToken},
        {"POST", "/kj/api/singer/add", RouteAccess::KjToken},
        {"POST", "/kj/api/singer/remove", RouteAccess::KjToken},
        {"POST", "/kj/api/singer/move", RouteAccess::KjToken},
        {"POST", "/kj/api/request/accept", RouteAccess::KjToken},
        {"POST", "/kj/api/request/decline", RouteAccess::KjToken},
        {"GET", "/kj/api/songs", RouteAccess::KjToken},
        {"POST", "/kj/api/queue/add", RouteAccess::KjToken},
        {"GET", "/kj/api/chats", RouteAccess::KjToken},
        {"GET", "/kj/api/playback", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/next", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/stop", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/pause", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/volume", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/bgvolume", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/spotifyvolume", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/bgmusic", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/bgskip", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/spotify", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/spotifyskip", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/spotifyplaylist", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/spotifydevice", RouteAccess::KjToken},
        {"POST", "/kj/api/playback/spotifydevices/refresh", RouteAccess::KjToken},
        {"POST", "/kj/api/chat/reply", RouteAccess::KjToken},
    };
    return routes;
}

// Goes by the path alone and not by access: "/kj" and "/kj/api/login" give true although neither
// has the KjToken kind, while "/api/chat" gives false.
inline bool isKjRoute(const RouteEntry &route)
{
    return route.path.startsWith("/kj");
}

} // namespace TestSupport
