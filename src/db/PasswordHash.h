#pragma once

#include <QString>

// Salted password hashing shared by singer accounts and the KJ remote password. A stored
// secret is a 32-character hex salt plus a 64-character hex PBKDF2-HMAC-SHA256 key
// (100000 iterations); the secret itself is never kept.
namespace PasswordHash {

// 16 random bytes from the system-seeded global generator, as 32 lower-case hex characters.
QString generateSalt();
// PBKDF2-HMAC-SHA256 over the secret's UTF-8 bytes with the hex-decoded salt, 100000
// iterations, 32-byte key, as 64 lower-case hex characters. Deterministic for a secret and salt.
QString hashPassword(const QString &secret, const QString &saltHex);
// Compares the Latin-1 bytes in time that does not depend on where the texts differ;
// different lengths answer false at once.
bool hashesMatch(const QString &a, const QString &b);

} // namespace PasswordHash
