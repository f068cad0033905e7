/*
 * Derives hex keys from a secret and a salt and compares them. A new secret takes generateSalt()
 * and then hashPassword(); a check runs hashPassword() again with the stored salt and gives both
 * keys to hashesMatch().
 */
#include "db/PasswordHash.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <openssl/evp.h>

namespace PasswordHash {

namespace {
constexpr int saltBytes = 16;
// The count is not part of the returned text, so changing it makes keys stored earlier stop
// matching.
constexpr int iterations = 100000;
constexpr int keyBytes = 32;
} // namespace

QString generateSalt()
{
    QByteArray salt(saltBytes, '\0');
    // Each byte is the top 8 bits of its own 32-bit draw: 0xAB12CD34 gives 0xAB.
    for (char &byte : salt)
        byte = static_cast<char>(QRandomGenerator::global()->generate() >> 24);
    return QString::fromLatin1(salt.toHex());
}

QString hashPassword(const QString &secret, const QString &saltHex)
{
    const QByteArray password = secret.toUtf8();
    const QByteArray salt = QByteArray::fromHex(saltHex.toLatin1());
    QByteArray key(keyBytes, '\0');
    // OpenSSL reports success as 1; any other result returns a null string instead of a key.
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), keyBytes, reinterpret_cast<unsigned char *>(key.data())) != 1)
        return {};
    return QString::fromLatin1(key.toHex());
}

bool hashesMatch(const QString &a, const QString &b)
{
    const QByteArray left = a.toLatin1();
    const QByteArray right = b.toLatin1();
    if (left.size() != right.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < left.size(); ++i)
        diff |= static_cast<unsigned char>(left.at(i) ^ right.at(i));
    return diff == 0;
}

} // namespace PasswordHash
