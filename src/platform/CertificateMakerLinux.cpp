#include "platform/CertificateMaker.h"

#include <functional>
#include <memory>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace CertificateMaker {

namespace {

constexpr int serialBytes = 16;
constexpr size_t keyBits = 3072;

template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ContextPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;

// Reports the oldest queued OpenSSL error, or 0 when none was queued, then empties the queue. It
// returns false so callers can return its result directly.
bool fail(QString *error, const char *step)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (error)
        *error = QStringLiteral("%1 (%2)").arg(QLatin1String(step)).arg(code);
    return false;
}

bool setRandomSerial(X509 *certificate)
{
    unsigned char serial[serialBytes];
    if (RAND_bytes(serial, serialBytes) != 1)
        return false;
    // The two masks keep the first byte between 0x40 and 0x7F: 0x93 becomes 0x13 and then 0x53.
    // The encoded number thus keeps its full 16 bytes with no sign byte added.
    serial[0] &= 0x7F;  // positive
    serial[0] |= 0x40;  // and never zero or shortened
    BignumPtr number(BN_bin2bn(serial, serialBytes, nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

bool addAlternativeNames(X509 *certificate, const QList<QByteArray> &ipv4Addresses)
{
    NamesPtr names(GENERAL_NAMES_new());
    if (!names)
        return false;
    for (const QByteArray &address : ipv4Addresses) {
        // Addresses of another length, such as 16-byte IPv6 ones, are skipped without an error.
        if (address.size() != 4)
            continue;
        GENERAL_NAME *name = GENERAL_NAME_new();
        ASN1_OCTET_STRING *ip = ASN1_OCTET_STRING_new();
        if (!name || !ip
            || !ASN1_OCTET_STRING_set(ip, reinterpret_cast<const unsigned char *>(address.constData()), 4)) {
            GENERAL_NAME_free(name);
            ASN1_OCTET_STRING_free(ip);
            return false;
        }
        // From here name owns ip, and after the push the list owns name, so neither may be freed
        // separately.
        GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    GENERAL_NAME *dns = GENERAL_NAME_new();
    ASN1_IA5STRING *host = ASN1_IA5STRING_new();
    if (!dns || !host || !ASN1_STRING_set(host, "localhost", -1)) {
        GENERAL_NAME_free(dns);
        ASN1_IA5STRING_free(host);
        return false;
    }
    GENERAL_NAME_set0_value(dns, GEN_DNS, host);
    sk_GENERAL_NAME_push(names.get(), dns);
    // The names are encoded into the certificate, so the list is still ours and is freed on
    // return.
    return X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, 0) == 1;
}

// Builds an extension from OpenSSL's text syntax, where a leading "critical," sets the critical
// flag. The certificate is passed as both issuer and subject because it signs itself.
bool addExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the local extension is still freed here.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Second half of OpenSSL's two-pass encoding: the caller measures the length with a null buffer,
// then encode fills one of that size. An empty result means failure.
QByteArray toDer(int length, const std::function<int(unsigned char **)> &encode)
{
    if (length <= 0)
        return QByteArray();
    QByteArray out(length, '\0');
    // The encoder advances the pointer it is given, so it gets this separate cursor while out
    // keeps its start.
    auto *cursor = reinterpret_cast<unsigned char *>(out.data());
    return encode(&cursor) == length ? out : QByteArray();
}

} // namespace

bool createCertificate(const QList<QByteArray> &ipv4Addresses, int validityDays, QByteArray *certificateDer,
                       QByteArray *privateKeyDer, QString *error)
{
    ERR_clear_error();
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", keyBits));
    if (!key)
        return fail(error, "couldn't make a key");

    CertPtr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 || !setRandomSerial(certificate.get())
        || X509_set_pubkey(certificate.get(), key.get()) != 1)
        return fail(error, "couldn't create the certificate");

    X509_NAME *subject = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("Tunemill Remote"), -1, -1, 0)
            != 1
        || X509_set_issuer_name(certificate.get(), subject) != 1)
        return fail(error, "couldn't encode the certificate name");

    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -86400)
        || !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validityDays, 0, nullptr))
        return fail(error, "couldn't create the certificate");

    if (!addAlternativeNames(certificate.get(), ipv4Addresses))
        return fail(error, "couldn't encode the addresses");
    if (!addExtension(certificate.get(), NID_ext_key_usage, "serverAuth"))
        return fail(error, "couldn't encode the certificate's purpose");
    if (!addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment"))
        return fail(error, "couldn't encode the key usage");
    if (!addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE"))
        return fail(error, "couldn't encode the basic constraints");

    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        return fail(error, "couldn't create the certificate");

    X509 *cert = certificate.get();
    const QByteArray certBytes =
        toDer(i2d_X509(cert, nullptr), [cert](unsigned char **out) { return i2d_X509(cert, out); });
    if (certBytes.isEmpty())
        return fail(error, "couldn't create the certificate");
    EVP_PKEY *pkey = key.get();
    const QByteArray keyBytes =
        toDer(i2d_PrivateKey(pkey, nullptr), [pkey](unsigned char **out) { return i2d_PrivateKey(pkey, out); });
    if (keyBytes.isEmpty())
        return fail(error, "couldn't read the key back");

    *certificateDer = certBytes;
    *privateKeyDer = keyBytes;
    return true;
}

bool tlsAccepts(const QByteArray &certificateDer, const QByteArray &privateKeyDer, QString *reason)
{
    ERR_clear_error();
    const auto refused = [reason](const char *step) {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        if (reason) {
            const char *text = code ? ERR_reason_error_string(code) : nullptr;
            *reason = QLatin1String(step);
            if (text)
                *reason += QStringLiteral(": ") + QLatin1String(text);
        }
        return false;
    };
    // A new server context takes the system policy, as every listener's does.
    ContextPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context)
        return refused("no TLS context");
    const auto *certificateBytes = reinterpret_cast<const unsigned char *>(certificateDer.constData());
    CertPtr certificate(d2i_X509(nullptr, &certificateBytes, long(certificateDer.size())));
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(privateKeyDer.constData());
    KeyPtr key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &keyBytes, long(privateKeyDer.size())));
    if (!certificate || !key)
        return refused("unreadable certificate or key");
    if (SSL_CTX_use_certificate(context.get(), certificate.get()) != 1)
        return refused("certificate refused");
    if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 || SSL_CTX_check_private_key(context.get()) != 1)
        return refused("key refused");
    return true;
}

} // namespace CertificateMaker
