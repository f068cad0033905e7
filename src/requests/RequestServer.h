#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include "core/LibraryRecords.h"
#include "requests/RemotePlaybackControls.h"
#include "requests/RequestListener.h"

class Database;
class QHttpServer;

// A signed-in singer account of the singer web app.
struct SingerSession {
    int accountId = -1;
    QDateTime lastUsed;
};

// Attempts (failed tries, or sign-ins) counted for one client inside the current window. The
// window start stays invalid until the first counted attempt.
struct FailedAttempts {
    int count = 0;
    QDateTime windowStart;
};

// One scored local IPv4 address for the request page; higher scores are likelier to be
// reachable from phones on the venue's network.
struct NetworkCandidate {
    int score = 0;
    QString address;
};

// One network interface as the address scoring sees it: taken from QNetworkInterface, or built
// by hand for interfaces this machine does not have.
struct NetworkInterfaceInfo {
    QString humanReadableName;
    QString name;
    QNetworkInterface::InterfaceFlags flags;
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    QList<QHostAddress> addresses;
};

// The built-in web server: the singer web app on a plain HTTP listener, and the KJ remote on an
// HTTPS listener when OpenSSL and a certificate are at hand (else on the plain listener too).
// Everything runs on the GUI thread. Sessions, tokens and attempt records live only in memory
// and survive stop() and start(). Song searches, sign-ins and sign-ups are queued and answered
// one per turn of the event loop, so that many phones searching or signing in at once never
// freeze the host's windows.
class RequestServer : public QObject {
    Q_OBJECT

public:
    // The current local time as the session and attempt tables see it.
    using Clock = std::function<QDateTime()>;
    using AttemptTable = QHash<QString, FailedAttempts>;

    explicit RequestServer(Database *database, QObject *parent = nullptr);
    ~RequestServer() override;

    // Starts both listeners; true at once when already running (the port is not compared).
    // On failure *error holds the reason and nothing is left listening.
    bool start(quint16 port, QString *error);
    // Stops both listeners; sessions, tokens, attempt records, callbacks and the accepting flag
    // stay as they are.
    void stop();
    bool isRunning() const;
    // The main port, 0 while stopped.
    quint16 port() const;
    void setAcceptingRequests(bool accepting);
    bool isKjRemoteSecure() const;
    // Where the KJ remote page is reached; empty while stopped or when no address is known.
    QString kjRemoteUrl() const;
    // Replaces all playback callbacks at once.
    void setRemotePlaybackControls(RemotePlaybackControls controls);
    // Drops every KJ remote token, e.g. after a new remote password was set.
    void signOutKjRemoteSessions();
    // The size and time limits of the listeners started from now on.
    void setRequestLimits(const RequestLimits &limits);
    // Replaces the clock the session and attempt tables run on (tests install a fake one).
    void setClock(Clock clock);

    // Request-page address detection. Every call detects afresh; nothing is cached, and the
    // outbound probe may block for up to 300 ms.
    static QList<NetworkCandidate> scoreNetworkCandidates();
    // Scores the given interfaces, best first (stable for equal scores). `routedAddress` is the
    // address the system routes outbound traffic through, or a null address when unknown.
    static QList<NetworkCandidate> scoreInterfaces(const QList<NetworkInterfaceInfo> &interfaces,
                                                   const QHostAddress &routedAddress);
    static QStringList candidateAddresses();
    // The best candidate, or empty when there is none.
    static QString localNetworkAddress();
    // The KJ's fixed address when one is set, else localNetworkAddress(). Every user of the
    // request-page address takes it from here.
    static QString effectiveAddress();
    static bool isPrivateIpv4(const QHostAddress &address);
    static bool looksLikeVirtualAdapter(const QNetworkInterface &networkInterface);
    static bool looksLikeVirtualAdapter(const QString &humanReadableName, const QString &name);

signals:
    void requestReceived();
    void chatMessageReceived();
    void kjRemoteSignedIn();
    void showChangedByRemote();

private:
    friend class TestRequestServer;
    friend class TestRequestConnection;
    friend class TestSessions;
    friend class TestPlainRemote;
    friend class TestSignIns;
    friend class TestSearchQueue;

    using Handler = QHttpServerResponse (RequestServer::*)(const QHttpServerRequest &request);
    enum class Access { Open, KjRemoteEnabled, KjToken };
    struct Route {
        QHttpServerRequest::Method method;
        const char *path;
        Access access;
        Handler handler;
    };

    static constexpr int singerLoginMaxAttempts = 5;
    static constexpr int singerLoginWindowSeconds = 300;
    static constexpr int signUpMaxAttempts = 5;
    static constexpr int signUpWindowSeconds = 600;
    static constexpr int kjLoginMaxAttempts = 5;
    static constexpr int kjLoginWindowSeconds = 300;
    // Wrong sign-ins from one address across all e-mails, and sign-ins that succeeded.
    static constexpr int singerLoginAddressMaxFailures = 20;
    static constexpr int singerSignInsMaxPerAddress = 10;
    static constexpr int maxEmailLength = 254;
    // Records an attempt table keeps at most; the oldest go first.
    static constexpr int maxAttemptRecords = 1000;

    void setupRoutes();
    void setupKjRemoteRoutes(QHttpServer *server);
    void setupKjPlaybackRoutes(QHttpServer *server);
    void addRoutes(QHttpServer *server, const QList<Route> &routes);
    // Routes that read the song library answer a refusal while it is not open (before it opened,
    // or after it failed to), instead of reading a closed database.
    bool libraryOpen() const;
    static bool routeReadsLibrary(QLatin1String path);
    static QHttpServerResponse libraryUnavailable(bool kjRoute);
    bool startSecureKjRemote(quint16 mainPort, QString *error);
    void deleteSecureServer();

    // Pages.
    static QString indexPage();
    static QString venueHeader();
    static QString kjRemotePage();
    static QString loadBuiltInPage(const QString &resourcePath);
    static QString escapeHtml(const QString &text);
    QHttpServerResponse redirectPage(const QHttpServerRequest &request) const;
    static QHttpServerResponse htmlResponse(const QString &page);

    // Replies and request reading shared by every route.
    static QHttpServerResponse jsonResponse(const QJsonObject &object);
    // {"success": false, "error": text}
    static QHttpServerResponse singerApiError(const QString &text);
    // {"error": text}
    static QHttpServerResponse kjApiError(const QString &text);
    // {"ok": true}
    static QHttpServerResponse kjApiOk();
    // The body's top-level JSON object; anything else gives an empty object.
    static QJsonObject jsonBody(const QHttpServerRequest &request);
    // A query parameter, fully decoded.
    static QString queryValue(const QHttpServerRequest &request, const QString &name);
    static QString clientAddress(const QHttpServerRequest &request);
    // False for text holding control characters (line breaks allowed when asked) or a
    // surrogate without its pair.
    static bool isCleanText(const QString &text, bool allowLineBreaks = false);

    // Sessions, tokens and failed attempts.
    QDateTime now() const;
    static QString newToken();
    QString startSingerSession(int accountId);
    int accountIdForToken(const QString &token);
    void pruneSingerSessions();
    // A new KJ remote token, stored with the current time.
    QString startKjRemoteSession();
    static QString kjTokenFromRequest(const QHttpServerRequest &request);
    bool isKjRemoteAuthorized(const QHttpServerRequest &request);
    void pruneKjRemoteSessions();
    // Counts an attempt. A full table makes room for a new key by dropping the records whose
    // window has passed, else its oldest record.
    static void recordFailedAttempt(AttemptTable &table, const QString &key, int windowSeconds,
                                    const QDateTime &now);
    static void purgeAttempts(AttemptTable &table, int windowSeconds, const QDateTime &now);
    // 0 when the key may try, else the seconds until it may. Purges the table's passed records.
    static int secondsLockedOut(AttemptTable &table, const QString &key, int maxAttempts,
                                int windowSeconds, const QDateTime &now);
    // Wrong PINs are counted per address and account, so that a login to one's own account
    // never clears the failures recorded against somebody else's.
    static QString singerLoginKey(const QString &address, const QString &email);
    int singerLoginSecondsLockedOut(const QString &address, const QString &email);
    void recordFailedSingerLogin(const QString &address, const QString &email);
    void clearFailedSingerLogins(const QString &address, const QString &email);

    // A reply waiting for its turn; what it needs is copied out of the request, which Qt
    // reuses for the connection's next request and deletes with the socket.
    struct QueuedReply {
        QPointer<QTcpSocket> socket;
        QHttpServerResponder responder;
        std::function<QHttpServerResponse()> answer;
    };
    void queueReply(QHttpServerResponder &&responder, std::function<QHttpServerResponse()> answer);
    // Answers the oldest queued reply whose phone is still connected, dropping those whose
    // phone went away, and leaves the rest to later turns.
    void answerNextQueued();
    void addQueuedRoutes();

    // Singer web app.
    QHttpServerResponse handleStatus(const QHttpServerRequest &request);
    QHttpServerResponse handleRotation(const QHttpServerRequest &request);
    QHttpServerResponse handleRegister(const QJsonObject &body, const QString &address);
    QHttpServerResponse handleLogin(const QJsonObject &body, const QString &address);
    // A wrong PIN costs the same key derivation whether or not the e-mail has an account.
    std::optional<SingerAccount> verifySingerLogin(const QString &email, const QString &pin);
    QHttpServerResponse handleAccount(const QHttpServerRequest &request);
    QHttpServerResponse handleLogout(const QHttpServerRequest &request);
    QHttpServerResponse handleSongs(const QString &query, const QString &token);
    QHttpServerResponse handleFavorites(const QHttpServerRequest &request);
    QHttpServerResponse handleAddFavorite(const QHttpServerRequest &request);
    QHttpServerResponse handleRemoveFavorite(const QHttpServerRequest &request);
    QHttpServerResponse handleChat(const QHttpServerRequest &request);
    QHttpServerResponse handleChatUnread(const QHttpServerRequest &request);
    QHttpServerResponse handleChatSend(const QHttpServerRequest &request);
    QHttpServerResponse handleRequest(const QHttpServerRequest &request);

    QHttpServerResponse handleIndexPage(const QHttpServerRequest &request);

    // KJ remote: the page, sign-in and the show.
    QHttpServerResponse handleKjPage(const QHttpServerRequest &request);
    QHttpServerResponse handleKjRedirect(const QHttpServerRequest &request);
    QHttpServerResponse handleKjLogin(const QByteArray &body, const QString &address);
    QHttpServerResponse handleKjLogout(const QHttpServerRequest &request);
    QHttpServerResponse handleKjOverview(const QHttpServerRequest &request);
    QHttpServerResponse handleKjSingerAdd(const QHttpServerRequest &request);
    QHttpServerResponse handleKjSingerRemove(const QHttpServerRequest &request);
    QHttpServerResponse handleKjSingerMove(const QHttpServerRequest &request);
    QHttpServerResponse handleKjRequestAccept(const QHttpServerRequest &request);
    QHttpServerResponse handleKjRequestDecline(const QHttpServerRequest &request);
    QHttpServerResponse handleKjSongs(const QHttpServerRequest &request);
    QHttpServerResponse handleKjQueueAdd(const QHttpServerRequest &request);
    QHttpServerResponse handleKjChats(const QHttpServerRequest &request);
    QHttpServerResponse handleKjChatReply(const QHttpServerRequest &request);

    // KJ remote: playback.
    QHttpServerResponse handlePlaybackStatus(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackNext(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackStop(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackPause(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackVolume(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackBackgroundVolume(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackSpotifyVolume(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackBackgroundMusic(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackBackgroundSkip(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackSpotify(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackSpotifySkip(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackSpotifyPlaylist(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackSpotifyDevice(const QHttpServerRequest &request);
    QHttpServerResponse handlePlaybackSpotifyDevicesRefresh(const QHttpServerRequest &request);
    // The shared shapes of the playback routes: a void action, a volume checked to 0..100 before
    // its callback, and a callback's text answer (empty means done).
    static QHttpServerResponse runPlaybackAction(const std::function<void()> &callback, const QString &missingText);
    static QHttpServerResponse runPlaybackVolume(const QHttpServerRequest &request,
                                                 const std::function<void(int)> &callback,
                                                 const QString &missingText);
    static QHttpServerResponse playbackAnswer(const QString &callbackAnswer);

    Database *database = nullptr;
    std::unique_ptr<QHttpServer> httpServer;
    // Owned by httpServer once bound.
    RequestListener *tcpServer = nullptr;
    RequestLimits limits;
    bool acceptingRequests = true;
    quint16 mainPort = 0;
    QHash<QString, SingerSession> singerSessions;
    QHash<QString, QDateTime> kjRemoteSessions;
    AttemptTable failedSingerLogins;
    AttemptTable failedSignUps;
    AttemptTable failedKjLogins;
    AttemptTable failedSingerLoginsByAddress;
    AttemptTable singerSignIns;
    RemotePlaybackControls playbackControls;
    std::unique_ptr<QHttpServer> secureServer;
    quint16 securePort = 0;
    Clock clock = [] { return QDateTime::currentDateTime(); };
    std::deque<QueuedReply> queuedReplies;
    // Single-shot, 0 ms: fires once per turn of the event loop while replies are queued.
    QTimer replyTimer;
};
