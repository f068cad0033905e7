/*
 * Runs the song folders dialog against a real library database and checks three things after each
 * command: the rows shown, what the database holds, and the signals sent to the dialog's owner.
 * Commands that open a further dialog or a message box are answered by a ModalScript, whose steps
 * are queued before the button is clicked and run in that order. Each test builds its own Folders
 * fixture, which must be opened before the dialog is made because the dialog reads its rows from
 * that database.
 */
#include <QtTest>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>

#include "db/LibraryFixture.h"
#include "library/ImportPatternDialog.h"
#include "library/SongFoldersDialog.h"
#include "support/ListClicks.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using TestSupport::chooseFile;
using TestSupport::clickButton;
using TestSupport::ModalScript;
using TestSupport::pressButton;
using TestSupport::rejectDialog;

namespace {

// Returns the rows from top to bottom, so that one comparison covers the wording, the number and
// the order of the folders.
QStringList rowTexts(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Fills the pattern dialog with a name (and, optionally, a separator) and presses a button.
ModalScript::Step answerPattern(const QString &name, const QString &button, const QString &separator = "-")
{
    // Everything is captured by value because the step runs later, when the arguments of
    // answerPattern are gone. A widget of another type is left alone.
    return [=](QWidget *w) {
        auto *dialog = qobject_cast<ImportPatternDialog *>(w);
        if (!dialog)
            return;
        const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
        // The separator is the first line edit in the dialog and the name the second. Both are
        // overwritten, so a step that means to keep a separator has to pass it.
        edits.at(0)->setText(separator);
        edits.at(1)->setText(name);
        clickButton(dialog, button);
    };
}

// A library with two saved patterns for folders to refer to. The ids stay at -1 until open() has
// succeeded, and "Under" carries markup in its name to show that rows print it as plain text.
struct Folders {
    LibraryFixture lib;
    int patternA = -1;
    int patternB = -1;

    bool open()
    {
        if (!lib.open())
            return false;
        ImportPattern a;
        a.name = QStringLiteral("Dash");
        ImportPattern b;
        b.name = QStringLiteral("<b>Under</b>");
        b.delimiter = QStringLiteral("_");
        // A failed save becomes -1, so the one check in the return line catches a failure of
        // either pattern.
        patternA = lib.db.saveImportPattern(a).value_or(-1);
        patternB = lib.db.saveImportPattern(b).value_or(-1);
        return patternA > 0 && patternB > 0;
    }
};

} // namespace

class TestSongFoldersDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsTheFolders()
    {
        Folders f;
        QVERIFY(f.open());
        // The folders are added as pop, x, lost but expected below as x, lost, pop: the list goes
        // by path, not by the order of adding.
        const int pop = f.lib.db.addSongFolder("/songs/pop", f.patternB).value_or(-1);
        QVERIFY(f.lib.db.addSongFolder("/songs/<b>x</b>", f.patternA));
        const int lost = f.lib.db.addSongFolder("/songs/lost", f.patternA).value_or(-1);
        // Plain SQL gives the folder a pattern id that neither saved pattern has, which is how a
        // folder with a lost pattern is made here.
        QVERIFY(f.lib.sql->exec(QStringLiteral("UPDATE song_folders SET pattern_id = 999 WHERE id = %1").arg(lost)));
        // Set before the dialog is built, so the pop row has to open already ticked.
        QVERIFY(f.lib.db.updateSongFolderContinuousMonitoring(pop, true));

        SongFoldersDialog dialog(&f.lib.db);
        QSignalSpy changed(&dialog, &SongFoldersDialog::songFoldersChanged);
        auto *list = dialog.findChild<QListWidget *>();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Manage Song Folders"));
        QCOMPARE(rowTexts(list), (QStringList{"/songs/<b>x</b>   [Pattern: Dash]",
                                               "/songs/lost   [No pattern set - edit this]",
                                               "/songs/pop   [Pattern: <b>Under</b>]"}));
        // Each row carries its folder's database id under Qt::UserRole, which ties the row to the
        // folder whatever its text says.
        QCOMPARE(list->item(2)->data(Qt::UserRole).toInt(), pop);
        QCOMPARE(list->item(2)->checkState(), Qt::Checked);
        QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
        QVERIFY(list->item(0)->flags() & Qt::ItemIsUserCheckable);
        QCOMPARE(list->item(0)->toolTip(),
                 QStringLiteral("Continuously monitor this folder for changes while Tunemill is open"));
        QCOMPARE(changed.count(), 0);

        // Ticking stores the flag at once and tells the owner; a rebuild does not.
        list->item(0)->setCheckState(Qt::Checked);
        QCOMPARE(changed.count(), 1);
        // allSongFolders() comes in the same order as the rows, so index 0 here is the folder of
        // row 0.
        QVERIFY(f.lib.db.allSongFolders().at(0).continuousMonitoring);
        list->item(2)->setCheckState(Qt::Unchecked);
        QVERIFY(!f.lib.db.allSongFolders().at(2).continuousMonitoring);
        QCOMPARE(changed.count(), 2);
    }

    void addsAFolder_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("stored");
        QTest::newRow("apply") << "Apply to This Folder" << true;
        // In button text a doubled ampersand stands for a literal one; a single one would mark a
        // shortcut key.
        QTest::newRow("apply to remaining") << "Apply to This && Remaining Folders" << true;
        QTest::newRow("skip") << "Skip This Folder" << false;
        QTest::newRow("cancel") << "Cancel" << false;
    }

    // Runs once for each button of the pattern dialog. Both apply buttons store the folder and its
    // pattern; skip and cancel must leave the database as it was and send no signal.
    void addsAFolder()
    {
        QFETCH(QString, button);
        QFETCH(bool, stored);
        Folders f;
        QVERIFY(f.open());
        const QString folder = TestSupport::freshFolder("pick");
        SongFoldersDialog dialog(&f.lib.db);
        QSignalSpy changed(&dialog, &SongFoldersDialog::songFoldersChanged);
        ModalScript script;
        // The answers are queued before the click because the modal dialogs have to be answered
        // while they are open: first the folder picker, then the pattern dialog.
        script.then(chooseFile(folder)).then(answerPattern(" Fresh ", button));
        clickButton(&dialog, "Add Folder...");
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxTexts(), QStringList());
        const QList<SongFolder> folders = f.lib.db.allSongFolders();
        QCOMPARE(folders.size(), stored ? 1 : 0);
        // The fixture already holds two patterns, so storing "Fresh" makes three and skipping
        // leaves two.
        QCOMPARE(f.lib.db.allImportPatterns().size(), stored ? 3 : 2);
        QCOMPARE(changed.count(), stored ? 1 : 0);
        if (!stored)
            return;
        QCOMPARE(folders.at(0).path, folder);
        // A new folder starts unmonitored; the host has to tick it.
        QVERIFY(!folders.at(0).continuousMonitoring);
        // The name was typed as " Fresh " and is stored without the outer spaces.
        QCOMPARE(f.lib.db.findImportPatternById(folders.at(0).patternId)->name, QStringLiteral("Fresh"));
        QCOMPARE(rowTexts(dialog.findChild<QListWidget *>()), QStringList{folder + "   [Pattern: Fresh]"});
    }

    // The folder picker opens in the Music folder at first, then beside the folder picked last.
    void folderPickerOpensWhereTheHostLooks()
    {
        // A folder remembered from an earlier test would otherwise decide where the first picker
        // opens.
        QSettings().clear();
        Folders f;
        QVERIFY(f.open());
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        // The Music folder may not exist on the test machine, and a picker can only open in a
        // folder that does.
        QVERIFY(QDir().mkpath(music));
        const QString picked = TestSupport::freshFolder("beside") + "/pop";
        QVERIFY(QDir().mkpath(picked));
        SongFoldersDialog dialog(&f.lib.db);
        QStringList opened;
        // Wraps a step so that the picker's directory is noted before the step runs, since
        // choosing a file could change it. The list is captured by reference and the wrapped step
        // by value, so the step may outlive this call.
        const auto noteWhereItOpened = [&opened](ModalScript::Step then) {
            return [&opened, then](QWidget *w) {
                if (auto *picker = qobject_cast<QFileDialog *>(w))
                    opened.append(picker->directory().absolutePath());
                then(w);
            };
        };
        ModalScript script;
        script.then(noteWhereItOpened(chooseFile(picked)))
            .then(answerPattern("Pop", "Apply to This Folder"));
        clickButton(&dialog, "Add Folder...");
        QTRY_VERIFY(script.done());
        // The same script is used again once its first steps are done. Rejecting the second picker
        // is enough, as only the place where it opened matters, and it leaves one folder stored.
        script.then(noteWhereItOpened(rejectDialog()));
        clickButton(&dialog, "Add Folder...");
        QTRY_VERIFY(script.done());
        // absolutePath() of a path ending in "/beside/pop" is the part up to "/beside", so the
        // second picker opens in the parent of the folder picked, with its neighbours in view.
        QCOMPARE(opened, (QStringList{music, QFileInfo(picked).absolutePath()}));
        QCOMPARE(f.lib.db.allSongFolders().size(), 1);
    }

    void cancelledFolderChoiceStoresNothing()
    {
        Folders f;
        QVERIFY(f.open());
        SongFoldersDialog dialog(&f.lib.db);
        ModalScript script;
        // One step is enough: after a rejected picker no pattern is asked for.
        script.then(rejectDialog());
        clickButton(&dialog, "Add Folder...");
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxTexts(), QStringList());
        QVERIFY(f.lib.db.allSongFolders().isEmpty());
    }

    // A folder already listed keeps its old pattern; the new pattern is saved all the same.
    void addingAListedFolderKeepsItsPattern()
    {
        Folders f;
        QVERIFY(f.open());
        const QString folder = TestSupport::freshFolder("again");
        QVERIFY(f.lib.db.addSongFolder(folder, f.patternA));
        SongFoldersDialog dialog(&f.lib.db);
        QSignalSpy changed(&dialog, &SongFoldersDialog::songFoldersChanged);
        ModalScript script;
        script.then(chooseFile(folder)).then(answerPattern("Other", "Apply to This Folder"));
        clickButton(&dialog, "Add Folder...");
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxTexts(), QStringList());
        QCOMPARE(f.lib.db.allSongFolders().at(0).patternId, f.patternA);
        // Two patterns from the fixture and the new "Other", although no folder uses it.
        QCOMPARE(f.lib.db.allImportPatterns().size(), 3);
        QCOMPARE(changed.count(), 1);
    }

    // Saving under a saved name changes that pattern for every folder using it.
    void editsAPattern()
    {
        Folders f;
        QVERIFY(f.open());
        QVERIFY(f.lib.db.addSongFolder("/a", f.patternA));
        QVERIFY(f.lib.db.addSongFolder("/b", f.patternA));
        SongFoldersDialog dialog(&f.lib.db);
        QSignalSpy changed(&dialog, &SongFoldersDialog::songFoldersChanged);
        auto *list = dialog.findChild<QListWidget *>();
        // In a list with single selection this selects the row as well as making it current, and
        // the commands go by the selection.
        list->setCurrentRow(0);
        ModalScript script;
        QString shownName;
        script.then([&shownName](QWidget *w) {
            // The name has to be read before answerPattern, called on the next line with the same
            // widget, types over it.
            shownName = w->findChildren<QLineEdit *>().at(1)->text();
            answerPattern("Dash", "Apply to This Folder", "+")(w);
        });
        clickButton(&dialog, "Edit Pattern...");
        QTRY_VERIFY(script.done());
        QCOMPARE(shownName, QStringLiteral("Dash"));
        QCOMPARE(changed.count(), 1);
        // Still two patterns: saving as "Dash" rewrote the existing one, keeping its id, and only
        // its delimiter became "+".
        QCOMPARE(f.lib.db.allImportPatterns().size(), 2);
        QCOMPARE(f.lib.db.findImportPatternById(f.patternA)->delimiter, QStringLiteral("+"));
        QCOMPARE(f.lib.db.allSongFolders().at(1).patternId, f.patternA);

        // A folder whose pattern is gone gets a new one.
        QVERIFY(f.lib.sql->exec("DELETE FROM import_patterns WHERE id = " + QString::number(f.patternA)));
        // Both folders used the deleted pattern, but only the second is selected here, so "/a"
        // must go on showing that it has none.
        list->setCurrentRow(1);
        script.then(answerPattern("Renewed", "Apply to This Folder"));
        clickButton(&dialog, "Edit Pattern...");
        QTRY_VERIFY(script.done());
        QCOMPARE(rowTexts(list), (QStringList{"/a   [No pattern set - edit this]", "/b   [Pattern: Renewed]"}));
    }

    void failedPatternSaveIsTold()
    {
        Folders f;
        QVERIFY(f.open());
        QVERIFY(f.lib.db.addSongFolder("/a", f.patternA));
        // The trigger makes each later insert of a pattern fail. It is created after open(), which
        // has to save its own two patterns first.
        QVERIFY(f.lib.sql->exec("CREATE TRIGGER f BEFORE INSERT ON import_patterns BEGIN SELECT RAISE(ABORT,'injected'); END;"));
        SongFoldersDialog dialog(&f.lib.db);
        ModalScript script;
        // Three windows follow one click: the picker, the pattern dialog and then the message
        // about the failed save.
        script.then(chooseFile(TestSupport::freshFolder()))
            .then(answerPattern("New", "Apply to This Folder"))
            .then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Add Folder...");
        QTRY_VERIFY(script.done());
        // The script records a message box as its title and its text joined by a bar.
        const QString told = "Couldn't Save Pattern|Something went wrong saving that pattern - check the log for details.";
        QCOMPARE(script.boxTexts(), QStringList{told});
        // Only "/a" is listed. The folder just picked is not stored when its pattern could not be
        // saved.
        QCOMPARE(f.lib.db.allSongFolders().size(), 1);

        dialog.findChild<QListWidget *>()->setCurrentRow(0);
        // A name not yet saved calls for an insert, which the trigger stops again, this time on
        // the way from editing.
        script.then(answerPattern("Another", "Apply to This Folder")).then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Edit Pattern...");
        QTRY_VERIFY(script.done());
        // boxTexts() keeps growing over the life of the script, so the second failure adds to the
        // first.
        QCOMPARE(script.boxTexts(), (QStringList{told, told}));
        QCOMPARE(f.lib.db.allSongFolders().at(0).patternId, f.patternA);
    }

    void removesAndRequestsScans()
    {
        Folders f;
        QVERIFY(f.open());
        const int a = f.lib.db.addSongFolder("/a", f.patternA).value_or(-1);
        QVERIFY(f.lib.db.addSongFolder("/b", f.patternA));
        // A song is put in the library to show at the end that removing a folder leaves the songs
        // alone.
        QVERIFY(f.lib.db.addSong(karaokeSong("Abba", "Waterloo")));
        SongFoldersDialog dialog(&f.lib.db);
        QSignalSpy changed(&dialog, &SongFoldersDialog::songFoldersChanged);
        QSignalSpy imports(&dialog, &SongFoldersDialog::importFolderRequested);
        QSignalSpy updates(&dialog, &SongFoldersDialog::updateFolderRequested);
        auto *list = dialog.findChild<QListWidget *>();

        // Nothing selected: scans say so, edit and remove do nothing.
        ModalScript script;
        // One press for each of the two clicks below, as each scan button brings up its own
        // message.
        script.then(pressButton(QMessageBox::Ok)).then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Import Folder");
        clickButton(&dialog, "Update Folder");
        QTRY_VERIFY(script.done());
        const QString none = "No Folder Selected|Select a folder from the list first.";
        QCOMPARE(script.boxTexts(), (QStringList{none, none}));
        clickButton(&dialog, "Edit Pattern...");
        clickButton(&dialog, "Remove");
        // The three counts are added up because none can be negative: a sum of zero means that no
        // signal was sent at all.
        QCOMPARE(imports.count() + updates.count() + changed.count(), 0);
        QCOMPARE(script.boxTexts().size(), 2);

        list->setCurrentRow(0);
        clickButton(&dialog, "Import Folder");
        clickButton(&dialog, "Update Folder");
        QCOMPARE(imports.count(), 1);
        // The dialog does no scanning itself here; it sends the folder's id as the signal's first
        // argument and leaves the work to its owner.
        QCOMPARE(imports.at(0).at(0).toInt(), a);
        QCOMPARE(updates.at(0).at(0).toInt(), a);

        clickButton(&dialog, "Remove");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(rowTexts(list), QStringList{"/b   [Pattern: Dash]"});
        QCOMPARE(f.lib.db.allSongs().size(), 1);
        // Still the two messages from before: removing a folder asks for no confirmation.
        QCOMPARE(script.boxTexts().size(), 2);
    }

    // Shown, the list takes the focus and makes its first folder current without selecting it:
    // no command may take that folder for the host's choice. A click selects it.
    void actsOnlyOnTheSelectedFolder_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("remove") << "Remove";
        QTest::newRow("import") << "Import Folder";
        QTest::newRow("update") << "Update Folder";
        QTest::newRow("edit pattern") << "Edit Pattern...";
    }

    void actsOnlyOnTheSelectedFolder()
    {
        QFETCH(QString, button);
        Folders f;
        QVERIFY(f.open());
        const int a = f.lib.db.addSongFolder("/a", f.patternA).value_or(-1);
        QVERIFY(f.lib.db.addSongFolder("/b", f.patternA));
        SongFoldersDialog dialog(&f.lib.db);
        QSignalSpy changed(&dialog, &SongFoldersDialog::songFoldersChanged);
        QSignalSpy imports(&dialog, &SongFoldersDialog::importFolderRequested);
        QSignalSpy updates(&dialog, &SongFoldersDialog::updateFolderRequested);
        auto *list = dialog.findChild<QListWidget *>();
        // The dialog has to be really shown here, because the list gets focus, and with it a
        // current row, only in a visible window.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->currentRow(), 0);
        QVERIFY(list->selectedItems().isEmpty());

        // The two scan buttons answer a missing selection with a message; the other two stay
        // silent, so no step is queued for them.
        const bool scan = button != "Remove" && button != "Edit Pattern...";
        ModalScript script;
        if (scan)
            script.then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, button);
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxTexts(), scan ? QStringList{"No Folder Selected|Select a folder from the list first."}
                                   : QStringList());
        QCOMPARE(imports.count() + updates.count() + changed.count(), 0);
        QCOMPARE(f.lib.db.allSongFolders().size(), 2);

        // The row is already current, so this click changes only whether it is selected.
        TestSupport::clickRow(list, 0);
        QVERIFY(list->item(0)->isSelected());
        // With a folder selected, this is the one button of the four that opens a dialog.
        if (button == "Edit Pattern...")
            script.then(answerPattern("Dash", "Apply to This Folder", "+"));
        clickButton(&dialog, button);
        QTRY_VERIFY(script.done());
        // Each button is checked by its own effect: a row gone, a delimiter changed, or a signal
        // with the folder's id. For the scans, whichever spy caught something is the one read.
        if (button == "Remove")
            QCOMPARE(rowTexts(list), QStringList{"/b   [Pattern: Dash]"});
        else if (button == "Edit Pattern...")
            QCOMPARE(f.lib.db.findImportPatternById(f.patternA)->delimiter, QStringLiteral("+"));
        else
            QCOMPARE((imports.count() ? imports : updates).at(0).at(0).toInt(), a);
    }
};

TUNEMILL_TEST_MAIN(TestSongFoldersDialog)
#include "tst_songfoldersdialog.moc"
