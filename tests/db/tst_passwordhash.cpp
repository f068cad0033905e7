/*
 * Checks salt generation, password hashing and hash comparison. Qt Test runs a slot once for each
 * row that its _data partner adds, so one body covers many inputs. Salts are generated afresh, so
 * expected hashes are derived during the run rather than stored.
 */
#include <QtTest>

#include <QRegularExpression>

#include "OpensslKdf.h"
#include "db/Database.h"
#include "db/PasswordHash.h"
#include "support/TestMain.h"

class TestPasswordHash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void saltIsSixteenRandomBytesInHex()
    {
        const QString a = Database::generateSalt();
        const QString b = Database::generateSalt();
        // Two lower-case digits encode a byte, so 32 digits are 16 bytes.
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY2(hex.match(a).hasMatch(), qPrintable(a));
        QVERIFY2(hex.match(b).hasMatch(), qPrintable(b));
        QVERIFY(a != b);
    }

    void hashEqualsOpensslDerivation_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("digits") << QStringLiteral("1234");
        // Trimming the secret in only one of the two derivations would fail this row.
        QTest::newRow("trailing space") << QStringLiteral("1234 ");
        QTest::newRow("non-ASCII") << QStringLiteral("pässwörd ♫");
    }

    void hashEqualsOpensslDerivation()
    {
        QFETCH(QString, secret);
        const QString salt = Database::generateSalt();
        const QString hash = Database::hashPassword(secret, salt);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hash).hasMatch());
        QCOMPARE(hash, opensslPbkdf2(secret, salt));
        // The same secret and salt must repeat the hash, while a new salt must change it.
        QCOMPARE(Database::hashPassword(secret, salt), hash);
        QVERIFY(Database::hashPassword(secret, Database::generateSalt()) != hash);
    }

    void hashesMatch_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("match");
        QTest::newRow("equal") << QStringLiteral("abc123") << QStringLiteral("abc123") << true;
        // A null string and an empty one count as equal.
        QTest::newRow("both empty") << QString() << QStringLiteral("") << true;
        QTest::newRow("differ at the end") << QStringLiteral("abc123") << QStringLiteral("abc124") << false;
        QTest::newRow("differ at the start") << QStringLiteral("xbc123") << QStringLiteral("abc123") << false;
        // Comparing only the shorter length, three characters here, would wrongly report a match.
        QTest::newRow("prefix") << QStringLiteral("abc") << QStringLiteral("abc123") << false;
    }

    void hashesMatch()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, match);
        QCOMPARE(PasswordHash::hashesMatch(a, b), match);
        // Swapping the arguments also puts the longer string first in the prefix row.
        QCOMPARE(Database::hashesMatch(b, a), match);
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestPasswordHash)
#include "tst_passwordhash.moc"
