/*
 * Drives a BackgroundMusicDialog against a fixture database and a real BackgroundMusicController,
 * then checks its widgets, its signals and the stored rows. Calls such as onAddFolder open modal
 * windows and return once these are closed, so a test first queues a step for each window it means
 * to answer and then makes the call. The steps run inside that call and append what they read to a
 * string list owned by the test, which is compared afterwards. The audio files are made once and
 * shared, while settings are cleared and a new Fixture is opened for each test.
 */
#include <QtTest>

#include <functional>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>

#include "core/SettingsKeys.h"
#include "db/LibraryFixture.h"
#include "library/BackgroundMusicDialog.h"
#include "library/ImportResultDialog.h"
#include "music/BackgroundMusicController.h"
#include "support/AudioFixture.h"
#include "support/ListClicks.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using TestSupport::makeAudio;
using TestSupport::ModalScript;

namespace {

// Picks `paths` in a file dialog (folders or files); no paths rejects it.
ModalScript::Step chooseInFileDialog(const QStringList &paths)
{
    // The paths are copied into the step, because it runs later, when the caller's temporary list
    // is gone.
    return [paths](QWidget *modal) {
        auto *dialog = TestSupport::windowAs<QFileDialog>(modal);
        if (!dialog)
            return;
        if (paths.isEmpty()) {
            dialog->reject();
            return;
        }
        // In folder mode only the first path counts.
        if (dialog->fileMode() == QFileDialog::Directory) {
            // An empty name accepts the folder shown.
            dialog->setDirectory(paths.first());
            // QFileDialog declares accept() as protected, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        // The names typed below are relative to the first path's folder, so all paths given must
        // lie in that one folder.
        dialog->setDirectory(QFileInfo(paths.first()).absolutePath());
        QString names;
        // Several files are typed the way Qt's name field holds them, quoted and separated by
        // spaces: "one again.mp3" "loose.mp3".
        for (const QString &path : paths)
            names += QStringLiteral("\"%1\" ").arg(QFileInfo(path).fileName());
        // The name field of Qt's own file dialog, found by its object name.
        auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameEdit);
        // A single name goes in without quotes; for several, trimmed() drops the space the loop
        // leaves at the end.
        nameEdit->setText(paths.size() == 1 ? QFileInfo(paths.first()).fileName() : names.trimmed());
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

// Closes a message box; `texts` gets its title, text and detailed text (when any).
ModalScript::Step closeMessageBox(QStringList *texts)
{
    // The list is held by pointer, so it must live until the modal call that runs this step has
    // returned. Without detailed text the entry has only two parts, so an exact compare also
    // proves that no details were set.
    return [texts](QWidget *modal) {
        auto *box = TestSupport::windowAs<QMessageBox>(modal);
        if (!box)
            return;
        *texts << box->windowTitle() + QStringLiteral("|") + box->text()
                      + (box->detailedText().isEmpty() ? QString() : "|" + box->detailedText());
        // The texts are read first; accepting ends the box's modal loop and lets the blocked call
        // go on.
        box->accept();
    };
}

// Closes an import-result dialog (the one shown when files had problems); `texts` gets its
// title, summary and problem lines.
ModalScript::Step closeImportResult(QStringList *texts)
{
    return [texts](QWidget *modal) {
        auto *dialog = TestSupport::windowAs<ImportResultDialog>(modal);
        if (!dialog)
            return;
        // The first label found is taken as the summary, so a label placed ahead of it in the
        // dialog would change what the tests compare.
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        // With no text edit in the dialog the last part of the entry stays empty.
        const auto *problems = dialog->findChild<QPlainTextEdit *>();
        *texts << dialog->windowTitle() + QStringLiteral("|") + (labels.isEmpty() ? QString() : labels.first()->text())
                      + QStringLiteral("|") + (problems ? problems->toPlainText() : QString());
        dialog->reject();
    };
}

// Matches the whole text, a mnemonic ampersand included, and gives nullptr when nothing fits. The
// play button changes its text with the state, so it is found as "Play" or as "Pause", not both.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Row order is kept, so comparing the result checks the order as well as the content.
QStringList itemTexts(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

} // namespace

// Qt Test runs the private slots: initTestCase once, init before each test, and a slot ending in
// _data before the test it names, which then runs once for each row.
class TestBackgroundMusicDialog : public QObject {
    Q_OBJECT

private:
    // Set in initTestCase; at() gives useful paths only after that.
    QString media;
    QString at(const QString &name) const { return media + QLatin1Char('/') + name; }

    // Member order matters: the dialog is declared after the library and the controller it points
    // to, so it is destroyed before them.
    struct Fixture {
        LibraryFixture library;
        BackgroundMusicController controller;
        std::unique_ptr<BackgroundMusicDialog> dialog;
        QListWidget *playlist = nullptr;
        QListWidget *folders = nullptr;
        // Returns false when the database does not open or one of the two lists is not found, so
        // callers wrap it in QVERIFY before using the pointers.
        bool open(const std::function<void(Database &)> &seed = {})
        {
            if (!library.open())
                return false;
            // Seeding comes before the dialog is built, so that its first fill already shows the
            // rows.
            if (seed)
                seed(library.db);
            dialog = std::make_unique<BackgroundMusicDialog>(&library.db, &controller);
            dialog->show();
            const QList<QListWidget *> lists = dialog->findChildren<QListWidget *>();
            for (QListWidget *list : lists) {
                // The lists are told apart by behaviour: the playlist can be reordered by
                // dragging, the folder list cannot.
                if (list->dragDropMode() == QAbstractItemView::InternalMove)
                    playlist = list;
                else
                    folders = list;
            }
            return playlist && folders;
        }
        // Finds a label by how its text begins, as the rest varies. The pointer stays good when
        // the text changes later, so a test can look it up once and keep it.
        QLabel *label(const QString &startsWith) const
        {
            for (QLabel *l : dialog->findChildren<QLabel *>()) {
                if (l->text().startsWith(startsWith))
                    return l;
            }
            return nullptr;
        }
        // The sliders are known by their order among the dialog's children, progress first and
        // volume second; a new slider ahead of them would shift both.
        QSlider *progress() const { return dialog->findChildren<QSlider *>().at(0); }
        QSlider *volume() const { return dialog->findChildren<QSlider *>().at(1); }
    };

private Q_SLOTS:
    void initTestCase()
    {
        registerLibraryMetaTypes();
        media = TestSupport::freshFolder(QStringLiteral("music"));
        // Creates set and set/sub in one go; the nested folder shows whether an import goes into
        // subfolders.
        QVERIFY(QDir().mkpath(at("set/sub")));
        QVERIFY(QDir().mkpath(at("empty")));
        // The one long file: its 6000 ms give the "0:06" and the slider maximum above 5000 that
        // the player test waits for, and leave room to seek to 4500.
        QVERIFY(makeAudio(at("set/one.mp3"), 6000, "One", "Alpha", 440));
        // No artist, so its playlist row is the bare title "Two".
        QVERIFY(makeAudio(at("set/sub/two.flac"), 500, "Two", {}, 460));
        // Without tags the row has to come from the file name, "Beta - Three".
        QVERIFY(makeAudio(at("set/Beta - Three.ogg"), 500, {}, {}, 480));
        // A title with markup in it shows whether the dialog displays it literally.
        QVERIFY(makeAudio(at("loose.mp3"), 500, "<b>x</b>", "Markup", 500));
        // Same bytes as one.mp3 under a new name, for the duplicate check.
        QVERIFY(QFile::copy(at("set/one.mp3"), at("one again.mp3")));
    }

    // Keeps a volume stored by one test from reaching the next.
    void init() { QSettings().clear(); }

    void showsTheControllerAndTheStoredVolume()
    {
        // Stored before the dialog exists, because the slider is expected to show it as soon as
        // the dialog opens.
        QSettings().setValue(QLatin1String(SettingsKeys::backgroundMusicVolume), 35);
        Fixture f;
        QVERIFY(f.open());
        QCOMPARE(f.dialog->windowTitle(), QStringLiteral("Background Music"));
        QVERIFY(f.dialog->minimumWidth() == 520 && f.dialog->minimumHeight() == 640);
        QVERIFY(f.label("Nothing playing"));
        QVERIFY(f.label("0:00 / 0:00"));
        QCOMPARE(f.volume()->value(), 35);
        QCOMPARE(f.volume()->maximum(), 100);
        for (const char *text : {"Previous Track", "Play", "Stop", "Next Track", "Add Individual Files...",
                                 "Remove Track", "Add Folder...", "Remove Folder"})
            QVERIFY2(button(f.dialog.get(), text), text);

        QSignalSpy volume(f.dialog.get(), &BackgroundMusicDialog::volumeChangeRequested);
        // Moving from 35 to 70 is a real change; a slider given the value it already has emits
        // nothing.
        f.volume()->setValue(70);
        QCOMPARE(volume.size(), 1);
        QCOMPARE(volume.at(0).at(0).toInt(), 70);
        // The dialog only reads the key; storing it is the main window's job.
        QCOMPARE(QSettings().value(QLatin1String(SettingsKeys::backgroundMusicVolume)).toInt(), 35);
    }

    void addFolderImportsAndAgainSkips()
    {
        Fixture f;
        QVERIFY(f.open());
        QSignalSpy changed(f.dialog.get(), &BackgroundMusicDialog::backgroundMusicChanged);
        // The import also shows a modal progress window, yet only the file dialog and the closing
        // box get a step.
        ModalScript answers(ModalScript::LeaveProgress);
        QStringList boxTexts;
        answers.then(chooseInFileDialog({at("set")}));
        answers.then(closeMessageBox(&boxTexts));
        f.dialog->onAddFolder();
        QVERIFY(answers.done());
        // Three tracks means that set/sub was searched too: one.mp3, Beta - Three.ogg and
        // sub/two.flac.
        QCOMPARE(boxTexts, QStringList({"Import Complete|Added 3 track(s)."}));
        QCOMPARE(itemTexts(f.folders), QStringList({at("set")}));
        QStringList tracks = itemTexts(f.playlist);
        // Sorted so that the order in which the folder is walked does not matter.
        tracks.sort();
        QCOMPARE(tracks, QStringList({"Alpha - One", "Beta - Three", "Two"}));
        QCOMPARE(changed.size(), 1);

        answers.then(chooseInFileDialog({at("set")}));
        answers.then(closeMessageBox(&boxTexts));
        f.dialog->onAddFolder();
        // The list still holds the first run's box, hence last(). All three files are known by
        // now, and the folder must not get a second row.
        QCOMPARE(boxTexts.last(), QStringLiteral("Import Complete|Added 0 track(s). Skipped 3 already added."));
        QCOMPARE(f.folders->count(), 1);

        // A copy under another name is the same track.
        answers.then(chooseInFileDialog({at("one again.mp3"), at("loose.mp3")}));
        answers.then(closeMessageBox(&boxTexts));
        f.dialog->onAddFiles();
        QCOMPARE(boxTexts.last(), QStringLiteral("Import Complete|Added 1 track(s). Skipped 1 already added."));
        // Three tracks from the folder plus loose.mp3; the copy of one.mp3 is the one skipped.
        QCOMPARE(f.playlist->count(), 4);
        QVERIFY(itemTexts(f.playlist).contains("Markup - <b>x</b>"));

        // Removing the folder keeps its songs.
        f.folders->setCurrentRow(0);
        // setCurrentRow has also selected the row, which removal depends on.
        f.dialog->onRemoveFolder();
        QCOMPARE(f.folders->count(), 0);
        QCOMPARE(f.library.db.breakMusicSongs().size(), 4);
        QCOMPARE(f.playlist->count(), 4);
    }

    void emptyFolderIsStoredAndTold()
    {
        Fixture f;
        QVERIFY(f.open());
        QSignalSpy changed(f.dialog.get(), &BackgroundMusicDialog::backgroundMusicChanged);
        ModalScript answers(ModalScript::LeaveProgress);
        QStringList boxTexts;
        answers.then(chooseInFileDialog({at("empty")}));
        answers.then(closeMessageBox(&boxTexts));
        f.dialog->onAddFolder();
        // A folder without audio gets its own message instead of "Added 0 track(s)", but it is
        // still stored and still signalled as a change.
        QCOMPARE(boxTexts, QStringList({"Background Music|No audio files were found in that folder."}));
        QCOMPARE(itemTexts(f.folders), QStringList({at("empty")}));
        QCOMPARE(changed.size(), 1);

        // Nothing chosen: nothing happens.
        answers.then(chooseInFileDialog({}));
        f.dialog->onAddFolder();
        QCOMPARE(f.folders->count(), 1);
        QCOMPARE(changed.size(), 1);
    }

    void refusedFolderIsAWarning()
    {
        Fixture f;
        QVERIFY(f.open());
        // The trigger makes SQLite abort each insert into the folder table, so the failure comes
        // from the database itself. The injected text must not turn up in the box.
        QVERIFY(f.library.sql->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON background_music_folders "
                                                   "BEGIN SELECT RAISE(ABORT, 'injected'); END;")));
        ModalScript answers(ModalScript::LeaveProgress);
        QStringList boxTexts;
        answers.then(chooseInFileDialog({at("set")}));
        answers.then(closeMessageBox(&boxTexts));
        f.dialog->onAddFolder();
        QCOMPARE(boxTexts,
                 QStringList({"Couldn't Add Folder|That folder couldn't be added - check the log for details."}));
        // The refusal has to stop the import as well: none of the three songs in set may appear.
        QCOMPARE(f.playlist->count(), 0);
    }

    void problemsAreListed()
    {
        Fixture f;
        QVERIFY(f.open());
        // Here the songs table refuses, so the file is found and read but cannot be stored. That
        // is a problem with one file, which is why the import-result dialog is expected in place
        // of a message box.
        QVERIFY(f.library.sql->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON songs "
                                                   "BEGIN SELECT RAISE(ABORT, 'injected'); END;")));
        ModalScript answers(ModalScript::LeaveProgress);
        QStringList boxTexts;
        answers.then(chooseInFileDialog({at("loose.mp3")}));
        answers.then(closeImportResult(&boxTexts));
        f.dialog->onAddFiles();
        QCOMPARE(boxTexts,
                 QStringList({"Import Complete|Added 0 track(s).|loose.mp3: failed to add to the database."}));
    }

    void cancelKeepsWhatWasAdded()
    {
        Fixture f;
        QVERIFY(f.open());
        ModalScript answers(ModalScript::LeaveProgress);
        QStringList boxTexts;
        answers.then(chooseInFileDialog({at("set")}));
        // Cancel as soon as the third file is announced.
        QStringList labels;
        QTimer watcher;
        watcher.setInterval(0);
        // onAddFolder blocks, so the import is watched from a timer that fires in the event
        // processing going on inside that call. With interval 0 it gets a turn each time events
        // are handled.
        connect(&watcher, &QTimer::timeout, this, [&] {
            auto *progress = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
            if (!progress)
                return;
            // Many ticks see the same label; only changes are recorded, so the first entry is the
            // first file announced.
            if (labels.isEmpty() || labels.last() != progress->labelText())
                labels << progress->labelText();
            // At this point files 1 and 2 are done and the third has only been announced, which
            // gives the two tracks expected below.
            if (progress->labelText().startsWith(QStringLiteral("Importing file 3 of 3:")))
                progress->cancel();
        });
        watcher.start();
        answers.then(closeMessageBox(&boxTexts));
        f.dialog->onAddFolder();
        watcher.stop();
        QCOMPARE(boxTexts, QStringList({"Import Complete|Import canceled partway through.\n\nAdded 2 track(s)."}));
        QCOMPARE(f.library.db.breakMusicSongs().size(), 2);
        QVERIFY(!labels.isEmpty());
        QVERIFY(labels.first().startsWith(QStringLiteral("Importing file 1 of 3:\n")));
        // The label's second line is the bare file name. The walking order is not fixed, so the
        // first file may lie in set or in set/sub.
        QVERIFY(QFile::exists(at("set/") + labels.first().section('\n', 1))
                || QFile::exists(at("set/sub/") + labels.first().section('\n', 1)));
    }

    void reorderRemoveAndDoubleClick()
    {
        Fixture f;
        QVERIFY(f.open([](Database &db) {
            for (const char *title : {"A", "B", "C"})
                QVERIFY(db.addSong(breakMusicSong(title)));
        }));
        QCOMPARE(itemTexts(f.playlist), QStringList({"Band - A", "Band - B", "Band - C"}));
        // The ids in their original order A, B, C; the checks below refer to songs through this
        // snapshot, whatever their current row.
        const QList<Song> before = f.library.db.breakMusicSongs();
        QSignalSpy changed(f.dialog.get(), &BackgroundMusicDialog::backgroundMusicChanged);

        // A drag from the last place to the first: stored once the drop has finished.
        QVERIFY(f.playlist->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
        // Nothing is signalled during the move itself; QTRY_COMPARE then runs the event loop until
        // the deferred store has happened.
        QCOMPARE(changed.size(), 0);
        QTRY_COMPARE(changed.size(), 1);
        // Moving row 2 to the front turns A, B, C into C, A, B.
        QCOMPARE(idsOf(f.library.db.breakMusicSongs()), QList<int>({before[2].id, before[0].id, before[1].id}));

        QSignalSpy play(f.dialog.get(), &BackgroundMusicDialog::playTrackRequested);
        // After the move, row 1 holds A, which is before[0].
        QListWidgetItem *second = f.playlist->item(1);
        const QRect rect = f.playlist->visualItemRect(second);
        // A double click is a press and release followed by the double-click event.
        QTest::mouseClick(f.playlist->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(f.playlist->viewport(), Qt::LeftButton, {}, rect.center());
        // The single click ahead of the double click must not ask for playback as well.
        QCOMPARE(play.size(), 1);
        QCOMPARE(play.at(0).at(0).toInt(), before[0].id);

        f.playlist->setCurrentRow(0);
        f.dialog->onRemoveTrack();
        QCOMPARE(itemTexts(f.playlist), QStringList({"Band - A", "Band - B"}));
        // Row 0 was C, before[2]. Removing a track deletes the song from the library, not just
        // from the list.
        QVERIFY(!f.library.db.findSongById(before[2].id));
        QCOMPARE(changed.size(), 2);
        // With no current row, removal does nothing: the change count stays at 2, one for the drag
        // and one for the removal.
        f.playlist->setCurrentItem(nullptr);
        f.dialog->onRemoveTrack();
        QCOMPARE(f.playlist->count(), 2);
        QCOMPARE(changed.size(), 2);
    }

    // A list the host tabs into makes its first row current without selecting it; the remove
    // buttons leave that row alone until the host selects it.
    void removesOnlyTheSelectedRow_data()
    {
        QTest::addColumn<bool>("playlistRow");
        QTest::newRow("track") << true;
        QTest::newRow("folder") << false;
    }

    void removesOnlyTheSelectedRow()
    {
        QFETCH(bool, playlistRow);
        Fixture f;
        QVERIFY(f.open([](Database &db) {
            for (const char *title : {"A", "B"})
                QVERIFY(db.addSong(breakMusicSong(title)));
            QVERIFY(db.addBackgroundMusicFolder("/music/one"));
            QVERIFY(db.addBackgroundMusicFolder("/music/two"));
        }));
        // Keyboard focus needs a window that is really on screen, so this comes before tabbing
        // into the list.
        QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
        QListWidget *list = playlistRow ? f.playlist : f.folders;
        QPushButton *remove = button(f.dialog.get(), playlistRow ? "Remove Track" : "Remove Folder");
        // Asks the database anew on each call, so that the stored rows are checked apart from the
        // ones shown.
        const auto stored = [&] {
            return playlistRow ? f.library.db.breakMusicSongs().size() : f.library.db.allBackgroundMusicFolders().size();
        };
        QVERIFY(TestSupport::tabInto(list));
        remove->click();
        QCOMPARE(stored(), 2);
        QCOMPARE(list->count(), 2);

        // A real click selects row 0, so the same button now removes the first entry and leaves
        // "Band - B" or "/music/two".
        TestSupport::clickRow(list, 0);
        remove->click();
        QCOMPARE(stored(), 1);
        QCOMPARE(itemTexts(list), QStringList{playlistRow ? "Band - B" : "/music/two"});
    }

    void playerRowFollowsTheController()
    {
        Fixture f;
        QVERIFY(f.open());
        Song markup;
        markup.id = 7;
        markup.title = QStringLiteral("<b>x</b>");
        markup.artist = QStringLiteral("Markup");
        markup.filePath = at("loose.mp3");
        Song one;
        one.id = 8;
        one.title = QStringLiteral("One");
        one.filePath = at("set/one.mp3");
        // Neither song is in the library; the controller plays from the Song values it is handed,
        // so made-up ids will do.
        f.controller.setPlaylist({markup, one});

        QSignalSpy playReq(f.dialog.get(), &BackgroundMusicDialog::playRequested);
        QSignalSpy pauseReq(f.dialog.get(), &BackgroundMusicDialog::pauseRequested);
        QSignalSpy stopReq(f.dialog.get(), &BackgroundMusicDialog::stopRequested);
        QSignalSpy nextReq(f.dialog.get(), &BackgroundMusicDialog::nextRequested);
        QSignalSpy prevReq(f.dialog.get(), &BackgroundMusicDialog::previousRequested);
        // The pointer is kept, because looking the button up as "Play" fails once it reads
        // "Pause".
        QPushButton *play = button(f.dialog.get(), "Play");
        QTest::mouseClick(play, Qt::LeftButton);
        // The button only sends a request. Nothing here connects it to the controller, so the test
        // moves the controller itself further down.
        QCOMPARE(playReq.size(), 1);
        QCOMPARE(pauseReq.size(), 0);
        QTest::mouseClick(button(f.dialog.get(), "Stop"), Qt::LeftButton);
        QTest::mouseClick(button(f.dialog.get(), "Next Track"), Qt::LeftButton);
        QTest::mouseClick(button(f.dialog.get(), "Previous Track"), Qt::LeftButton);
        QCOMPARE(stopReq.size() + nextReq.size() + prevReq.size(), 3);

        f.controller.playIndex(0);
        QLabel *now = f.label("Now playing: ");
        QVERIFY(now);
        QCOMPARE(now->text(), QStringLiteral("Now playing: Markup - <b>x</b>"));
        // Plain text format keeps the title's tags visible instead of rendering them as bold.
        QCOMPARE(now->textFormat(), Qt::PlainText);
        QCOMPARE(play->text(), QStringLiteral("Pause"));
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(pauseReq.size(), 1);
        QCOMPARE(playReq.size(), 1);

        f.controller.playIndex(1);
        // Without an artist the separator is left out too.
        QCOMPARE(now->text(), QStringLiteral("Now playing: One"));
        // The duration arrives some time after playback starts, so it is waited for. The slider
        // counts milliseconds, and 5000 leaves slack below the nominal 6000.
        QTRY_VERIFY_WITH_TIMEOUT(f.progress()->maximum() > 5000, 10000);
        QLabel *time = f.label("0:");
        QVERIFY(time);
        QTRY_VERIFY_WITH_TIMEOUT(time->text().endsWith(QStringLiteral(" / 0:06")), 10000);

        // While the host holds the slider, reports leave it alone; each move seeks.
        f.progress()->setSliderDown(true);
        f.progress()->setValue(100);
        // The reported position reaches the time label, where 2500 ms is cut down to 0:02, while
        // the held slider stays at 100.
        f.dialog->onControllerPositionChanged(2500);
        QCOMPARE(f.progress()->value(), 100);
        QCOMPARE(time->text(), QStringLiteral("0:02 / 0:06"));
        // With the slider down this emits sliderMoved, as a drag by hand does.
        f.progress()->setSliderPosition(4500);
        f.progress()->setSliderDown(false);
        // Created after the seek, so it holds only later reports; 4400 allows for landing a little
        // short of 4500.
        QSignalSpy positions(&f.controller, &BackgroundMusicController::positionChanged);
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last().at(0).toLongLong() >= 4400, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(f.progress()->value() >= 4400, 10000);

        f.controller.stop();
        QCOMPARE(play->text(), QStringLiteral("Play"));
        QVERIFY(f.label("Nothing playing"));
        QCOMPARE(f.progress()->maximum(), 0);

        // A new dialog opens on the controller's state.
        f.controller.playIndex(1);
        // The new dialog is compared right after construction, with no event loop in between, so
        // the controller must know the duration beforehand.
        QTRY_VERIFY_WITH_TIMEOUT(f.controller.durationMs() > 5000, 10000);
        BackgroundMusicDialog again(&f.library.db, &f.controller);
        QCOMPARE(again.findChildren<QSlider *>().at(0)->maximum(), int(f.controller.durationMs()));
        QVERIFY(button(&again, "Pause"));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
TUNEMILL_TEST_MAIN(TestBackgroundMusicDialog)
#include "tst_backgroundmusicdialog.moc"
