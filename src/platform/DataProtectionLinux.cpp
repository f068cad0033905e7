/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP calls. A sealed blob is the
 * header, the IV, the ciphertext and the tag in that order; protect() joins these parts and
 * unprotect() cuts at the same offsets, so the two must change together. Both run the cipher
 * through runGcm() and load the key with readKey(), but only protect() goes on to make a key,
 * since a fresh one could not open an older blob.
 */
#include "platform/DataProtection.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace DataProtection {

namespace {

constexpr int keySize = 32;
constexpr int ivSize = 12;
constexpr int tagSize = 16;
// Leads every sealed blob and is authenticated with it, so a blob of another format is refused.
const QByteArray header = QByteArrayLiteral("TMDP\x01");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray readKey()
{
    QFile file(keyFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Asks for one byte more than a key holds, so an overlong file yields 33 bytes and is refused
    // instead of being cut to 32. A short file fails the same size test.
    const QByteArray key = file.read(keySize + 1);
    return key.size() == keySize ? key : QByteArray();
}

// Writes a new key readable by its owner only; the file never exists with wider rights.
QByteArray makeKey()
{
    QByteArray key(keySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), keySize) != 1)
        return QByteArray();
    const QString path = keyFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QByteArray();
    // The key is written under a unique name in the same folder and renamed afterwards, so a
    // half-written key never stands at the real path.
    const QString temporary = path + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return QByteArray();
    const bool written = file.write(key) == keySize && file.flush();
    file.close();
    // QFile::rename() does not replace an existing file, so the path has to be free first.
    QFile::remove(path);
    if (!written || !QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return QByteArray();
    }
    return key;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// One pass of AES-256-GCM over `input` with the header as authenticated data. Sealing fills
// `tag`; opening checks it and fails on any mismatch.
bool runGcm(bool seal, const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output,
            QByteArray &tag)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // GCM output is as long as its input; the 16 spare bytes are trimmed by the resize() at the
    // end.
    output = QByteArray(input.size() + 16, '\0');
    int length = 0;
    int finalLength = 0;
    const int direction = seal ? 1 : 0;
    // The order matters: the IV length is set before key and IV are loaded, and the header goes in
    // with a null output, as authenticated data, before the input. Opening must set the tag before
    // the final call, which compares it; sealing can read the tag only after that call.
    const bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, direction) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ivSize, nullptr) == 1
        && EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv), direction) == 1
        && EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes(header), int(header.size())) == 1
        && EVP_CipherUpdate(ctx.get(), bytes(output), &length, bytes(input), int(input.size())) == 1
        && (seal || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1)
        && EVP_CipherFinal_ex(ctx.get(), bytes(output) + length, &finalLength) == 1
        && (!seal || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) == 1);
    // When opening, decrypted bytes are already in `output` before the tag is checked, so they are
    // wiped on failure.
    if (!ok) {
        output.fill('\0');
        output.clear();
        return false;
    }
    output.resize(length + finalLength);
    return true;
}

} // namespace

QString keyFilePath()
{
    return QFileInfo(QSettings().fileName()).absolutePath() + QStringLiteral("/data-protection.key");
}

QByteArray protect(const QByteArray &plain)
{
    QByteArray key = readKey();
    if (key.isEmpty())
        key = makeKey();
    QByteArray iv(ivSize, '\0');
    if (key.isEmpty() || RAND_bytes(bytes(iv), ivSize) != 1)
        return QByteArray();
    QByteArray cipher;
    QByteArray tag(tagSize, '\0');
    const bool ok = runGcm(true, key, iv, plain, cipher, tag);
    key.fill('\0');
    return ok ? header + iv + cipher + tag : QByteArray();
}

QByteArray unprotect(const QByteArray &sealed)
{
    // The shortest blob accepted has 5 + 12 + 16 = 33 bytes, which is what sealing an empty input
    // gives.
    if (sealed.size() < header.size() + ivSize + tagSize || !sealed.startsWith(header))
        return QByteArray();
    QByteArray key = readKey();
    if (key.isEmpty())
        return QByteArray();
    const QByteArray iv = sealed.mid(header.size(), ivSize);
    const QByteArray cipher = sealed.mid(header.size() + ivSize, sealed.size() - header.size() - ivSize - tagSize);
    QByteArray tag = sealed.right(tagSize);
    QByteArray plain;
    // The answer needs no test here, because a failed pass leaves `plain` empty.
    runGcm(false, key, iv, cipher, plain, tag);
    key.fill('\0');
    return plain;
}

} // namespace DataProtection
