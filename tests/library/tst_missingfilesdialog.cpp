/*
 * Works the missing files dialog the way a host would, over a real library of four songs whose
 * files are absent in different ways. Each test builds that library, opens the dialog on its
 * entries, ticks rows found by their text and clicks a button whose message boxes are answered by
 * a ModalScript queued beforehand. The outcome is then read back from several sides: the box
 * texts, the remaining rows, the library itself and the files written. The tests share one
 * Documents folder, which is cleared before each of them.
 */
#include <QtTest>

#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTreeWidget>

#include "db/LibraryFixture.h"
#include "library/MissingFilesDialog.h"
#include "support/LogCapture.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using TestSupport::clickButton;
using TestSupport::ModalScript;
using TestSupport::pressButton;
using TestSupport::typePath;

namespace {

// The dialog repeats this wording in its summary and in the "Scope:" line of a saved list.
const QString scope = QStringLiteral("your whole library");

QString documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// The newline at the end of a file leaves an empty last entry, which the expected lists and line
// counts below include. A file that can't be opened gives one marker line, so a comparison fails
// with a readable message.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {"(unreadable)"};
    return QString::fromUtf8(file.readAll()).split('\n');
}

// Four songs in a real library, each missing something different, checked as the host's command
// would check them.
struct MissingLibrary {
    // Dialogs are given a pointer to this database, so the tests declare the MissingLibrary first
    // and it outlives them.
    LibraryFixture lib;
    QList<MissingFileEntry> entries;

    // Gives up at the first failure, so tests must check the result before they use the entries.
    bool make()
    {
        if (!lib.open())
            return false;
        const QString folder = TestSupport::freshFolder("missing");
        // Opening it for writing creates the only song file that exists in this library.
        QFile audio(folder + "/partly.mp3");
        if (!audio.open(QIODevice::WriteOnly))
            return false;
        // The audio exists and the graphics file doesn't, which makes this the one partly missing
        // song. The tags in the artist show whether names are treated as plain text.
        Song partly = karaokeSong("<b>x</b>", "Partly");
        partly.mediaType = MediaType::Cdg;
        partly.filePath = audio.fileName();
        partly.cdgPath = folder + "/partly.cdg";
        // Without an artist the row text is the title alone, and without an audio path the
        // expected location starts with a note instead of a path.
        Song noArtist = karaokeSong("", "Lonely");
        noArtist.mediaType = MediaType::Cdg;
        noArtist.filePath = "";
        noArtist.cdgPath = folder + "/lonely.cdg";
        Song zip = karaokeSong("Zed", "Packed");
        zip.needsZipExtraction = true;
        zip.archivePath = folder + "/pack.zip";
        // This song keeps the path that karaokeSong gives it. Nothing may exist there, or the
        // count at the end comes out as three.
        Song video = karaokeSong("Abba", "Video");
        for (const Song &s : {partly, noArtist, zip, video})
            if (!lib.db.addSong(s))
                return false;
        // The songs are read back from the library so that the entries carry the ids which marking
        // and removing depend on.
        for (const Song &s : lib.db.allSongs())
            if (const auto entry = MissingFileCheck::checkSong(s))
                entries.append(*entry);
        return entries.size() == 4;
    }
    // An unknown title gives a default entry, not an error, so the titles used by the tests must
    // match those in make.
    MissingFileEntry entryTitled(const QString &title) const
    {
        for (const MissingFileEntry &e : entries)
            if (e.song.title == title)
                return e;
        return {};
    }
};

// Rows are looked up by the text of their first column because sorting and removal change their
// positions. The match is exact, and no match gives a null pointer.
QTreeWidgetItem *rowTitled(QTreeWidget *tree, const QString &songText)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == songText)
            return tree->topLevelItem(i);
    return nullptr;
}

} // namespace

class TestMissingFilesDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The second call is needed because one test leaves a plain file where the folder would be,
    // and removing a folder doesn't remove that.
    void init() { QDir(documents()).removeRecursively(); QFile::remove(documents()); }

    void showsTheEntries()
    {
        MissingLibrary m;
        QVERIFY(m.make());
        // The scope is wrapped in tags here to show that the summary prints them as they are.
        MissingFilesDialog dialog(&m.lib.db, m.entries, "<i>" + scope + "</i>");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Missing Song Files"));
        // The summary is the first label in the dialog, which the later tests rely on as well.
        auto *summary = dialog.findChildren<QLabel *>().first();
        QCOMPARE(summary->textFormat(), Qt::PlainText);
        // Of the four songs only Partly still has one of its two files, hence the 1 in the second
        // paragraph.
        QCOMPARE(summary->text(),
                 "4 song(s) in <i>" + scope + "</i> have files that are no longer on disk.\n\n1 of them are only partly "
                 "missing - the song still has one of its two files. Those are more often a moved or renamed file than "
                 "a lost song, so it's worth checking those before removing them.");

        auto *tree = dialog.findChild<QTreeWidget *>();
        QCOMPARE(tree->topLevelItemCount(), 4);
        QCOMPARE(tree->headerItem()->text(3), QStringLiteral("Expected Location"));
        QTreeWidgetItem *partly = rowTitled(tree, "<b>x</b> - Partly");
        QVERIFY(partly);
        QCOMPARE(partly->text(1), QStringLiteral("CDG"));
        QCOMPARE(partly->text(2), QStringLiteral("CDG graphics file (audio still there)"));
        QVERIFY(partly->toolTip(2).startsWith("Only part of this song is missing"));
        // Rows start unticked, so a song is marked or removed only after the host has picked it.
        QCOMPARE(partly->checkState(0), Qt::Unchecked);

        const MissingFileEntry lonelyEntry = m.entryTitled("Lonely");
        QTreeWidgetItem *lonely = rowTitled(tree, "Lonely");
        QVERIFY(lonely);
        // The two lines of the expected location are joined with "and" to fit one row, while the
        // tooltip checked below keeps them apart.
        QCOMPARE(lonely->text(3), "(no audio path on record)   and   " + lonelyEntry.song.cdgPath);
        // Both files of this song are gone, so the hint about partly missing songs must not
        // appear.
        QVERIFY(lonely->toolTip(2).isEmpty());
        // The tooltip is HTML. Reading it through a text document undoes the escaping and the line
        // break, which gives back the exact location text.
        QTextDocument tip;
        tip.setHtml(lonely->toolTip(3));
        QCOMPARE(tip.toPlainText(), lonelyEntry.expectedLocation);
        QCOMPARE(rowTitled(tree, "Zed - Packed")->text(1), QStringLiteral("Zip"));
        QCOMPARE(rowTitled(tree, "Abba - Video")->text(1), QStringLiteral("Video"));

        clickButton(&dialog, "Select All");
        for (int i = 0; i < 4; ++i)
            QCOMPARE(tree->topLevelItem(i)->checkState(0), Qt::Checked);
        clickButton(&dialog, "Select None");
        for (int i = 0; i < 4; ++i)
            QCOMPARE(tree->topLevelItem(i)->checkState(0), Qt::Unchecked);
    }

    void nothingTicked()
    {
        MissingLibrary m;
        QVERIFY(m.make());
        MissingFilesDialog dialog(&m.lib.db, m.entries, scope);
        ModalScript script;
        // One answer for each of the two clicks below. The recorded texts follow the order of the
        // clicks, so each button is tied to its own wording.
        script.then(pressButton(QMessageBox::Ok)).then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Mark Selected as Bad");
        clickButton(&dialog, "Remove Selected from Library...");
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxTexts(), (QStringList{"Nothing Selected|Tick the songs you want to mark as bad first.",
                                           "Nothing Selected|Tick the songs you want to remove first."}));
    }

    // The last row confirms as well, but one of the two updates is made to fail in the database.
    void marksTickedSongsBad_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("oneFails");
        QTest::newRow("yes") << true << false;
        QTest::newRow("no") << false << false;
        QTest::newRow("one update fails") << true << true;
    }

    void marksTickedSongsBad()
    {
        QFETCH(bool, yes);
        QFETCH(bool, oneFails);
        MissingLibrary m;
        QVERIFY(m.make());
        const int zipId = m.entryTitled("Packed").song.id;
        // The trigger refuses updates of the zip song alone. ABORT undoes just that statement, so
        // the video song can still be marked.
        if (oneFails)
            QVERIFY(m.lib.sql->exec(QString("CREATE TRIGGER f BEFORE UPDATE ON songs WHEN NEW.id = %1 BEGIN "
                                            "SELECT RAISE(ABORT,'injected'); END;")
                                        .arg(zipId)));
        MissingFilesDialog dialog(&m.lib.db, m.entries, scope);
        // The spy is connected before the click so that it can't miss the signal.
        QSignalSpy changed(&dialog, &MissingFilesDialog::libraryChanged);
        auto *tree = dialog.findChild<QTreeWidget *>();
        rowTitled(tree, "Zed - Packed")->setCheckState(0, Qt::Checked);
        rowTitled(tree, "Abba - Video")->setCheckState(0, Qt::Checked);
        ModalScript script;
        script.then(pressButton(yes ? QMessageBox::Yes : QMessageBox::No));
        // Answering No ends the matter without a report, so a second answer is queued only for
        // Yes.
        if (yes)
            script.then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Mark Selected as Bad");
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxTexts().value(0), "Mark as Bad|Mark 2 song(s) as bad?\n\nThey stay in your library but won't "
                                       "play, and you can unmark any of them later from the library list.");
        // Read from the library and not from the dialog, so the check sees what was really stored.
        QStringList bad;
        for (const Song &s : m.lib.db.allSongs())
            if (s.isBad)
                bad.append(s.title);
        // Sorting keeps the comparison independent of the order in which the library returns its
        // songs.
        bad.sort();
        if (!yes) {
            QCOMPARE(bad, QStringList());
            QCOMPARE(tree->topLevelItemCount(), 4);
            QCOMPARE(changed.count(), 0);
            return;
        }
        QCOMPARE(bad, oneFails ? QStringList{"Video"} : (QStringList{"Packed", "Video"}));
        // The two totals add up to the ticked songs: with one failure, 1 marked and 1 that
        // couldn't be updated.
        QCOMPARE(script.boxTexts().value(1), oneFails ? "Mark as Bad|Marked 1 song(s) as bad.\n\n1 couldn't be updated - "
                                                  "see the log for details."
                                                : "Mark as Bad|Marked 2 song(s) as bad.");
        // Two rows are left in both Yes cases, so the ticked songs leave the list together, and
        // the change is announced once for the whole batch, not once for each song.
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(changed.count(), 1);
        QVERIFY(dialog.findChildren<QLabel *>().first()->text().startsWith("2 song(s) in"));
    }

    // The record is written first, in the order shown, to a Documents folder made for it; then
    // only the library rows go.
    void removesTickedSongsWithARecord()
    {
        MissingLibrary m;
        QVERIFY(m.make());
        // Confirms the starting point: the folder found later must have been made by the removal.
        QVERIFY(!QDir(documents()).exists());
        MissingFilesDialog dialog(&m.lib.db, m.entries, scope);
        QSignalSpy changed(&dialog, &MissingFilesDialog::libraryChanged);
        auto *tree = dialog.findChild<QTreeWidget *>();
        // Column 1 holds the type, so Lonely (CDG) now stands above Zed - Packed (Zip). The rows
        // are ticked the other way round below, which shows that the record follows the display
        // and not the ticking.
        tree->sortByColumn(1, Qt::AscendingOrder);
        rowTitled(tree, "Zed - Packed")->setCheckState(0, Qt::Checked);
        rowTitled(tree, "Lonely")->setCheckState(0, Qt::Checked);
        ModalScript script;
        QString informative;
        // The informative text isn't part of the recorded box texts, so this step copies it before
        // it clicks Yes.
        script.then([&informative](QWidget *w) {
                  auto *box = qobject_cast<QMessageBox *>(w);
                  informative = box->informativeText();
                  box->button(QMessageBox::Yes)->click();
              })
            .then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Remove Selected from Library...");
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxTexts().value(0), QStringLiteral("Remove from Library|Permanently remove 2 song(s) from your library?"));
        QVERIFY(informative.startsWith("This deletes the library entries only"));

        // The middle of the name isn't fixed, so the file is found by pattern; exactly one record
        // is expected for one removal.
        const QStringList records = QDir(documents()).entryList({"Tunemill-removed-songs-*.txt"});
        QCOMPARE(records.size(), 1);
        const QString record = documents() + "/" + records.at(0);
        QCOMPARE(script.boxTexts().value(1), "Remove from Library|Removed 2 song(s) from your library.\n\nA record of what "
                                       "was removed was saved to:\n" + record);
        const MissingFileEntry lonely = m.entryTitled("Lonely");
        const QStringList lines = readLines(record);
        QCOMPARE(lines.at(0), QStringLiteral("Tunemill - songs with missing files"));
        QCOMPARE(lines.at(1), "Scope: " + scope);
        QVERIFY(lines.at(2).startsWith("Generated: "));
        // The record writes the separator even without an artist, so the line is " - Lonely" where
        // the tree shows "Lonely". A second location is indented by 14 spaces, the width of "
        // Expected: ", to line up under the first. Each song ends with a blank line, and the last
        // newline adds the final empty entry.
        QCOMPARE(lines.mid(3), (QStringList{"Songs listed: 2", "",
                                            " - Lonely", "    Missing: Audio and CDG graphics files",
                                            "    Expected: (no audio path on record)",
                                            "              " + lonely.song.cdgPath, "",
                                            "Zed - Packed", "    Missing: Original zip file",
                                            "    Expected: " + m.entryTitled("Packed").song.archivePath, "", ""}));

        QStringList left;
        for (const Song &s : m.lib.db.allSongs())
            left.append(s.title);
        left.sort();
        QCOMPARE(left, (QStringList{"Partly", "Video"}));
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(changed.count(), 1);
        // The audio that was still there is left alone.
        QVERIFY(QFile::exists(m.entryTitled("Partly").song.filePath));

        clickButton(&dialog, "Select All");
        // The script has used up its first two answers, so two more are queued for the second
        // removal.
        script.then(pressButton(QMessageBox::Yes)).then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Remove Selected from Library...");
        QTRY_VERIFY(script.done());
        QCOMPARE(tree->topLevelItemCount(), 0);
        // The whole text is compared because the paragraph about partly missing songs has to
        // vanish along with the last such song.
        QCOMPARE(dialog.findChildren<QLabel *>().first()->text(),
                 "0 song(s) in " + scope + " have files that are no longer on disk.");
        // Emptying the list must not accept the dialog, so its result is still 0.
        QCOMPARE(dialog.result(), 0);
    }

    // The record is written only after the host has confirmed, so backing out leaves neither a
    // changed library nor a Documents folder.
    void cancelledRemovalChangesNothing()
    {
        MissingLibrary m;
        QVERIFY(m.make());
        MissingFilesDialog dialog(&m.lib.db, m.entries, scope);
        clickButton(&dialog, "Select All");
        ModalScript script;
        script.then(pressButton(QMessageBox::Cancel));
        clickButton(&dialog, "Remove Selected from Library...");
        QTRY_VERIFY(script.done());
        QCOMPARE(m.lib.db.allSongs().size(), 4);
        QVERIFY(!QDir(documents()).exists());
    }

    // No record can be written (a file stands where the Documents folder would be): the songs
    // still go, and the host is told the record is missing.
    void removalWithoutARecord()
    {
        MissingLibrary m;
        QVERIFY(m.make());
        // A plain file at this path keeps the folder from being made, so opening the record inside
        // it has to fail.
        QFile blocker(documents());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        MissingFilesDialog dialog(&m.lib.db, m.entries, scope);
        rowTitled(dialog.findChild<QTreeWidget *>(), "Abba - Video")->setCheckState(0, Qt::Checked);
        TestSupport::LogCapture log;
        ModalScript script;
        script.then(pressButton(QMessageBox::Yes)).then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Remove Selected from Library...");
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxTexts().value(1), QStringLiteral("Remove from Library|Removed 1 song(s) from your library.\n\nNote: "
                                                      "the backup list couldn't be written - see the log for details."));
        // The path ends in the record's own name, which varies, so the log is searched only up to
        // the folder.
        QVERIFY(log.contains(spdlog::level::err, "[MissingFilesDialog] Couldn't write list to " + documents()));
        QCOMPARE(m.lib.db.allSongs().size(), 3);
    }

    // A commit that fails undoes the deletions: none of them is told as done.
    void failedCommitRemovesNothing()
    {
        MissingLibrary m;
        QVERIFY(m.make());
        const int videoId = m.entryTitled("Video").song.id;
        // The deferred reference lets the DELETE of the video song pass and makes the commit fail,
        // since a row in pin still points to it. This reaches the point where the songs look
        // deleted but aren't yet committed.
        QVERIFY(m.lib.sql->exec({"CREATE TABLE pin (song INTEGER REFERENCES songs(id) DEFERRABLE INITIALLY DEFERRED)",
                                 QString("INSERT INTO pin VALUES (%1)").arg(videoId)}));
        MissingFilesDialog dialog(&m.lib.db, m.entries, scope);
        auto *tree = dialog.findChild<QTreeWidget *>();
        rowTitled(tree, "Abba - Video")->setCheckState(0, Qt::Checked);
        // Nothing refers to this second song, yet it shares the transaction and so has to come
        // back as well.
        rowTitled(tree, "Zed - Packed")->setCheckState(0, Qt::Checked);
        ModalScript script;
        script.then(pressButton(QMessageBox::Yes)).then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Remove Selected from Library...");
        QTRY_VERIFY(script.done());
        // Both ticked songs count as failed, so the report says 0 removed and 2 that couldn't be.
        // Only the start of the text is compared, and the full text is printed when it differs.
        QVERIFY2(script.boxTexts().value(1).startsWith("Remove from Library|Removed 0 song(s) from your library.\n\n2 "
                                                 "couldn't be removed - see the log for details."),
                 qPrintable(script.boxTexts().value(1)));
        QCOMPARE(m.lib.db.allSongs().size(), 4);
    }

    // "list" stands for a path in a fresh folder, which the test fills in; the other target is
    // used as it is and takes no data.
    void savesTheList_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("file") << "list";
        QTest::newRow("full disk") << "/dev/full";
    }

    void savesTheList()
    {
        QFETCH(QString, target);
        MissingLibrary m;
        QVERIFY(m.make());
        const QString path = target == "list" ? TestSupport::freshFolder() + "/missing.txt" : target;
        MissingFilesDialog dialog(&m.lib.db, m.entries, scope);
        ModalScript script;
        QString offered;
        // The suggestion is read before a path is typed over it. Ending with done skips the file
        // dialog's own checks on an existing target, which would open a further question.
        script.then([&](QWidget *w) {
                  auto *fd = qobject_cast<QFileDialog *>(w);
                  offered = fd->selectedFiles().value(0);
                  typePath(fd, path);
                  static_cast<QDialog *>(fd)->done(QDialog::Accepted);
              })
            .then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Save List to File...");
        QTRY_VERIFY(script.done());
        QCOMPARE(QFileInfo(offered).absolutePath(), documents());
        QVERIFY(QFileInfo(offered).fileName().startsWith("Tunemill-missing-songs-"));
        // Nothing can be read back from the full disk, so this row ends once the failure message
        // has been checked.
        if (target != "list") {
            QCOMPARE(script.boxTexts().value(0), "Couldn't Save List|The list couldn't be written to:\n\n" + path +
                                               "\n\nCheck the log for details.");
            return;
        }
        QCOMPARE(script.boxTexts().value(0), "List Saved|Saved 4 song(s) to:\n\n" + path);
        const QStringList lines = readLines(path);
        // No row was ticked, so saving covers the whole list and not a selection.
        QCOMPARE(lines.at(3), QStringLiteral("Songs listed: 4"));
        // Five opening lines including the blank one, four for each of the four songs, one more
        // for Lonely's second location, and the empty entry after the last newline: 5 + 16 + 1 + 1
        // = 23.
        QCOMPARE(lines.size(), 5 + 4 * 4 + 1 + 1);
        // The tags are written as they stand, since the list is a plain text file.
        QVERIFY(lines.contains("<b>x</b> - Partly"));
    }
};

TUNEMILL_TEST_MAIN(TestMissingFilesDialog)
#include "tst_missingfilesdialog.moc"
