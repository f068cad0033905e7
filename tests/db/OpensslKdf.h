#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The PBKDF2-HMAC-SHA256 key that the openssl command-line tool derives for a secret and a hex
// salt (100000 iterations, 32 bytes), as lower-case hex; empty when the tool fails.
inline QString opensslPbkdf2(const QString &secret, const QString &saltHex)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"), QStringLiteral("-kdfopt"),
                   QStringLiteral("digest:SHA256"), QStringLiteral("-kdfopt"), QStringLiteral("pass:") + secret,
                   QStringLiteral("-kdfopt"), QStringLiteral("hexsalt:") + saltHex, QStringLiteral("-kdfopt"),
                   QStringLiteral("iter:100000"), QStringLiteral("PBKDF2")});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return {};
    return QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().remove(QLatin1Char(':')).toLower();
}
