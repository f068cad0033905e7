#include "music/SpotifyController.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator64>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <spdlog/spdlog.h>

#include "core/QStringFormatter.h"
#include "core/SettingsKeys.h"
#include "core/VisibleText.h"
#include "music/SpotifyReplyLimits.h"
#include "platform/DataProtection.h"

namespace {

// These 66 characters stand in a URL without percent-encoding and are the ones a PKCE verifier may
// use.
const QString randomAlphabet =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
const QString scope =
    QStringLiteral("user-read-playback-state user-modify-playback-state playlist-read-private playlist-read-collaborative");
// Marks a saved token as sealed; a value without it is read as plain text.
const QString protectedPrefix = QStringLiteral("dpapi:");
const QByteArray signInPage =
    "<html><body><h2>Tunemill</h2><p>Signed in - you can close this window and return to Tunemill.</p></body></html>";
constexpr int defaultSignInPort = 8888;
// A request line longer than this is not a sign-in redirect.
constexpr qsizetype maxSignInRequest = 16 * 1024;

// A blank or all-space setting counts as unset.
QString settingText(const char *key, const QString &fallback)
{
    const QString value = QSettings().value(QLatin1String(key)).toString().trimmed();
    return value.isEmpty() ? fallback : value;
}

// Text, 0 or 70000 all fall back to the default. The listener and the redirect address both take
// their port from here, so the browser returns to where the listener waits.
int signInPort()
{
    bool ok = false;
    const int port = QSettings().value(QLatin1String(SettingsKeys::spotifySignInPort)).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : defaultSignInPort;
}

} // namespace

SpotifyController::SpotifyController(QObject *parent)
    : QObject(parent)
{
    registerSpotifyMetaTypes();
    network = new QNetworkAccessManager(this);
    QSettings settings;
    clientIdValue = settings.value(QLatin1String(SettingsKeys::spotifyClientId)).toString();
    const QString stored = settings.value(QLatin1String(SettingsKeys::spotifyRefreshToken)).toString();
    refreshToken = unprotectToken(stored);
    // A token found in plain text is saved again at once in sealed form. If sealing fails, the
    // saved entry is removed and the sign-in lasts for this run only.
    if (!refreshToken.isEmpty() && !stored.startsWith(protectedPrefix))
        saveRefreshToken(refreshToken);
    preferredDevice = settings.value(QLatin1String(SettingsKeys::spotifyPreferredDeviceId)).toString();
}

SpotifyController::~SpotifyController() = default;

void SpotifyController::setClientId(const QString &id)
{
    clientIdValue = id;
    QSettings().setValue(QLatin1String(SettingsKeys::spotifyClientId), id);
}

// The authorize request and the token exchange must send the same redirect address, so both call
// this.
QString SpotifyController::redirectUri()
{
    return QStringLiteral("http://127.0.0.1:%1/callback").arg(signInPort());
}

QUrl SpotifyController::accountsUrl(const QString &path) const
{
    QString base = settingText(SettingsKeys::spotifyAccountsBaseUrl, QStringLiteral("https://accounts.spotify.com"));
    // Each path brings its own leading slash, so slashes at the end of a configured base are
    // dropped.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

QString SpotifyController::generateRandomString(int length)
{
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        quint64 value = 0;
        do {
            // Seven random bits give 0 to 127, and values from 66 up are drawn again. Taking the
            // remainder instead would make the first characters likelier: 0 and 66 would both give
            // 'A'.
            value = QRandomGenerator64::global()->generate() & 0x7f;
        } while (value >= quint64(randomAlphabet.size()));
        text.append(randomAlphabet.at(qsizetype(value)));
    }
    return text;
}

// The S256 challenge: the 32-byte digest becomes 44 Base64 characters, 43 without the padding, in
// the URL alphabet.
QString SpotifyController::codeChallenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void SpotifyController::login()
{
    if (clientIdValue.isEmpty()) {
        Q_EMIT loginFailed(tr("No Spotify Client ID has been set yet."));
        return;
    }
    // The verifier stays here until the token exchange, and the browser carries only its hash, so
    // a code alone can't be exchanged. A second login replaces verifier and state, which leaves
    // the first unable to finish.
    codeVerifier = generateRandomString(64);
    const QString challenge = codeChallenge(codeVerifier);
    const QString state = generateRandomString(16);
    // The listener is started before the browser opens, so that a quick redirect finds it.
    startSignInListener(state);

    QUrl url = accountsUrl(QStringLiteral("/authorize"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), clientIdValue);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("scope"), scope);
    query.addQueryItem(QStringLiteral("state"), state);
    url.setQuery(query);
    QDesktopServices::openUrl(url);
}

void SpotifyController::startSignInListener(const QString &state)
{
    // The listener of an earlier sign-in is closed first, as it would still hold the port that
    // listen needs below.
    if (listener) {
        listener->close();
        listener->deleteLater();
        listener = nullptr;
    }
    expectedState = state;
    auto *server = new QTcpServer(this);
    listener = server;
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            return;
        // The socket outlives the listener, which goes as soon as one request has been answered.
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, server, socket] { answerSignInRequest(server, socket); });
    });
    const int port = signInPort();
    // Bound to the loopback address that redirectUri names, so other computers can't connect.
    if (!server->listen(QHostAddress::LocalHost, quint16(port))) {
        Q_EMIT loginFailed(tr("Couldn't start the local sign-in listener on port %1 - it might already be in use by "
                              "something else on this computer.")
                               .arg(port));
        server->deleteLater();
        listener = nullptr;
    }
}

// Runs each time data arrives on a sign-in connection. What has come so far is kept in the
// socket's "pending" property, and "answered" makes sure that a socket is answered once.
void SpotifyController::answerSignInRequest(QTcpServer *server, QTcpSocket *socket)
{
    // Headers that arrive after the answer are read and dropped.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // The request line may arrive in pieces; it is read once it is whole.
    QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
    // "GET /callb" waits for the rest; a line end, or reaching the size limit, ends the wait and
    // the text is handled as it stands.
    if (!pending.contains('\r') && !pending.contains('\n') && pending.size() < maxSignInRequest) {
        socket->setProperty("pending", pending);
        return;
    }
    socket->setProperty("answered", true);
    socket->setProperty("pending", QVariant());
    const QString text = QString::fromUtf8(pending);
    // From "GET /callback?code=a&state=b HTTP/1.1" the second word, "/callback?code=a&state=b", is
    // taken. Without a '\r' left(-1) keeps the whole text, and the cut at '\n' ends the line.
    const QString firstLine = text.left(text.indexOf(QLatin1Char('\r'))).section(QLatin1Char('\n'), 0, 0);
    const QString target = firstLine.section(QLatin1Char(' '), 1, 1);

    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                  + QByteArray::number(signInPage.size()) + "\r\nConnection: close\r\n\r\n" + signInPage);
    socket->flush();
    // Closing waits until the written page has gone out, and the disconnected signal then deletes
    // the socket.
    socket->disconnectFromHost();

    // Only the listener of the sign-in under way may finish it, and only once.
    if (server != listener)
        return;
    handleSignInCallback(target);
    // Asked again because loginFailed may have been handled inside the call above by a new login,
    // whose listener must stay open.
    if (listener == server) {
        listener->close();
        listener->deleteLater();
        listener = nullptr;
    }
}

void SpotifyController::handleSignInCallback(const QString &target)
{
    const qsizetype mark = target.indexOf(QLatin1Char('?'));
    if (mark < 0) {
        spdlog::warn("[SpotifyController] Sign-in redirect carried no query");
        Q_EMIT loginFailed(tr("Spotify sign-in didn't return the expected information."));
        return;
    }
    const QUrlQuery query(target.mid(mark + 1));
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (!error.isEmpty()) {
        spdlog::warn("[SpotifyController] Sign-in redirect reported an error: {}", VisibleText::cutToLength(error, 200));
        Q_EMIT loginFailed(tr("Spotify sign-in was canceled or failed (%1).").arg(error));
        return;
    }
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (expectedState.isEmpty() || state != expectedState || code.isEmpty()) {
        spdlog::warn("[SpotifyController] Sign-in redirect had a wrong state or no code");
        Q_EMIT loginFailed(tr("Spotify sign-in response didn't look right - please try again."));
        return;
    }
    // A state answers one redirect only.
    expectedState.clear();
    exchangeCodeForToken(code);
}

// Sends the fields as a form to the token address, with a limit on the reply's size. The caller
// connects to finished and deletes the reply.
QNetworkReply *SpotifyController::postForm(const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery form;
    for (const auto &field : fields)
        form.addQueryItem(field.first, field.second);
    QNetworkRequest request(accountsUrl(QStringLiteral("/api/token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = network->post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    SpotifyReplyLimits::watch(reply, SpotifyReplyLimits::maxTokenReplyBytes);
    return reply;
}

// Takes the access token from a reply; without one it answers false and leaves the present token
// and expiry alone.
bool SpotifyController::takeAccessToken(const QJsonObject &reply)
{
    const QString token = reply.value(QStringLiteral("access_token")).toString();
    if (token.isEmpty())
        return false;
    // A reply without a lifetime counts as 3600 seconds. The expiry is set 30 seconds early so
    // that a token doesn't run out on its way, but at least 30 seconds ahead: 3600 gives 3570, 45
    // gives 30 and not 15.
    const qint64 expiresIn = qint64(reply.value(QStringLiteral("expires_in")).toDouble(3600));
    accessToken = token;
    accessTokenExpiry = QDateTime::currentDateTimeUtc().addSecs(std::max<qint64>(expiresIn - 30, 30));
    return true;
}

void SpotifyController::exchangeCodeForToken(const QString &code)
{
    QNetworkReply *reply = postForm({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                     {QStringLiteral("code"), code},
                                     {QStringLiteral("redirect_uri"), redirectUri()},
                                     {QStringLiteral("client_id"), clientIdValue},
                                     {QStringLiteral("code_verifier"), codeVerifier}});
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        QByteArray body;
        // The size is judged before the network error, so an oversized reply is reported as too
        // large whatever else went wrong.
        if (!SpotifyReplyLimits::readBody(reply, &body)) {
            spdlog::error("[SpotifyController] Token exchange failed: the reply was too large");
            Q_EMIT loginFailed(tr("Couldn't complete Spotify sign-in: %1").arg(tr("Spotify's answer was too large.")));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            spdlog::error("[SpotifyController] Token exchange failed: {} ({})", reply->errorString(),
                          SpotifyReplyLimits::loggable(body));
            Q_EMIT loginFailed(tr("Couldn't complete Spotify sign-in: %1").arg(reply->errorString()));
            return;
        }
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        const QString newRefresh = object.value(QStringLiteral("refresh_token")).toString();
        // Both tokens must be there before either is stored, so a failed exchange leaves an
        // earlier sign-in as it was.
        if (object.value(QStringLiteral("access_token")).toString().isEmpty() || newRefresh.isEmpty()) {
            spdlog::error("[SpotifyController] Token exchange failed: the reply held no access token and refresh "
                          "token ({} bytes)",
                          body.size());
            Q_EMIT loginFailed(
                tr("Couldn't complete Spotify sign-in: %1").arg(tr("Spotify's answer held no sign-in tokens.")));
            return;
        }
        takeAccessToken(object);
        refreshToken = newRefresh;
        // A verifier belongs to one code and has no use after the exchange.
        codeVerifier.clear();
        saveRefreshToken(refreshToken);
        spdlog::info("[SpotifyController] Signed in to Spotify");
        Q_EMIT loginSucceeded();
    });
}

// Calls then with true once accessToken can be used, or with false. With a valid token or no
// sign-in at all that happens inside this call, otherwise after the refresh, so callers must cope
// with both.
void SpotifyController::ensureAccessToken(std::function<void(bool)> then)
{
    if (!accessToken.isEmpty() && QDateTime::currentDateTimeUtc() < accessTokenExpiry) {
        then(true);
        return;
    }
    if (refreshToken.isEmpty()) {
        then(false);
        return;
    }
    // The callback joins the queue before the check, so calls made during a refresh share its
    // outcome: three callers cause one request. That also keeps two requests from using a refresh
    // token that the first reply may replace.
    waitingForToken.append(std::move(then));
    if (refreshing)
        return;
    refreshing = true;
    QNetworkReply *reply = postForm({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                     {QStringLiteral("refresh_token"), refreshToken},
                                     {QStringLiteral("client_id"), clientIdValue}});
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        QByteArray body;
        const bool whole = SpotifyReplyLimits::readBody(reply, &body);
        if (refreshToken.isEmpty()) {
            // Signed out while the refresh was under way: its answer is not taken.
            finishRefresh(false);
            return;
        }
        // A failed refresh keeps the refresh token, so the next call tries again.
        if (!whole || reply->error() != QNetworkReply::NoError) {
            spdlog::error("[SpotifyController] Token refresh failed: {}",
                          whole ? reply->errorString() : QStringLiteral("reply too large"));
            finishRefresh(false);
            return;
        }
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        if (!takeAccessToken(object)) {
            spdlog::error("[SpotifyController] Token refresh failed: the reply held no access token ({} bytes)",
                          body.size());
            finishRefresh(false);
            return;
        }
        const QString newRefresh = object.value(QStringLiteral("refresh_token")).toString();
        // Spotify may send a new refresh token or none; without one the old token stays in use.
        if (!newRefresh.isEmpty()) {
            refreshToken = newRefresh;
            saveRefreshToken(refreshToken);
        }
        finishRefresh(true);
    });
}

void SpotifyController::finishRefresh(bool ok)
{
    // The flag and the queue are reset before any callback runs. A callback may call
    // ensureAccessToken again, which then starts a refresh of its own and adds to a fresh queue,
    // not to the list being walked here.
    refreshing = false;
    const QList<std::function<void(bool)>> waiting = std::exchange(waitingForToken, {});
    for (const auto &then : waiting)
        then(ok);
}

// Seals the token and writes the bytes as Base64 so that they fit a text setting. An empty answer
// means sealing failed.
QString SpotifyController::protectToken(const QString &token)
{
    const QByteArray sealed = DataProtection::protect(token.toUtf8());
    if (sealed.isEmpty()) {
        spdlog::warn("[SpotifyController] Couldn't protect the Spotify sign-in; it won't be remembered");
        return QString();
    }
    return protectedPrefix + QString::fromLatin1(sealed.toBase64());
}

QString SpotifyController::unprotectToken(const QString &stored)
{
    // Plain text is returned as it is, and the constructor then seals it.
    if (!stored.startsWith(protectedPrefix))
        return stored;
    QByteArray plain = DataProtection::unprotect(QByteArray::fromBase64(stored.mid(protectedPrefix.size()).toLatin1()));
    if (plain.isEmpty()) {
        spdlog::warn("[SpotifyController] Saved Spotify sign-in couldn't be read on this account; sign in again");
        return QString();
    }
    const QString token = QString::fromUtf8(plain);
    // The decrypted bytes are overwritten before the buffer is released; the returned string is
    // the copy that stays.
    plain.fill('\0');
    return token;
}

void SpotifyController::saveRefreshToken(const QString &token)
{
    QSettings settings;
    const QString sealed = token.isEmpty() ? QString() : protectToken(token);
    // An empty token or a failed sealing removes the entry, so plain text is not written in its
    // place and no older token is left behind.
    if (sealed.isEmpty())
        settings.remove(QLatin1String(SettingsKeys::spotifyRefreshToken));
    else
        settings.setValue(QLatin1String(SettingsKeys::spotifyRefreshToken), sealed);
}

void SpotifyController::logout()
{
    accessToken.clear();
    accessTokenExpiry = QDateTime();
    // The empty refresh token also tells a refresh still under way to drop its answer, and its
    // waiting callers get false. Client id and preferred device are kept for the next sign-in.
    refreshToken.clear();
    QSettings().remove(QLatin1String(SettingsKeys::spotifyRefreshToken));
}
