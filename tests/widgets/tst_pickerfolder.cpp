/*
 * Checks which folder a file picker starts in and what a pick leaves behind for next time. Both
 * tests work through one settings key, which is emptied beforehand, so the stored value comes only
 * from the running case. The table-driven test writes that key directly, while the other lets
 * rememberPick write it and reads the result back through startFolder.
 */
#include <QtTest>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "widgets/PickerFolder.h"

namespace {

constexpr const char *key = "pickers/testFolder";

} // namespace

// Where file pickers open: never the working folder.
class TestPickerFolder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this before each data row too, so a folder stored by one row cannot reach the
    // next.
    void init() { QSettings().clear(); }

    void startFolder_data()
    {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<bool>("musicExists");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first use, Music folder there") << "" << true << "music";
        QTest::newRow("first use, no Music folder") << "" << false << "home";
        QTest::newRow("last folder used") << "last" << true << "last";
        QTest::newRow("last folder gone") << "gone" << true << "music";
        QTest::newRow("last folder gone, no Music folder") << "gone" << false << "home";
    }

    void startFolder()
    {
        QFETCH(QString, remembered);
        QFETCH(bool, musicExists);
        QFETCH(QString, expected);
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        QVERIFY(!music.isEmpty());
        if (musicExists)
            QVERIFY(QDir().mkpath(music));
        else
            QVERIFY(QDir(music).removeRecursively());
        const QString last = TestSupport::freshFolder(QStringLiteral("last"));
        // Never created, though its parent exists: the expected result is Music or home, not the
        // nearest surviving parent.
        const QString gone = last + QStringLiteral("/gone");
        if (remembered == "last")
            QSettings().setValue(key, last);
        else if (remembered == "gone")
            QSettings().setValue(key, gone);
        const QString folder = PickerFolder::startFolder(key, QStandardPaths::MusicLocation);
        const QString want = expected == "music" ? music : expected == "home" ? QDir::homePath() : last;
        QCOMPARE(folder, want);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(folder != QDir::currentPath());
    }

    // A picked file leaves its folder; a picked folder leaves its parent, where its siblings are.
    void remembersWhereThePickLies()
    {
        const QString base = TestSupport::freshFolder(QStringLiteral("picks"));
        QVERIFY(QDir().mkpath(base + "/songs/pop"));
        // a.mp4 is not on disk, while songs/pop is, so a path that doesn't exist must count as a
        // file.
        PickerFolder::rememberPick(key, base + "/songs/pop/a.mp4");
        QCOMPARE(PickerFolder::startFolder(key, QStandardPaths::MusicLocation), base + "/songs/pop");
        PickerFolder::rememberPick(key, base + "/songs/pop");
        QCOMPARE(PickerFolder::startFolder(key, QStandardPaths::MusicLocation), base + "/songs");
        // An empty pick must leave the stored folder, here songs, untouched.
        PickerFolder::rememberPick(key, QString());
        QCOMPARE(QSettings().value(key).toString(), base + "/songs");
    }
};

TUNEMILL_TEST_MAIN(TestPickerFolder)
#include "tst_pickerfolder.moc"
