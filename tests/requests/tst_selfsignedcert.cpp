#include <QtTest>

#include <memory>

#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/SettingsKeys.h"
#include "platform/CertificateMaker.h"
#include "platform/DataProtection.h"
#include "requests/SelfSignedCert.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;

namespace {

// Deliberately unsorted and without the loopback address: the expected lists below are sorted and
// include 127.0.0.1.
const QStringList venueAddresses = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")};

struct Made {
    QSslCertificate certificate;
    QSslKey key;
    bool ok = false;
};

// Bundles the output parameters into one value so that two results can be compared. The error text
// is dropped; the tests look only at ok.
Made loadOrCreate(const QStringList &ips)
{
    Made made;
    QString error;
    made.ok = SelfSignedCert::loadOrCreate(ips, made.certificate, made.key, &error);
    return made;
}

// Has the openssl program print a DER certificate as text. If the program cannot be run the result
// is empty, and the checks on the text fail.
QString opensslText(const QByteArray &der)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("der"),
                                              QStringLiteral("-noout"), QStringLiteral("-text")});
    process.write(der);
    // Signals end of input. Without it openssl could go on waiting for more, and waitForFinished()
    // would run into its timeout.
    process.closeWriteChannel();
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content and succeeds only if every byte was taken.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Stores a certificate file as a previous run would have left it.
bool storeCertificate(int validityDays, qint32 version = 1)
{
    QList<QByteArray> values;
    // The same set that loadOrCreate() derives from venueAddresses, already sorted. The addresses
    // therefore give no reason for a new certificate, and only the age or version decides.
    for (const char *ip : {"10.0.0.5", "127.0.0.1", "192.168.1.20"}) {
        QByteArray bytes(4, '\0');
        qToBigEndian(QHostAddress(QLatin1String(ip)).toIPv4Address(), bytes.data());
        values.append(bytes);
    }
    QByteArray certificateDer;
    QByteArray keyDer;
    QString error;
    if (!CertificateMaker::createCertificate(values, validityDays, &certificateDer, &keyDer, &error))
        return false;
    QByteArray plain;
    QDataStream out(&plain, QIODevice::WriteOnly);
    // The order and types written here are the file format: a 32-bit version, then certificate and
    // key, each preceded by its length as QDataStream writes it.
    out << version << certificateDer << keyDer;
    // The address list has to be planted along with the file, since the two are kept separately.
    QSettings().setValue(SettingsKeys::kjRemoteCertificateIps,
                         QStringList{"10.0.0.5", "127.0.0.1", "192.168.1.20"});
    return writeFile(SelfSignedCert::certificateFilePath(), DataProtection::protect(plain));
}

using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Because value starts as null, OpenSSL allocates the number itself. The caller owns it, and the
// smart pointer frees it with BN_free.
BignumPtr bigParam(EVP_PKEY *key, const char *name)
{
    BIGNUM *value = nullptr;
    EVP_PKEY_get_bn_param(key, name, &value);
    return BignumPtr(value, &BN_free);
}

// Writes the number lowest byte first and fills up with zeros to exactly size bytes. The exponent
// 65537 in four bytes becomes 01 00 01 00.
QByteArray littleEndian(const BIGNUM *value, int size)
{
    QByteArray out(size, '\0');
    BN_bn2lebinpad(value, reinterpret_cast<unsigned char *>(out.data()), size);
    return out;
}

// What the key-export API of the other platform hands over: a PRIVATEKEYBLOB.
QByteArray privateKeyBlob(EVP_PKEY *key)
{
    // The key size fixes every offset. For 2048 bits there are 20 header bytes, a 256-byte
    // modulus, five numbers of 128 bytes and a 256-byte private exponent, 1172 bytes in all.
    const int bits = EVP_PKEY_get_bits(key);
    QByteArray blob = QByteArray::fromHex("07020000" "00a40000") + QByteArrayLiteral("RSA2");
    QByteArray number(4, '\0');
    qToLittleEndian(quint32(bits), number.data());
    blob += number;
    blob += littleEndian(bigParam(key, OSSL_PKEY_PARAM_RSA_E).get(), 4);
    blob += littleEndian(bigParam(key, OSSL_PKEY_PARAM_RSA_N).get(), bits / 8);
    // The blob has no tags or lengths between the numbers, so their order and width are all a
    // reader has to tell them apart. These five are half as wide as the modulus.
    for (const char *name : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                             OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1})
        blob += littleEndian(bigParam(key, name).get(), bits / 16);
    blob += littleEndian(bigParam(key, OSSL_PKEY_PARAM_RSA_D).get(), bits / 8);
    return blob;
}

// The reference encoding for derInteger(): libcrypto turns big-endian bytes into a DER INTEGER.
QByteArray opensslInteger(const QByteArray &bigEndian)
{
    BignumPtr value(BN_bin2bn(reinterpret_cast<const unsigned char *>(bigEndian.constData()), int(bigEndian.size()),
                              nullptr),
                    &BN_free);
    ASN1_INTEGER *integer = BN_to_ASN1_INTEGER(value.get(), nullptr);
    unsigned char *out = nullptr;
    // With out set to null, i2d allocates the buffer. It is copied into the QByteArray before
    // being released with OPENSSL_free.
    const int length = i2d_ASN1_INTEGER(integer, &out);
    const QByteArray der(reinterpret_cast<const char *>(out), length);
    OPENSSL_free(out);
    ASN1_INTEGER_free(integer);
    return der;
}

} // namespace

class TestSelfSignedCert : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Either leftover could influence whether the next test gets a stored certificate or a new
        // one, so both go.
        QFile::remove(SelfSignedCert::certificateFilePath());
        QSettings().remove(SettingsKeys::kjRemoteCertificateIps);
    }

    void firstStartMakesTheCertificate()
    {
        LogCapture log;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const Made made = loadOrCreate(venueAddresses);
        QVERIFY(made.ok);
        QVERIFY(log.contains(spdlog::level::info,
                             "[SelfSignedCert] Made a new remote certificate for 10.0.0.5, 127.0.0.1, 192.168.1.20"));
        QCOMPARE(QSettings().value(SettingsKeys::kjRemoteCertificateIps).toStringList(),
                 QStringList({"10.0.0.5", "127.0.0.1", "192.168.1.20"}));

        const QString path = SelfSignedCert::certificateFilePath();
        // Mode 0600: read and write for the owner, nothing for anybody else.
        QCOMPARE(QFileInfo(path).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // Nothing of the key or the certificate is readable in the file.
        const QByteArray stored = readFile(path);
        QVERIFY(!stored.contains(made.certificate.toDer().left(64)));
        QVERIFY(!stored.contains(made.key.toDer().mid(16, 64)));

        const QString text = opensslText(made.certificate.toDer());
        const QStringList fields = {
            "Version: 3 (0x2)",
            "Signature Algorithm: sha256WithRSAEncryption",
            "Issuer: CN = Tunemill Remote",
            "Subject: CN = Tunemill Remote",
            "Public-Key: (3072 bit)",
            "X509v3 Subject Alternative Name: \n"
            "                IP Address:10.0.0.5, IP Address:127.0.0.1, IP Address:192.168.1.20, DNS:localhost\n",
            "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
            "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment\n",
            "X509v3 Basic Constraints: critical\n                CA:FALSE\n",
        };
        qsizetype at = 0;
        for (const QString &field : fields) {
            const qsizetype found = text.indexOf(field, at);
            QVERIFY2(found >= 0, qPrintable(field + "\n--- in ---\n" + text));
            at = found;
        }
        // The four extensions and nothing else ("X509v3 extensions:" is the heading).
        QCOMPARE(text.count(QStringLiteral("X509v3 ")), 5);

        const QByteArray serial = QByteArray::fromHex(made.certificate.serialNumber().replace(':', ""));
        QVERIFY(!serial.isEmpty() && serial.size() <= 16);
        QVERIFY((quint8(serial.at(0)) & 0x80) == 0);
        QVERIFY(qAbs(made.certificate.effectiveDate().secsTo(before.addDays(-1))) < 120);
        QVERIFY(qAbs(made.certificate.expiryDate().secsTo(before.addDays(397))) < 120);
        QVERIFY(made.key.algorithm() == QSsl::Rsa && made.key.type() == QSsl::PrivateKey);
        QCOMPARE(made.key.length(), 3072);
    }

    void storedCertificateIsReused_data()
    {
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<bool>("reused");
        QTest::newRow("same addresses") << venueAddresses << true;
        // A certificate that covers more addresses than needed still serves; only an address it
        // lacks forces a new one.
        QTest::newRow("an address gone") << QStringList{"10.0.0.5"} << true;
        QTest::newRow("another network joined") << (venueAddresses + QStringList{"172.16.4.4"}) << false;
    }
    void storedCertificateIsReused()
    {
        QFETCH(QStringList, second);
        QFETCH(bool, reused);
        const Made first = loadOrCreate(venueAddresses);
        QVERIFY(first.ok);
        // Capturing starts after the first call, whose own message would otherwise be counted.
        // Reusing a certificate must log nothing.
        LogCapture log;
        const Made again = loadOrCreate(second);
        QVERIFY(again.ok);
        QCOMPARE(again.certificate == first.certificate, reused);
        QCOMPARE(log.texts().isEmpty(), reused);
        if (!reused)
            QVERIFY(QSettings().value(SettingsKeys::kjRemoteCertificateIps).toStringList().contains("172.16.4.4"));
    }

    void damagedOrOldFileGivesANewCertificate_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("a changed byte") << QStringLiteral("byte");
        QTest::newRow("version 2") << QStringLiteral("version");
        QTest::newRow("29 days left") << QStringLiteral("29 days");
        QTest::newRow("31 days left, kept") << QStringLiteral("31 days");
    }
    void damagedOrOldFileGivesANewCertificate()
    {
        QFETCH(QString, damage);
        const QString path = SelfSignedCert::certificateFilePath();
        // Gives the changed-byte case a real file to damage. The other cases overwrite it with one
        // from storeCertificate().
        QVERIFY(loadOrCreate(venueAddresses).ok);
        if (damage == QLatin1String("byte")) {
            QByteArray bytes = readFile(path);
            // Flips the lowest bit of the middle byte and leaves the length as it was.
            bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
            QVERIFY(writeFile(path, bytes));
        } else if (damage == QLatin1String("version")) {
            QVERIFY(storeCertificate(397, 2));
        } else {
            // The first two characters of the case name are the days of validity, 29 or 31, one on
            // either side of the renewal limit.
            QVERIFY(storeCertificate(damage.left(2).toInt()));
        }
        QSslCertificate before;
        QSslKey beforeKey;
        // Reads the planted file before loadOrCreate() can replace it. The 29-day file must still
        // be readable here, which shows that it is replaced for its age and not for damage.
        const bool readable = SelfSignedCert::unpack(DataProtection::unprotect(readFile(path)), before, beforeKey);
        const bool kept = damage.startsWith(QLatin1String("31"));
        QCOMPARE(readable, damage != QLatin1String("byte") && damage != QLatin1String("version"));

        LogCapture log;
        const Made made = loadOrCreate(venueAddresses);
        QVERIFY(made.ok);
        QCOMPARE(made.certificate == before, kept);
        QCOMPARE(log.contains(QStringLiteral("Made a new remote certificate")), !kept);
        // A replacement runs for 397 days, so more than 396 must remain.
        if (!kept)
            QVERIFY(made.certificate.expiryDate() > QDateTime::currentDateTimeUtc().addDays(396));
    }

    void nonIpv4EntriesStayOutOfTheNames()
    {
        const Made made = loadOrCreate({QStringLiteral("fe80::1"), QStringLiteral("192.168.1.20")});
        QVERIFY(made.ok);
        // The remembered list keeps the IPv6 address although the certificate does not name it.
        QCOMPARE(QSettings().value(SettingsKeys::kjRemoteCertificateIps).toStringList(),
                 QStringList({"127.0.0.1", "192.168.1.20", "fe80::1"}));
        QVERIFY(opensslText(made.certificate.toDer())
                    .contains(QStringLiteral("IP Address:127.0.0.1, IP Address:192.168.1.20, DNS:localhost\n")));
    }

    void derIntegerMatchesOpenssl_data()
    {
        QTest::addColumn<QByteArray>("bigEndian");
        QTest::newRow("zero") << QByteArray(1, '\0');
        QTest::newRow("small") << QByteArray::fromHex("7f");
        // A set top bit would read as negative, so a zero byte goes in front: 02 02 00 80.
        QTest::newRow("top bit set") << QByteArray::fromHex("80");
        // Superfluous zeros are dropped, which leaves 02 02 01 02.
        QTest::newRow("leading zeros") << QByteArray::fromHex("00000102");
        QTest::newRow("exponent") << QByteArray::fromHex("010001");
        // The top bit is set here too, so there are 201 content bytes. That is over 127, and the
        // length takes the long form 81 C9.
        QTest::newRow("long length") << QByteArray(200, char(0xC3));
        // 300 bytes need two length bytes: 82 01 2C.
        QTest::newRow("300 bytes") << (QByteArray(1, '\x01') + QByteArray(299, '\0'));
    }
    void derIntegerMatchesOpenssl()
    {
        QFETCH(QByteArray, bigEndian);
        QByteArray little = bigEndian;
        // derInteger() takes its number lowest byte first, as in the key blob, while the reference
        // takes it highest byte first.
        std::reverse(little.begin(), little.end());
        // The bytes already there must survive: derInteger() appends to its output.
        QByteArray der("prefix");
        SelfSignedCert::derInteger(little, der);
        QCOMPARE(der, QByteArray("prefix") + opensslInteger(bigEndian));

        QByteArray empty;
        SelfSignedCert::derInteger(QByteArray(), empty);
        // No bytes at all count as the number zero.
        QCOMPARE(empty, QByteArray::fromHex("020100"));
    }

    void exportedKeyBlobBecomesOpensslsPkcs1()
    {
        // The key size is read as a size_t from a variable argument list, so the cast is required;
        // a plain int could be read wrongly.
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)),
                                                                &EVP_PKEY_free);
        QVERIFY(key);
        unsigned char *out = nullptr;
        // For an RSA key this writes the PKCS#1 form, the one toPkcs1PrivateKey() has to reproduce
        // byte for byte.
        const int length = i2d_PrivateKey(key.get(), &out);
        const QByteArray expected(reinterpret_cast<const char *>(out), length);
        OPENSSL_free(out);

        const QByteArray blob = privateKeyBlob(key.get());
        QByteArray der;
        QVERIFY(SelfSignedCert::toPkcs1PrivateKey(blob, der));
        QCOMPARE(der.toHex(), expected.toHex());
        QVERIFY(!QSslKey(der, QSsl::Rsa, QSsl::Der, QSsl::PrivateKey).isNull());

        // One byte short of the 20-byte header, and then one byte short of the whole blob: both
        // must be refused.
        QVERIFY(!SelfSignedCert::toPkcs1PrivateKey(blob.left(19), der));
        QVERIFY(!SelfSignedCert::toPkcs1PrivateKey(blob.left(blob.size() - 1), der));
        QByteArray publicBlob = blob;
        // The tag at offset 8 changes while the length stays right, so only the check of the tag
        // can refuse this blob.
        publicBlob.replace(8, 4, "RSA1");
        QVERIFY(!SelfSignedCert::toPkcs1PrivateKey(publicBlob, der));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestSelfSignedCert)
#include "tst_selfsignedcert.moc"
