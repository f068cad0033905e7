#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Makes the KJ remote's key and self-signed certificate.
namespace CertificateMaker {

// A new 3072-bit RSA key (strict system TLS policies refuse smaller ones) and a self-signed
// X.509 v3 certificate for "CN=Tunemill Remote", signed with SHA-256, valid from one day ago for
// `validityDays` days, with a random positive serial. Alternative names: one IP entry per 4-byte
// address (network order), in the order given, then the DNS name "localhost"; server
// authentication only; key usage digital signature and key encipherment (critical); not a
// certificate authority (critical).
// The certificate comes back in DER, the key as a PKCS#1 RSAPrivateKey in DER. On failure
// *error names the step that failed.
bool createCertificate(const QList<QByteArray> &ipv4Addresses, int validityDays, QByteArray *certificateDer,
                       QByteArray *privateKeyDer, QString *error);

// Whether this machine's TLS library, under its system policy, serves with the certificate and
// the PKCS#1 key (both DER). On false *reason holds the library's objection.
bool tlsAccepts(const QByteArray &certificateDer, const QByteArray &privateKeyDer, QString *reason);

} // namespace CertificateMaker
