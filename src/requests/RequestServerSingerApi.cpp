// Handlers of the singer web app's JSON routes under /api.
#include "requests/RequestServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include "core/Logging.h"
#include "db/Database.h"

namespace {

constexpr int singerLoginMaxAttempts = 5;
constexpr int singerLoginWindowSeconds = 300;
constexpr int signUpMaxAttempts = 5;
constexpr int signUpWindowSeconds = 600;
constexpr int maxSingerNameLength = 40;
constexpr int maxDisplayNameLength = 40;
constexpr int songSearchLimit = 50;
constexpr int maxKeyChange = 6;

QString queryValue(const QHttpServerRequest &request, const QString &key)
{
    return QUrlQuery(request.url()).queryItemValue(key, QUrl::FullyDecoded);
}

QJsonObject bodyObject(const QHttpServerRequest &request)
{
    return QJsonDocument::fromJson(request.body()).object();
}

QString clientAddress(const QHttpServerRequest &request)
{
    return request.remoteAddress().toString();
}

int minutesRoundedUp(int seconds)
{
    return (seconds + 59) / 60;
}

QJsonObject successObject()
{
    return QJsonObject{{QStringLiteral("success"), true}};
}

} // namespace
