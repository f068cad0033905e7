/*
 * Plays the host in front of the song edit dialog: it types into the fields, clicks the check
 * boxes and presses OK or Cancel. The outcome is read from two places, the dialog's result code
 * and the Song returned by editedSong(). The dialog is neither shown nor run with exec(), so each
 * click takes effect before the next line. Widgets are found by type, which makes their order
 * inside the dialog part of what is tested.
 */
#include <QtTest>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include "library/SongEditDialog.h"
#include "support/TestMain.h"

class TestSongEditDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The host retypes the fields and ticks the flags; every other field comes back untouched.
    void editsTheSong()
    {
        Song song;
        song.id = 42;
        song.artist = QStringLiteral("<b>x</b>");
        song.title = QStringLiteral("Old Title");
        song.songId = QStringLiteral("SC1");
        song.filePath = QStringLiteral("/songs/a.mp3");
        song.cdgPath = QStringLiteral("/songs/a.cdg");
        song.mediaType = MediaType::Cdg;
        song.durationMs = 1234;
        song.playCount = 7;
        song.isBestVersion = true;

        SongEditDialog dialog(song);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Song"));
        // findChildren lists children in the order they were added, so the indexes below stand for
        // artist, title and song ID. The three text checks settle that before anything is typed.
        const QList<QLineEdit *> edits = dialog.findChildren<QLineEdit *>();
        QCOMPARE(edits.size(), 3);
        QCOMPARE(edits.at(0)->text(), QStringLiteral("<b>x</b>"));
        QCOMPARE(edits.at(1)->text(), QStringLiteral("Old Title"));
        QCOMPARE(edits.at(2)->text(), QStringLiteral("SC1"));
        const QList<QCheckBox *> boxes = dialog.findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.at(0)->text(), QStringLiteral("Mark as bad (won't play until un-checked)"));
        QVERIFY(!boxes.at(0)->isChecked());
        QVERIFY(boxes.at(1)->isChecked());

        edits.at(0)->clear();
        // The outer spaces must be gone from the edited song: "  New Artist  " comes back as "New
        // Artist".
        QTest::keyClicks(edits.at(0), QStringLiteral("  New Artist  "));
        edits.at(1)->clear();
        edits.at(2)->clear();
        QTest::keyClicks(edits.at(2), QStringLiteral(" SC2 "));
        // The click lands near the left edge, on the box itself, because the middle of a wide
        // check box can lie past its label, where clicks do nothing.
        QTest::mouseClick(boxes.at(0), Qt::LeftButton, {}, QPoint(5, boxes.at(0)->height() / 2));
        QTest::mouseClick(boxes.at(1), Qt::LeftButton, {}, QPoint(5, boxes.at(1)->height() / 2));
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const Song edited = dialog.editedSong();
        QCOMPARE(edited.artist, QStringLiteral("New Artist"));
        // A cleared title is accepted as it is; OK neither refuses it nor brings "Old Title" back.
        QCOMPARE(edited.title, QString());
        QCOMPARE(edited.songId, QStringLiteral("SC2"));
        QVERIFY(edited.isBad);
        QVERIFY(!edited.isBestVersion);
        QCOMPARE(edited.id, 42);
        QCOMPARE(edited.filePath, song.filePath);
        QCOMPARE(edited.cdgPath, song.cdgPath);
        QCOMPARE(edited.mediaType, MediaType::Cdg);
        QCOMPARE(edited.durationMs, qint64(1234));
        QCOMPARE(edited.playCount, 7);
    }

    void cancelRejects()
    {
        // The braces matter: with Song() this line would declare a function instead of a dialog.
        SongEditDialog dialog(Song{});
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
};

TUNEMILL_TEST_MAIN(TestSongEditDialog)
#include "tst_songeditdialog.moc"
