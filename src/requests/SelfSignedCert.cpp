#include "requests/SelfSignedCert.h"

#include <algorithm>

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QSettings>
#include <QtEndian>

#include "core/DataFolder.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "platform/CertificateMaker.h"
#include "platform/DataProtection.h"

namespace SelfSignedCert {

namespace {

constexpr qint32 formatVersion = 1;
constexpr int validityDays = 397;
constexpr int renewBeforeDays = 30;

// Lengths below 128 take one byte. Larger ones get a first byte of 0x80 plus the count of length
// bytes, then the length itself, high byte first, so 300 gives 82 01 2C.
void appendDerLength(QByteArray &der, qsizetype length)
{
    if (length < 128) {
        der.append(char(length));
        return;
    }
    QByteArray bytes;
    for (qsizetype rest = length; rest > 0; rest >>= 8)
        bytes.prepend(char(rest & 0xFF));
    der.append(char(0x80 | bytes.size()));
    der.append(bytes);
}

// Whether this machine's TLS library serves with the pair under its system policy.
bool tlsAccepts(const QSslCertificate &certificate, const QSslKey &key, QString *reason)
{
    QByteArray keyDer = key.toDer();
    const bool accepted = CertificateMaker::tlsAccepts(certificate.toDer(), keyDer, reason);
    keyDer.fill('\0');
    return accepted;
}

} // namespace

QString certificateFilePath()
{
    return DataFolder::path() + QStringLiteral("/kj-remote-certificate.bin");
}

void derInteger(const QByteArray &littleEndian, QByteArray &der)
{
    QByteArray value = littleEndian;
    std::reverse(value.begin(), value.end());
    qsizetype leadingZeros = 0;
    // DER wants the shortest form, so zero high bytes go, but one byte stays to express the number
    // 0.
    while (value.size() - leadingZeros > 1 && value.at(leadingZeros) == '\0')
        ++leadingZeros;
    value.remove(0, leadingZeros);
    if (value.isEmpty())
        value.append('\0');
    // DER integers are signed, so a set top bit would read as negative; 80 is therefore written as
    // 00 80.
    if (quint8(value.at(0)) & 0x80)
        value.prepend('\0');
    der.append(char(0x02));
    appendDerLength(der, value.size());
    der.append(value);
}

bool toPkcs1PrivateKey(const QByteArray &blob, QByteArray &der)
{
    constexpr qsizetype headerSize = 20;
    if (blob.size() < headerSize || blob.mid(8, 4) != QByteArrayLiteral("RSA2"))
        return false;
    const auto *raw = reinterpret_cast<const uchar *>(blob.constData());
    const quint32 bits = qFromLittleEndian<quint32>(raw + 12);
    const qsizetype full = bits / 8;
    const qsizetype half = bits / 16;
    // A 2048-bit key has full 256 and half 128, so the blob needs 20 + 640 + 512 = 1172 bytes.
    if (blob.size() < headerSize + 5 * half + 2 * full)
        return false;

    qsizetype offset = headerSize;
    auto take = [&](qsizetype size) {
        const QByteArray part = blob.mid(offset, size);
        offset += size;
        return part;
    };
    const QByteArray publicExponent = blob.mid(16, 4);
    // The calls to take must follow the blob's field order, as each one moves offset on. The
    // private exponent comes last here, while PKCS#1 wants it right after the public exponent.
    QByteArray modulus = take(full);
    QByteArray prime1 = take(half);
    QByteArray prime2 = take(half);
    QByteArray exponent1 = take(half);
    QByteArray exponent2 = take(half);
    QByteArray coefficient = take(half);
    QByteArray privateExponent = take(full);

    QByteArray content;
    // PKCS#1 opens with a version number, 0 for a key with two primes.
    derInteger(QByteArray(1, '\0'), content);
    for (const QByteArray *part : std::initializer_list<const QByteArray *>{&modulus, &publicExponent, &privateExponent, &prime1, &prime2, &exponent1,
                                   &exponent2, &coefficient})
        derInteger(*part, content);
    for (QByteArray *part : {&modulus, &prime1, &prime2, &exponent1, &exponent2, &coefficient, &privateExponent})
        part->fill('\0');

    der.clear();
    der.append(char(0x30));
    appendDerLength(der, content.size());
    der.append(content);
    content.fill('\0');
    return true;
}

QByteArray pack(const QByteArray &certificateDer, const QByteArray &keyDer)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out << formatVersion << certificateDer << keyDer;
    return stream;
}

// Both outputs are assigned before the final check, so they may have changed even when this
// returns false.
bool unpack(const QByteArray &stream, QSslCertificate &certificate, QSslKey &key)
{
    QDataStream in(stream);
    qint32 version = 0;
    QByteArray certificateDer;
    QByteArray keyDer;
    in >> version >> certificateDer >> keyDer;
    // A stream that ends too early sets the status, so a cut-off file is turned down here.
    if (in.status() != QDataStream::Ok || version != formatVersion)
        return false;
    certificate = QSslCertificate(certificateDer, QSsl::Der);
    key = QSslKey(keyDer, QSsl::Rsa, QSsl::Der, QSsl::PrivateKey);
    keyDer.fill('\0');
    return !certificate.isNull() && !key.isNull();
}

bool loadOrCreate(const QStringList &ips, QSslCertificate &certificate, QSslKey &key, QString *error)
{
    QStringList addresses = ips;
    addresses.append(QStringLiteral("127.0.0.1"));
    addresses.removeDuplicates();
    std::sort(addresses.begin(), addresses.end());

    QSettings settings;
    const QStringList stored = settings.value(SettingsKeys::kjRemoteCertificateIps).toStringList();
    const QString path = certificateFilePath();

    QByteArray plain;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        plain = DataProtection::unprotect(file.readAll());
    file.close();
    const bool covered = std::all_of(addresses.cbegin(), addresses.cend(),
                                     [&stored](const QString &address) { return stored.contains(address); });
    QSslCertificate storedCertificate;
    QSslKey storedKey;
    bool reusable = !plain.isEmpty() && unpack(plain, storedCertificate, storedKey) && covered
        && storedCertificate.expiryDate() > QDateTime::currentDateTimeUtc().addDays(renewBeforeDays);
    plain.fill('\0');
    QString refusal;
    if (reusable && !tlsAccepts(storedCertificate, storedKey, &refusal)) {
        spdlog::info("[SelfSignedCert] This computer's encryption settings refuse the stored remote certificate ({}); "
                     "making a new one", refusal);
        reusable = false;
    }
    if (reusable) {
        certificate = storedCertificate;
        key = storedKey;
        return true;
    }

    QList<QByteArray> addressValues;
    for (const QString &address : std::as_const(addresses)) {
        bool ok = false;
        const quint32 value = QHostAddress(address).toIPv4Address(&ok);
        if (!ok)
            continue;
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        addressValues.append(bytes);
    }

    QByteArray certificateDer;
    QByteArray keyDer;
    QString makerError;
    if (!CertificateMaker::createCertificate(addressValues, validityDays, &certificateDer, &keyDer, &makerError)) {
        *error = QStringLiteral("Couldn't make the remote's security certificate: %1").arg(makerError);
        spdlog::error("[SelfSignedCert] {}", *error);
        return false;
    }
    QByteArray packed = pack(certificateDer, keyDer);
    keyDer.fill('\0');
    if (!unpack(packed, certificate, key)) {
        *error = QStringLiteral("The new security certificate couldn't be loaded.");
        spdlog::error("[SelfSignedCert] {}", *error);
        packed.fill('\0');
        return false;
    }
    // Kept out of the file: a certificate the policy refuses serves no run.
    if (!tlsAccepts(certificate, key, &refusal)) {
        *error = QStringLiteral("This computer's encryption settings refuse the remote's security certificate (%1).")
                     .arg(refusal);
        spdlog::warn("[SelfSignedCert] {}", *error);
        packed.fill('\0');
        certificate = QSslCertificate();
        key = QSslKey();
        return false;
    }

    const QByteArray sealed = DataProtection::protect(packed);
    packed.fill('\0');
    DataFolder::ensure(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    const bool saved = !sealed.isEmpty() && out.open(QIODevice::WriteOnly)
        && out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && out.write(sealed) == sealed.size()
        && out.commit();
    if (saved)
        settings.setValue(SettingsKeys::kjRemoteCertificateIps, addresses);
    else
        spdlog::warn("[SelfSignedCert] Couldn't save the remote's certificate; a new one will be made next time");

    spdlog::info("[SelfSignedCert] Made a new remote certificate for {}", addresses.join(QStringLiteral(", ")));
    return true;
}

} // namespace SelfSignedCert
