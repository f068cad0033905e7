#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Makes the KJ remote's key and self-signed certificate.
namespace CertificateMaker {

// A new 2048-bit RSA key and a self-signed X.509 v3 certificate for "CN=Tunemill Remote",
// signed with SHA-256, valid from one day ago for `validityDays` days, with a random positive
// serial. Alternative names: one IP entry per 4-byte address (network order), in the order
// given, then the DNS name "localhost"; server authentication only; key usage digital signature
// and key encipherment (critical); not a certificate authority (critical).
// The certificate comes back in DER, the key as a PKCS#1 RSAPrivateKey in DER. On failure
// *error names the step that failed.
bool createCertificate(const QList<QByteArray> &ipv4Addresses, int validityDays, QByteArray *certificateDer,
                       QByteArray *privateKeyDer, QString *error);

} // namespace CertificateMaker
