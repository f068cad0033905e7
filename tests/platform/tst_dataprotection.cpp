/*
 * Seals secrets with a key kept in a file, opens them again, and checks that damaged, cut or
 * foreign input opens to an empty array, which is how a failed open shows. The tests share that
 * one key file. Sealing makes it when it is gone, and the tests that remove or overwrite it end
 * with a working key in place.
 */
#include <QtTest>

#include <QFileInfo>

#include "platform/DataProtection.h"
#include "support/TestMain.h"

class TestDataProtection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripAndKeyFile()
    {
        // With the old key gone, the first sealing has to make one, so the size and permission
        // checks below look at a new file.
        QFile::remove(DataProtection::keyFilePath());
        // The literal takes its length from the array, so the zero byte is part of the secret and
        // code that stopped there would fail the comparison.
        const QByteArray secret = QByteArrayLiteral("refresh-token-\x00\x01\x02-end");
        const QByteArray sealed = DataProtection::protect(secret);
        QVERIFY(!sealed.isEmpty());
        QVERIFY(!sealed.contains("refresh-token"));
        QCOMPARE(DataProtection::unprotect(sealed), secret);
        // Each sealing is fresh, and both open.
        const QByteArray again = DataProtection::protect(secret);
        QVERIFY(again != sealed);
        QCOMPARE(DataProtection::unprotect(again), secret);
        QCOMPARE(DataProtection::unprotect(DataProtection::protect(QByteArray())), QByteArray());

        const QFileInfo key(DataProtection::keyFilePath());
        QVERIFY(key.absolutePath().endsWith(QStringLiteral("/.config/Tunemill")));
        QCOMPARE(key.size(), 32);
        // Qt repeats the owner's rights as the User flags when the current user owns the file, so
        // mode 0600 reads back as these four.
        QCOMPARE(key.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // Every part of a sealed blob is covered: header, nonce, cipher text and tag.
    void anyChangedByteGivesNothing_data()
    {
        QTest::addColumn<int>("offset");
        QTest::newRow("header") << 0;
        QTest::newRow("version") << 4;
        QTest::newRow("nonce") << 8;
        QTest::newRow("cipher text") << 20;
        QTest::newRow("tag") << -1;
    }
    void anyChangedByteGivesNothing()
    {
        QFETCH(int, offset);
        QByteArray sealed = DataProtection::protect(QByteArrayLiteral("a secret of some length"));
        // A negative offset counts from the end: -1 in a blob of n bytes is n - 1, the last byte.
        const int at = offset < 0 ? int(sealed.size()) + offset : offset;
        sealed[at] = char(sealed.at(at) ^ 0x40);
        QCOMPARE(DataProtection::unprotect(sealed), QByteArray());
    }

    void otherInputGivesNothing()
    {
        const QByteArray sealed = DataProtection::protect(QByteArrayLiteral("secret"));
        QCOMPARE(DataProtection::unprotect(QByteArray()), QByteArray());
        QCOMPARE(DataProtection::unprotect(sealed.left(sealed.size() - 1)), QByteArray());
        QCOMPARE(DataProtection::unprotect(QByteArrayLiteral("plain text that was never sealed at all")), QByteArray());
    }

    // Another user's key (here: a new key) opens nothing sealed before.
    void anotherKeyOpensNothing()
    {
        const QByteArray sealed = DataProtection::protect(QByteArrayLiteral("secret"));
        QVERIFY(QFile::remove(DataProtection::keyFilePath()));
        // This open runs with no key file; the one after the next sealing meets a new key.
        QCOMPARE(DataProtection::unprotect(sealed), QByteArray());
        QVERIFY(!DataProtection::protect(QByteArrayLiteral("x")).isEmpty());
        QCOMPARE(DataProtection::unprotect(sealed), QByteArray());

        // A broken key file is replaced rather than used.
        QFile key(DataProtection::keyFilePath());
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write("short");
        key.close();
        const QByteArray fresh = DataProtection::protect(QByteArrayLiteral("y"));
        QCOMPARE(DataProtection::unprotect(fresh), QByteArrayLiteral("y"));
        QCOMPARE(QFileInfo(DataProtection::keyFilePath()).size(), 32);
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestDataProtection)
#include "tst_dataprotection.moc"
