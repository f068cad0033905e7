/*
 * Serves the singers' page and the KJ remote over HTTP. start() first tries to open a second,
 * encrypted listener for the KJ remote, then registers the routes, which depend on whether that
 * worked, and last opens the main port. addRoutes() wraps each plain handler in the access and
 * library checks, while sign-ins and song searches go through queueReply() and are answered later
 * from replyTimer. stop() takes down both servers before it drops the queued replies. The helpers
 * at the end build pages and JSON answers and read values from requests.
 */
#include "requests/RequestServer.h"

#include <QFile>
#include <QHttpServer>
#include <QJsonDocument>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <QUrlQuery>

#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestListener.h"
#include "requests/SelfSignedCert.h"

using Method = QHttpServerRequest::Method;

namespace {

// Used when no port is stored; startSecureKjRemote() moves off it when the main port has the same
// number.
constexpr quint16 defaultHttpsPort = 8443;

const char *const htmlContentType = "text/html; charset=utf-8";
const char *const jsonContentType = "application/json";

// TLS 1.3 suites as Qt offers them, and for TLS 1.2 only those with an ephemeral elliptic-curve
// key exchange: a recorded session cannot be read later with the certificate's key.
QList<QSslCipher> forwardSecretCiphers()
{
    QList<QSslCipher> ciphers;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        // TLS 1.3 suites don't name a key exchange of their own, so they are picked by protocol;
        // the method is compared for the older ones.
        if (cipher.protocol() == QSsl::TlsV1_3 || cipher.keyExchangeMethod() == QLatin1String("ECDH"))
            ciphers.append(cipher);
    }
    return ciphers;
}

} // namespace

RequestServer::RequestServer(Database *database, QObject *parent)
    : QObject(parent), database(database)
{
    replyTimer.setSingleShot(true);
    // An interval of zero fires on the next turn of the event loop, letting other waiting events
    // run between queued answers.
    replyTimer.setInterval(0);
    connect(&replyTimer, &QTimer::timeout, this, &RequestServer::answerNextQueued);
}

RequestServer::~RequestServer()
{
    stop();
    // stop() returns early when the main server isn't there, so the secure one is released here
    // for that case.
    secureServer.reset();
}

// Answers true without a change when already running, even if `port` differs. On failure
// everything opened so far is taken down again and `error`, if given, receives the reason.
bool RequestServer::start(quint16 port, QString *error)
{
    if (httpServer)
        return true;
    // Files written before the remote's password was kept private.
    if (KjRemoteAuth::hasPassword())
        KjRemoteAuth::protectSettingsFile();

    httpServer = std::make_unique<QHttpServer>();

    QString secureError;
    // A failure here doesn't stop the start: the KJ routes then go on the main port.
    if (!startSecureKjRemote(port, &secureError))
        spdlog::warn("[RequestServer] KJ Remote staying on plain http: {}", secureError);

    // The route set depends on whether the secure listener runs.
    setupRoutes();

    // Created without a parent: this method has to delete it until the HTTP server has taken it
    // over.
    tcpServer = new RequestListener;
    tcpServer->setLimits(limits);
    QString failure;
    if (!tcpServer->listen(QHostAddress::AnyIPv4, port)) {
        failure = tcpServer->errorString();
    } else {
        httpServer->bind(tcpServer);
        // A bind that didn't work shows as the listener missing from the server's list.
        if (!httpServer->servers().contains(tcpServer))
            failure = tr("The web server could not start listening on port %1.").arg(port);
    }
    if (!failure.isEmpty()) {
        // Once bound, the HTTP server owns the listener.
        if (!httpServer->servers().contains(tcpServer))
            delete tcpServer;
        tcpServer = nullptr;
        httpServer.reset();
        // The secure server may already be running at this point, and it must not outlive a failed
        // start.
        deleteSecureServer();
        if (error)
            *error = failure;
        return false;
    }

    // Asked from the listener rather than copied from `port`, since a port of 0 lets the system
    // choose one.
    mainPort = tcpServer->serverPort();
    spdlog::info("[RequestServer] Listening on port {}", mainPort);
    return true;
}

// Does nothing when not running. The state is left as before the first start, so start() can be
// called again.
void RequestServer::stop()
{
    if (!httpServer)
        return;
    // The HTTP server owns the listener, and the listener its connections, so this closes them
    // too; `tcpServer` is only set to null below.
    httpServer.reset();
    deleteSecureServer();
    // Their sockets went with the server.
    replyTimer.stop();
    // Dropped unanswered, so that no queued work from this run is carried over into the next
    // start().
    queuedReplies.clear();
    tcpServer = nullptr;
    mainPort = 0;
    spdlog::info("[RequestServer] Stopped");
}

bool RequestServer::isRunning() const
{
    return httpServer != nullptr;
}

quint16 RequestServer::port() const
{
    return mainPort;
}

void RequestServer::setAcceptingRequests(bool accepting)
{
    acceptingRequests = accepting;
}

bool RequestServer::isKjRemoteSecure() const
{
    return secureServer != nullptr;
}

// Empty while the server is stopped or no address is known. With the secure server running the
// link uses https and its port, otherwise plain http and the main port.
QString RequestServer::kjRemoteUrl() const
{
    if (!isRunning())
        return QString();
    const QString address = effectiveAddress();
    if (address.isEmpty())
        return QString();
    if (secureServer)
        return QStringLiteral("https://%1:%2/kj").arg(address).arg(securePort);
    return QStringLiteral("http://%1:%2/kj").arg(address).arg(mainPort);
}

// Replaces the whole set at once: a callback left empty in the new set does not keep its earlier
// value.
void RequestServer::setRemotePlaybackControls(RemotePlaybackControls controls)
{
    playbackControls = std::move(controls);
}

// Listeners are given the limits when they are created, so a change made while running applies
// from the next start.
void RequestServer::setRequestLimits(const RequestLimits &newLimits)
{
    limits = newLimits;
}

void RequestServer::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void RequestServer::deleteSecureServer()
{
    secureServer.reset();
    // Cleared together with the server, so a port other than 0 goes with a running secure server.
    securePort = 0;
}

// Starts the encrypted listener with the KJ routes. The members are assigned only at the very end,
// so a false answer leaves isKjRemoteSecure() false, and start() then puts the KJ routes on the
// main port.
bool RequestServer::startSecureKjRemote(quint16 mainPort, QString *error)
{
    deleteSecureServer();

    // The back end is named first: without OpenSSL, Qt on Linux falls back to "cert-only", which
    // cannot serve TLS at all, and naming it tells the KJ what is missing.
    const QString backend = QSslSocket::activeBackend();
    // An empty name means there is no back end at all, which the next check reports.
    if (!backend.isEmpty() && backend != QLatin1String("openssl")) {
        *error = QStringLiteral("the OpenSSL encryption component isn't installed (only \"%1\" is)").arg(backend);
        return false;
    }
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("encryption isn't available on this computer");
        return false;
    }

    // A main port of 65535 leaves no room for "main port + 1", and a stored port may be out of
    // range: refuse instead of letting the number wrap to a random port.
    qint64 httpsPort = QSettings().value(SettingsKeys::kjRemoteHttpsPort, defaultHttpsPort).toLongLong();
    // A main port of 8443 with nothing stored gives 8443 twice, so 8444 is used. With a main port
    // of 65535 and 0 stored the sum is 65536, which the wider type can hold and the check below
    // refuses. A stored value that isn't a number reads as 0 and is treated the same way.
    if (httpsPort == 0 || httpsPort == mainPort)
        httpsPort = qint64(mainPort) + 1;
    if (httpsPort < 1 || httpsPort > 65535) {
        *error = QStringLiteral("the secure port %1 is outside the usable range 1 to 65535").arg(httpsPort);
        return false;
    }

    QSslCertificate certificate;
    QSslKey key;
    if (!SelfSignedCert::loadOrCreate(candidateAddresses(), certificate, key, error))
        return false;

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Browsers are not asked for a certificate of their own; the KJ routes check a token instead.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setCiphers(forwardSecretCiphers());

    auto server = std::make_unique<QHttpServer>();
    auto *sslServer = new RequestListener;
    // Has to come before listen(), because only connections accepted afterwards are encrypted.
    sslServer->setSslConfiguration(configuration);
    sslServer->setLimits(limits);
    // The range check above makes this conversion exact.
    const auto port = quint16(httpsPort);
    if (!sslServer->listen(QHostAddress::AnyIPv4, port)) {
        *error = QStringLiteral("port %1 is unavailable (%2)").arg(port).arg(sslServer->errorString());
        // Until bind() has handed it to the HTTP server, the listener has no owner and each
        // failing path must delete it.
        delete sslServer;
        return false;
    }
    server->bind(sslServer);
    if (!server->servers().contains(sslServer)) {
        *error = QStringLiteral("couldn't start listening on port %1").arg(port);
        delete sslServer;
        return false;
    }

    // Registered before control returns to the event loop, so no request is handled before its
    // route exists.
    setupKjRemoteRoutes(server.get());
    secureServer = std::move(server);
    securePort = port;
    spdlog::info("[RequestServer] KJ Remote listening securely on port {}", port);
    return true;
}

// ---- Routes

bool RequestServer::libraryOpen() const
{
    // Also false without a database object, in which case the library routes answer with an error
    // instead of reaching their handlers.
    return database && database->isOpen();
}

// Decides by path which routes need an open library. "/api/songs" and "/kj/api/overview" do; the
// pages "/" and "/kj", the logouts and everything starting with "/kj/api/playback" work without
// one. A new route under either API prefix needs the library unless it is added to the exceptions.
bool RequestServer::routeReadsLibrary(QLatin1String path)
{
    if (path == QLatin1String("/api/logout") || path == QLatin1String("/kj/api/login")
        || path == QLatin1String("/kj/api/logout") || path.startsWith(QLatin1String("/kj/api/playback")))
        return false;
    return path.startsWith(QLatin1String("/api/")) || path.startsWith(QLatin1String("/kj/api/"));
}

// The two pages expect different JSON: singers get "success": false beside the error text, the KJ
// remote the error text alone.
QHttpServerResponse RequestServer::libraryUnavailable(bool kjRoute)
{
    if (kjRoute)
        return kjApiError(tr("The song library isn't open at the booth - check the log there."));
    return singerApiError(tr("The song library isn't available right now - please ask the KJ."));
}

// Registers each route behind the same checks, made in a fixed order: remote switched on, token,
// library. A route that can't be registered is logged and the others still go in.
void RequestServer::addRoutes(QHttpServer *server, const QList<Route> &routes)
{
    for (const Route &route : routes) {
        // Copied out of the list because the callers pass temporary lists that are gone by the
        // time a request comes in.
        const Handler handler = route.handler;
        const Access access = route.access;
        const QLatin1String path(route.path);
        const bool kjRoute = path.startsWith(QLatin1String("/kj"));
        const bool needsLibrary = routeReadsLibrary(path);
        const bool added = server->route(
            QString::fromLatin1(route.path), route.method,
            [this, handler, access, kjRoute, needsLibrary](const QHttpServerRequest &request) -> QHttpServerResponse {
                // Asked for each request, not at registration, so switching the remote on or off
                // takes effect while the server runs.
                if (access == Access::KjRemoteEnabled && !KjRemoteAuth::isEnabled())
                    return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
                // Comes before the library check, so a request without a valid token gets 401
                // whether or not the library is open.
                if (access == Access::KjToken && !isKjRemoteAuthorized(request))
                    return QHttpServerResponse(QHttpServerResponse::StatusCode::Unauthorized);
                if (needsLibrary && !libraryOpen())
                    return libraryUnavailable(kjRoute);
                return (this->*handler)(request);
            });
        if (!added)
            spdlog::error("[RequestServer] Couldn't register the route {}", route.path);
    }
}

void RequestServer::setupRoutes()
{
    // With a secure server the main port keeps only the page that leads to it. The KJ API is then
    // not registered there, so sign-ins and tokens have no route over plain http.
    if (secureServer)
        addRoutes(httpServer.get(), {{Method::Get, "/kj", Access::KjRemoteEnabled, &RequestServer::handleKjRedirect}});
    else
        setupKjRemoteRoutes(httpServer.get());

    // Apart from the page and the logout, these paths fall under routeReadsLibrary(), so even
    // "/api/status" answers with the library error while the library is closed.
    addRoutes(httpServer.get(), {
        {Method::Get, "/", Access::Open, &RequestServer::handleIndexPage},
        {Method::Get, "/api/status", Access::Open, &RequestServer::handleStatus},
        {Method::Get, "/api/rotation", Access::Open, &RequestServer::handleRotation},
        {Method::Get, "/api/account", Access::Open, &RequestServer::handleAccount},
        {Method::Post, "/api/logout", Access::Open, &RequestServer::handleLogout},
    });
    addQueuedRoutes();
    addRoutes(httpServer.get(), {
        {Method::Get, "/api/favorites", Access::Open, &RequestServer::handleFavorites},
        {Method::Post, "/api/favorites", Access::Open, &RequestServer::handleAddFavorite},
        {Method::Post, "/api/favorites/remove", Access::Open, &RequestServer::handleRemoveFavorite},
        {Method::Get, "/api/chat", Access::Open, &RequestServer::handleChat},
        {Method::Get, "/api/chat/unread", Access::Open, &RequestServer::handleChatUnread},
        {Method::Post, "/api/chat/send", Access::Open, &RequestServer::handleChatSend},
        {Method::Post, "/api/requests", Access::Open, &RequestServer::handleRequest},
    });
}

void RequestServer::addQueuedRoutes()
{
    // Open to everyone; answered from a later turn of the event loop (answerNextQueued).
    // Each of them reads the song library.
    const auto route = [this](const char *path, Method method, auto handler) {
        // These routes take a responder and so can't go through addRoutes(); this wrapper makes
        // the library check for them. It is made when the request arrives, not when the queued
        // answer is worked out.
        auto guarded = [this, handler](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            if (!libraryOpen()) {
                libraryUnavailable(false).write(std::move(responder));
                return;
            }
            handler(request, std::move(responder));
        };
        if (!httpServer->route(QString::fromLatin1(path), method, std::move(guarded)))
            spdlog::error("[RequestServer] Couldn't register the route {}", path);
    };
    route("/api/register", Method::Post, [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        // Body and address are copied out now: the request is only valid during this call, while
        // the queued function runs later. The responder moves into the queue for the same reason.
        queueReply(std::move(responder), [this, body = jsonBody(request), address = clientAddress(request)] {
            return handleRegister(body, address);
        });
    });
    // Queued in the same way as registering, with its own copies of the body and address.
    route("/api/login", Method::Post, [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        queueReply(std::move(responder), [this, body = jsonBody(request), address = clientAddress(request)] {
            return handleLogin(body, address);
        });
    });
    // A GET carries no body here, so the search text and the token come from the address's query.
    route("/api/songs", Method::Get, [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        queueReply(std::move(responder), [this, query = queryValue(request, QStringLiteral("q")),
                                          token = queryValue(request, QStringLiteral("token"))] {
            return handleSongs(query, token);
        });
    });
}

// `server` is the secure server or, without one, the main one. Queued KJ sign-ins use the same
// queue in both cases.
void RequestServer::setupKjRemoteRoutes(QHttpServer *server)
{
    // Answered from a later turn of the event loop, like the singers' sign-ins.
    const bool loginAdded = server->route(
        QStringLiteral("/kj/api/login"), Method::Post,
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            // The check addRoutes() makes for Access::KjRemoteEnabled, repeated by hand because
            // this route needs the responder.
            if (!KjRemoteAuth::isEnabled()) {
                QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound).write(std::move(responder));
                return;
            }
            // Passes the raw body on, unlike the singers' sign-in, which is given the parsed JSON
            // object.
            queueReply(std::move(responder), [this, body = request.body(), address = clientAddress(request)] {
                return handleKjLogin(body, address);
            });
        });
    if (!loginAdded)
        spdlog::error("[RequestServer] Couldn't register the route {}", "/kj/api/login");
    // Logout is the one route here without an access check, so it is also reached with a token
    // that no longer counts. It needs no library either, unlike the other API routes in this list.
    addRoutes(server, {
        {Method::Get, "/kj", Access::KjRemoteEnabled, &RequestServer::handleKjPage},
        {Method::Post, "/kj/api/logout", Access::Open, &RequestServer::handleKjLogout},
        {Method::Get, "/kj/api/overview", Access::KjToken, &RequestServer::handleKjOverview},
        {Method::Post, "/kj/api/singer/add", Access::KjToken, &RequestServer::handleKjSingerAdd},
        {Method::Post, "/kj/api/singer/remove", Access::KjToken, &RequestServer::handleKjSingerRemove},
        {Method::Post, "/kj/api/singer/move", Access::KjToken, &RequestServer::handleKjSingerMove},
        {Method::Post, "/kj/api/request/accept", Access::KjToken, &RequestServer::handleKjRequestAccept},
        {Method::Post, "/kj/api/request/decline", Access::KjToken, &RequestServer::handleKjRequestDecline},
        {Method::Get, "/kj/api/songs", Access::KjToken, &RequestServer::handleKjSongs},
        {Method::Post, "/kj/api/queue/add", Access::KjToken, &RequestServer::handleKjQueueAdd},
        {Method::Get, "/kj/api/chats", Access::KjToken, &RequestServer::handleKjChats},
    });
    setupKjPlaybackRoutes(server);
    addRoutes(server, {{Method::Post, "/kj/api/chat/reply", Access::KjToken, &RequestServer::handleKjChatReply}});
}

// These routes act on playback and not on the song library. Each needs the KJ's token, and their
// common prefix exempts them from the library check, so a new one should keep both. Reading the
// status is a GET; whatever changes something is a POST.
void RequestServer::setupKjPlaybackRoutes(QHttpServer *server)
{
    addRoutes(server, {
        {Method::Get, "/kj/api/playback", Access::KjToken, &RequestServer::handlePlaybackStatus},
        {Method::Post, "/kj/api/playback/next", Access::KjToken, &RequestServer::handlePlaybackNext},
        {Method::Post, "/kj/api/playback/stop", Access::KjToken, &RequestServer::handlePlaybackStop},
        {Method::Post, "/kj/api/playback/pause", Access::KjToken, &RequestServer::handlePlaybackPause},
        {Method::Post, "/kj/api/playback/volume", Access::KjToken, &RequestServer::handlePlaybackVolume},
        {Method::Post, "/kj/api/playback/bgvolume", Access::KjToken, &RequestServer::handlePlaybackBackgroundVolume},
        {Method::Post, "/kj/api/playback/spotifyvolume", Access::KjToken, &RequestServer::handlePlaybackSpotifyVolume},
        {Method::Post, "/kj/api/playback/bgmusic", Access::KjToken, &RequestServer::handlePlaybackBackgroundMusic},
        {Method::Post, "/kj/api/playback/bgskip", Access::KjToken, &RequestServer::handlePlaybackBackgroundSkip},
        {Method::Post, "/kj/api/playback/spotify", Access::KjToken, &RequestServer::handlePlaybackSpotify},
        {Method::Post, "/kj/api/playback/spotifyskip", Access::KjToken, &RequestServer::handlePlaybackSpotifySkip},
        {Method::Post, "/kj/api/playback/spotifyplaylist", Access::KjToken, &RequestServer::handlePlaybackSpotifyPlaylist},
        {Method::Post, "/kj/api/playback/spotifydevice", Access::KjToken, &RequestServer::handlePlaybackSpotifyDevice},
        {Method::Post, "/kj/api/playback/spotifydevices/refresh", Access::KjToken,
         &RequestServer::handlePlaybackSpotifyDevicesRefresh},
    });
}

// ---- Pages

QString RequestServer::loadBuiltInPage(const QString &resourcePath)
{
    // A missing resource gives a short substitute page rather than an error, so callers have
    // something to show. As they keep the result, the substitute stays until the program restarts.
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        spdlog::error("[RequestServer] Built-in page {} is missing", resourcePath);
        return QStringLiteral("<!DOCTYPE html><html><body><p>This page is missing from Tunemill - please "
                              "reinstall.</p></body></html>");
    }
    return QString::fromUtf8(file.readAll());
}

// Prepares text for HTML content or a double-quoted attribute; single quotes are left as they are.
QString RequestServer::escapeHtml(const QString &text)
{
    QString out = text;
    // Must come first: done after the others, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

QString RequestServer::venueHeader()
{
    // Read for every page, so a changed name shows the next time a phone loads it. A name of only
    // white space counts as none, and the header is left out.
    const QString venue = QSettings().value(SettingsKeys::requestServerVenueName).toString().trimmed();
    if (venue.isEmpty())
        return QString();
    return QStringLiteral("<div id=\"venueHeader\" onclick=\"showScreen('search')\">%1</div>").arg(escapeHtml(venue));
}

QString RequestServer::indexPage()
{
    // Loaded once, on first use; the placeholder is replaced in a copy, so the kept page still has
    // it for the next request.
    static const QString page = loadBuiltInPage(QStringLiteral(":/web/singer.html"));
    QString out = page;
    out.replace(QLatin1String("%%VENUE_HEADER%%"), venueHeader());
    return out;
}

QString RequestServer::kjRemotePage()
{
    // Returned as loaded: this page has no placeholder filled in here.
    static const QString page = loadBuiltInPage(QStringLiteral(":/web/kj-remote.html"));
    return page;
}

QHttpServerResponse RequestServer::htmlResponse(const QString &page)
{
    return QHttpServerResponse(htmlContentType, page.toUtf8());
}

// Sends the phone to the secure address under the host name it already used, so a name that works
// on its network keeps working. It is an ordinary page with an immediate refresh and a link to
// tap, not an HTTP redirect status.
QHttpServerResponse RequestServer::redirectPage(const QHttpServerRequest &request) const
{
    QString host = QString::fromUtf8(request.value("Host")).trimmed();
    // Cuts off the main port: "booth:8080" becomes "booth", to which the secure port is then
    // added.
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0)
        host.truncate(colon);
    // A request without a Host header falls back to the address that kjRemoteUrl() uses.
    if (host.isEmpty())
        host = effectiveAddress();
    // The host comes from the request and ends up in an attribute and in text, so it is escaped
    // before it goes into the page.
    const QString target = escapeHtml(QStringLiteral("https://%1:%2/kj").arg(host).arg(securePort));
    const QString page =
        QStringLiteral("<!DOCTYPE html><html><head><meta name=\"viewport\" content=\"width=device-width, "
                       "initial-scale=1\"><meta http-equiv=\"refresh\" content=\"0; url=%1\"><title>KJ "
                       "Remote</title></head><body style=\"font-family:sans-serif;padding:24px\"><p>The KJ "
                       "Remote has moved to a secure address:</p><p><a href=\"%1\">%1</a></p></body></html>")
            .arg(target);
    return htmlResponse(page);
}

QHttpServerResponse RequestServer::handleIndexPage(const QHttpServerRequest &)
{
    return htmlResponse(indexPage());
}

QHttpServerResponse RequestServer::handleKjPage(const QHttpServerRequest &)
{
    return htmlResponse(kjRemotePage());
}

QHttpServerResponse RequestServer::handleKjRedirect(const QHttpServerRequest &request)
{
    return redirectPage(request);
}

// ---- Replies and request reading

QHttpServerResponse RequestServer::jsonResponse(const QJsonObject &object)
{
    // Sent with the default status 200, also for the error answers built on it, so a page has to
    // look into the JSON to tell success from failure.
    return QHttpServerResponse(jsonContentType, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QHttpServerResponse RequestServer::singerApiError(const QString &text)
{
    return jsonResponse(QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("error"), text}});
}

QHttpServerResponse RequestServer::kjApiError(const QString &text)
{
    return jsonResponse(QJsonObject{{QStringLiteral("error"), text}});
}

QHttpServerResponse RequestServer::kjApiOk()
{
    return jsonResponse(QJsonObject{{QStringLiteral("ok"), true}});
}

QJsonObject RequestServer::jsonBody(const QHttpServerRequest &request)
{
    // A body that isn't valid JSON, or whose top level is not an object, gives an empty object;
    // handlers then see every field as missing.
    return QJsonDocument::fromJson(request.body()).object();
}

QString RequestServer::queryValue(const QHttpServerRequest &request, const QString &name)
{
    // Percent codes are decoded, so "a%26b" gives "a&b", but a plus sign stays a plus: spaces must
    // be sent as %20. A name that isn't there gives an empty text.
    return QUrlQuery(request.url()).queryItemValue(name, QUrl::FullyDecoded);
}

QString RequestServer::clientAddress(const QHttpServerRequest &request)
{
    // The phone's own address although the server reads from a local socket pair, because
    // RequestConnection puts the phone's address on that socket.
    return request.remoteAddress().toString();
}

// True for text made of whole characters without control characters; empty text passes. A tab is
// refused even when line breaks are allowed.
bool RequestServer::isCleanText(const QString &text, bool allowLineBreaks)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Characters beyond the basic range, such as most emoji, take two units. A first half must
        // be followed at once by its second, which is then skipped; a first half at the end of the
        // text fails.
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
            continue;
        }
        // Second halves that belong to a pair were skipped above, so one met here stands alone.
        if (c.isLowSurrogate())
            return false;
        if (c.category() == QChar::Other_Control && !(allowLineBreaks && (c == u'\n' || c == u'\r')))
            return false;
    }
    return true;
}
