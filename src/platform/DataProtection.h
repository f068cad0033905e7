#pragma once

#include <QByteArray>
#include <QString>

// Protects small secrets at rest for the current user (certificate file, refresh tokens).
// Bytes are sealed with AES-256-GCM under a random key kept in a file that only its owner may
// read, in the settings folder; the key is made on first use.
namespace DataProtection {

// Sealed bytes, or empty when the key cannot be read or made.
QByteArray protect(const QByteArray &plain);
// The original bytes, or empty when the input was not sealed with this user's key or any byte
// of it was changed. Never answers partly decrypted data.
QByteArray unprotect(const QByteArray &sealed);
// Where the key lives.
QString keyFilePath();

} // namespace DataProtection
