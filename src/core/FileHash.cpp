/*
 * Hashes a file block by block through OpenSSL, so memory use does not grow with the file. Any
 * failure gives an empty string, never the hash of a part.
 */
#include "core/FileHash.h"

#include <memory>

#include <QByteArray>
#include <QFile>

#include <openssl/evp.h>

namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// 1 MiB per read.
constexpr qint64 hashBlockSize = 1 << 20;

} // namespace

namespace FileHash {

QString sha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return QString();
    QByteArray block(hashBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        // Negative is a read error and 0 the end of the file; mixing them up would pass off a
        // partial hash as complete.
        if (got < 0)
            return QString();
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.constData(), size_t(got)) != 1)
            return QString();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return QString();
    // SHA-256 fills 32 bytes of the larger buffer, which become 64 hex characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace FileHash
