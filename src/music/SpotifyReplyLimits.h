#pragma once

#include <QByteArray>
#include <QString>

class QNetworkReply;

// Bounds on what the Spotify services may send back, so that a broken or hostile answer can
// neither fill the memory nor flood the log.
namespace SpotifyReplyLimits {

inline constexpr qint64 maxTokenReplyBytes = 64 * 1024;
inline constexpr qint64 maxApiReplyBytes = 4 * 1024 * 1024;

// Aborts the reply (it then finishes with OperationCanceledError) once it announces or delivers
// more than maxBytes.
void watch(QNetworkReply *reply, qint64 maxBytes);
// The body of a finished reply, or false (and an empty body, with a log line) when it was larger
// than the limit given to watch.
bool readBody(QNetworkReply *reply, QByteArray *body);
// The start of a reply body as one printable line for the log.
QString loggable(const QByteArray &body);

} // namespace SpotifyReplyLimits
