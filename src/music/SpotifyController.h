#pragma once

#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include "music/SpotifyRecords.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;

// Signs the host in to their own Spotify account (OAuth 2.0 authorization code with PKCE, the
// redirect taken by a one-shot listener on 127.0.0.1) and remote-controls Spotify Connect
// playback through the Web API. The access token lives in memory only; the refresh token is kept
// in the settings, sealed for this user. Tokens never reach the log. Everything runs on the GUI
// thread through callbacks; every operation reports through the signals.
class SpotifyController : public QObject {
    Q_OBJECT

public:
    explicit SpotifyController(QObject *parent = nullptr);
    ~SpotifyController() override;

    QString clientId() const { return clientIdValue; }
    void setClientId(const QString &id);
    // A refresh token is held.
    bool isLoggedIn() const { return !refreshToken.isEmpty(); }
    // Opens the browser on the sign-in page; the outcome is loginSucceeded or loginFailed.
    void login();
    // Forgets both tokens and the stored one; emits nothing.
    void logout();
    // Calls then(true) with an unexpired access token in place (refreshing it first when needed),
    // else then(false). Calls made while one refresh is under way share its answer.
    void ensureAccessToken(std::function<void(bool)> then);
    // When the access token in memory stops being used (UTC); null when there is none.
    QDateTime accessTokenExpiresAt() const { return accessTokenExpiry; }

    // One Web API call; done is not called when no access token can be had.
    void apiRequest(const QByteArray &method, const QString &path, const QJsonObject &body,
                    std::function<void(int status, const QJsonDocument &)> done);
    static QString describeError(int status, const QJsonDocument &reply);
    void loadDevices();
    void loadPlaylists();
    QString preferredDeviceId() const { return preferredDevice; }
    // Empty clears the preference.
    void setPreferredDeviceId(const QString &id);
    QString currentDeviceId() const { return currentDevice; }
    void playPlaylist(const QString &playlistUri);
    void pause();
    void resume();
    void next();
    // percent held between 0 and 100.
    void setVolume(int percent);

    // The waits before the first playback check and between checks (1200 ms and 1500 ms).
    void setPlaybackCheckDelays(int firstMs, int againMs);

    // The loopback address of the sign-in redirect ("http://127.0.0.1:8888/callback").
    static QString redirectUri();
    static QString generateRandomString(int length);
    // base64url without padding of the SHA-256 of the verifier.
    static QString codeChallenge(const QString &verifier);
    // "dpapi:" + base64 of the sealed token, or empty when it cannot be sealed.
    static QString protectToken(const QString &token);
    // A value without "dpapi:" unchanged; otherwise the token, or empty when it cannot be unsealed.
    static QString unprotectToken(const QString &stored);

Q_SIGNALS:
    void loginSucceeded();
    void loginFailed(QString errorMessage);
    void playlistsLoaded(QList<SpotifyPlaylist> playlists);
    void devicesLoaded(QList<SpotifyDevice> devices);
    void actionFailed(QString errorMessage);
    void playingChanged(bool playing);

private:
    void startSignInListener(const QString &expectedState);
    void answerSignInRequest(QTcpServer *server, QTcpSocket *socket);
    void handleSignInCallback(const QString &target);
    void exchangeCodeForToken(const QString &code);
    void finishRefresh(bool ok);
    // Takes the access token and its expiry from a token reply; false when it holds no token.
    bool takeAccessToken(const QJsonObject &reply);
    static void saveRefreshToken(const QString &token);

    QNetworkReply *postForm(const QList<QPair<QString, QString>> &fields);
    QUrl accountsUrl(const QString &path) const;
    // The device to name in transport requests: the preferred one, else the current one.
    QString targetDevice() const;
    void transport(const QByteArray &method, const QString &path, bool reportPlaying, bool playingValue);
    void playOnBestDevice(const QString &contextUri, const QString &playlistId);
    void confirmPlaybackStarted(const QString &deviceId, int attemptsLeft, const QString &playlistId, bool direct);
    void playTracksDirectly(const QString &deviceId, const QString &playlistId);

    QNetworkAccessManager *network = nullptr;
    QString clientIdValue;
    QString accessToken;
    QDateTime accessTokenExpiry;
    QString refreshToken;
    QString codeVerifier;
    QString expectedState;
    QTcpServer *listener = nullptr;
    QString currentDevice;
    QString preferredDevice;
    bool refreshing = false;
    QList<std::function<void(bool)>> waitingForToken;
    int firstCheckDelayMs = 1200;
    int againCheckDelayMs = 1500;
};
