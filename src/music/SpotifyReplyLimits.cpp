/*
 * Enforces a size limit on network replies in two stages that share state through properties on
 * the reply. Call watch right after sending, then readBody once the reply has finished; loggable
 * shortens a body for log lines.
 */
#include "music/SpotifyReplyLimits.h"

#include <QNetworkReply>

#include <spdlog/spdlog.h>

#include "core/QStringFormatter.h"

namespace SpotifyReplyLimits {

namespace {
constexpr qsizetype loggedBytes = 300;
const char *limitProperty = "tunemillMaxBytes";
const char *tooLargeProperty = "tunemillTooLarge";
}

void watch(QNetworkReply *reply, qint64 maxBytes)
{
    reply->setProperty(limitProperty, maxBytes);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        // An unannounced total is -1, so then the received count alone decides. A body of exactly
        // maxBytes passes.
        if ((received > maxBytes || total > maxBytes) && reply->isRunning()) {
            // Marked before the abort, because abort emits finished at once and its handler may
            // call readBody.
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        }
    });
}

bool readBody(QNetworkReply *reply, QByteArray *body)
{
    const qint64 maxBytes = reply->property(limitProperty).toLongLong();
    // The second test catches an oversized body still waiting in the buffer without a mark. A
    // reply not given to watch has a limit of 0, meaning none.
    if (reply->property(tooLargeProperty).toBool() || (maxBytes > 0 && reply->bytesAvailable() > maxBytes)) {
        spdlog::error("[SpotifyController] Reply from {} is larger than {} bytes - dropped",
                      reply->url().toString(QUrl::RemoveQuery), maxBytes);
        body->clear();
        return false;
    }
    *body = reply->readAll();
    return true;
}

QString loggable(const QByteArray &body)
{
    // Cut in bytes before decoding, so a huge body isn't converted in full.
    QString text = QString::fromUtf8(body.left(loggedBytes));
    for (QChar &c : text) {
        if (!c.isPrint())
            c = QLatin1Char(' ');
    }
    if (body.size() > loggedBytes)
        text += QStringLiteral("...");
    return text;
}

} // namespace SpotifyReplyLimits
