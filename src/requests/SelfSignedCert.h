#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

// The KJ remote's self-signed certificate: made on first need, kept between runs in a protected
// file, and reused while it covers the computer's addresses, has more than 30 days to run and
// this machine's TLS policy accepts it.
namespace SelfSignedCert {

// The certificate and key for the given addresses (127.0.0.1 is always added). On false,
// *error holds a sentence for the log; false also when the TLS policy refuses even a new one.
bool loadOrCreate(const QStringList &ips, QSslCertificate &certificate, QSslKey &key, QString *error);
QString certificateFilePath();

// Turns an exported RSA private key blob (header, then the key's numbers little-endian) into a
// PKCS#1 RSAPrivateKey in DER. False for a blob that is too short or not an RSA2 blob.
bool toPkcs1PrivateKey(const QByteArray &blob, QByteArray &der);
// Appends one DER INTEGER for the little-endian unsigned number.
void derInteger(const QByteArray &littleEndian, QByteArray &der);

// The plain content of the certificate file: version 1, the certificate DER, the key DER.
QByteArray pack(const QByteArray &certificateDer, const QByteArray &keyDer);
// True only for version 1 with a certificate and a key that both load.
bool unpack(const QByteArray &stream, QSslCertificate &certificate, QSslKey &key);

} // namespace SelfSignedCert
