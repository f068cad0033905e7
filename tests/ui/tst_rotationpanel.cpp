/*
 * Drives a RotationPanel through its own widgets against an open library database, then checks
 * both what the lists and labels show and what the database returns. QtTest runs init before, and
 * cleanup after, each test function and each of its data rows, so a test starts with a new fixture
 * and a new panel. A typical test writes singers and queue entries through lib->db, calls
 * refresh() so the panel has them to show, selects a row, presses a button and compares. Dialogs
 * and menus are answered by a ModalScript, which is created and filled before the action that
 * opens them.
 */
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include "db/LibraryFixture.h"
#include "support/ListClicks.h"
#include "support/ListTexts.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"
#include "ui/RotationPanel.h"

using namespace TestSupport;

// The panel over a real library file, driven as the host drives it.
class TestRotationPanel : public QObject {
    Q_OBJECT

private:
    // Declared before panel because members are destroyed in reverse order: the panel is given a
    // pointer into lib, so it has to go first.
    std::unique_ptr<LibraryFixture> lib;
    std::unique_ptr<RotationPanel> panel;
    // These pointers do not own anything. They point at children of the panel that init looks up,
    // and they dangle from cleanup's panel.reset() until the next init.
    QListWidget *rotation = nullptr;
    QListWidget *queue = nullptr;
    QListWidget *history = nullptr;
    QTabWidget *tabs = nullptr;
    QLabel *queueLabel = nullptr;

    // The panel's buttons by text; the two "Remove" and the arrows are told apart by their group.
    QPushButton *button(const QString &text, int which = 0)
    {
        QList<QPushButton *> found;
        for (QPushButton *b : panel->findChildren<QPushButton *>()) {
            if (b->text() == text)
                found.append(b);
        }
        if (which >= found.size()) {
            qWarning() << "no button" << text << which;
            return nullptr;
        }
        return found.at(which);
    }
    QPushButton *removeSinger() { return button("Remove", 0); }
    QPushButton *removeSong() { return button("Remove", 1); }
    QPushButton *playNext() { return button("Play Next Song for This Singer"); }

    int song(const QString &title)
    {
        // A failed insert gives -1 rather than throwing, so the failure shows up in a later
        // comparison.
        return lib->db.addSong(karaokeSong(QStringLiteral("Artist"), title)).value_or(-1);
    }

    // Adds singers in order; answers their rotation ids.
    QList<int> singers(const QStringList &names)
    {
        // These ids name places in the rotation and are what removeFromRotation takes. The queue
        // calls want singer ids instead, which come from singerIdAt.
        QList<int> ids;
        for (const QString &name : names)
            ids.append(lib->db.addSingerToRotation(name, false, QString()).value_or(-1));
        return ids;
    }

    // Counts rows from 0 in the stored order and reads the database, so it works before the panel
    // has been refreshed. The row must exist, since at() does no bounds recovery.
    int singerIdAt(int row) { return lib->db.activeRotation().at(row).singerId; }

    QStringList storedOrder()
    {
        // Read back from the database and not from the list, so a comparison proves that a move
        // was saved and not merely drawn.
        QStringList names;
        for (const RotationEntry &e : lib->db.activeRotation())
            names.append(e.singerName);
        return names;
    }

    int queued(int singerId, int songId, bool played = false)
    {
        // An entry is first added unplayed and then marked, which puts it in the history instead
        // of the queue. The id returned is the entry's own, the same value a history row carries
        // under Qt::UserRole.
        const int id = lib->db.addToSingerQueue(singerId, songId).value_or(-1);
        if (played)
            lib->db.markQueueEntryPlayed(id);
        return id;
    }

    void pick(int row)
    {
        // Selects without any mouse or focus event, so tests about focus and clicks can tell those
        // effects apart from the selection itself.
        rotation->setCurrentRow(row);
    }

private slots:
    void init()
    {
        lib = std::make_unique<LibraryFixture>();
        // A failure here makes QtTest skip the test function, so the tests can use the database
        // without checking it again.
        QVERIFY(lib->open());
        panel = std::make_unique<RotationPanel>(&lib->db);
        // Mouse tests need laid-out rows, and some click just above the bottom edge of a list, so
        // the panel must be tall enough to leave empty space under two rows.
        panel->resize(420, 700);
        panel->show();
        tabs = panel->findChild<QTabWidget *>();
        queue = qobject_cast<QListWidget *>(tabs->widget(0));
        history = qobject_cast<QListWidget *>(tabs->widget(1));
        // The rotation list is found by elimination: it is the list that is neither of the two tab
        // pages. With a further list in the panel, the last one found would win.
        for (QListWidget *list : panel->findChildren<QListWidget *>()) {
            if (list != queue && list != history)
                rotation = list;
        }
        // Takes the first label found, so a label placed ahead of the queue heading in the panel
        // would be picked up instead.
        queueLabel = panel->findChild<QLabel *>();
        QVERIFY(rotation && queue && history && queueLabel);
    }

    void cleanup()
    {
        // The panel goes before the database it points to.
        panel.reset();
        lib.reset();
    }

    void emptyRotationDisablesEverything()
    {
        // A spy records from its construction on, so it has to exist before refresh(). The signal
        // is expected once even though there is nothing to list.
        QSignalSpy changed(panel.get(), &RotationPanel::rotationChanged);
        panel->refresh();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(rotation->count(), 0);
        // The single arrows exist for singers and for songs. Index 0 is checked here and index 1
        // further down.
        for (const char *text : {"Edit...", "\u23EB", "\u25B2", "\u25BC", "\u23EC"})
            QVERIFY2(!button(QString::fromUtf8(text))->isEnabled(), text);
        QVERIFY(!removeSinger()->isEnabled());
        QCOMPARE(queueLabel->text(), QStringLiteral("Select a singer to see their queue."));
        QVERIFY(!button("Add Song")->isEnabled());
        QVERIFY(!removeSong()->isEnabled());
        QVERIFY(!button("\u25B2", 1)->isEnabled());
        QVERIFY(!button("\u25BC", 1)->isEnabled());
        QVERIFY(!playNext()->isEnabled());
        // -1 stands for no selected singer throughout these tests.
        QCOMPARE(panel->selectedSingerId(), -1);
    }

    void rowsAreLabelledInSingingOrder()
    {
        singers({"Ann"});
        panel->refresh();
        QCOMPARE(rowTexts(rotation), QStringList{"Up next: Ann"});
        QVERIFY(button("Edit...")->isEnabled());
        // One singer has nowhere to move, so the arrow is off. With three singers it is on
        // although nobody is selected: it depends on the number of rows, not on the selection.
        QVERIFY(!button("\u23EB")->isEnabled());
        singers({"Bob", "Cy"});
        panel->refresh();
        QCOMPARE(rowTexts(rotation), (QStringList{"Up next: Ann", "2. Bob", "3. Cy"}));
        QVERIFY(button("\u23EB")->isEnabled());
        QCOMPARE(panel->selectedSingerId(), -1);
    }

    void moveButtons_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("newRow");
        // The starting order is Ann, Bob, Cy. Row 2 is Cy, so sending it to the top gives Cy, Ann,
        // Bob with the selection on row 0.
        QTest::newRow("last to top") << 2 << "\u23EB" << QStringList{"Cy", "Ann", "Bob"} << 0;
        QTest::newRow("first to bottom") << 0 << "\u23EC" << QStringList{"Bob", "Cy", "Ann"} << 2;
        QTest::newRow("up one") << 1 << "\u25B2" << QStringList{"Bob", "Ann", "Cy"} << 0;
        QTest::newRow("down one") << 1 << "\u25BC" << QStringList{"Ann", "Cy", "Bob"} << 2;
        // Pressing up on row 0 must leave both the order and the selection as they were.
        QTest::newRow("first cannot go up") << 0 << "\u25B2" << QStringList{"Ann", "Bob", "Cy"} << 0;
    }

    void moveButtons()
    {
        QFETCH(int, row);
        QFETCH(QString, arrow);
        QFETCH(QStringList, order);
        QFETCH(int, newRow);
        singers({"Ann", "Bob", "Cy"});
        panel->refresh();
        pick(row);
        // Taken before the click, so the check below proves that the selection follows the singer
        // and does not stay on the old row.
        const int singer = panel->selectedSingerId();
        QTest::mouseClick(button(arrow), Qt::LeftButton);
        QCOMPARE(storedOrder(), order);
        QCOMPARE(rotation->currentRow(), newRow);
        QCOMPARE(panel->selectedSingerId(), singer);
        // The prefix belongs to the first place, not to a singer, so the rows have to be
        // relabelled after a move.
        QCOMPARE(rotation->item(0)->text(), QStringLiteral("Up next: ") + order.first());
    }

    void refreshKeepsTheCurrentSingerById()
    {
        const QList<int> ids = singers({"Ann", "Bob", "Cy"});
        panel->refresh();
        pick(2);
        const int cy = panel->selectedSingerId();
        // Removing Bob shifts Cy from row 2 to row 1. Restoring the selection by row number would
        // miss Cy, so it has to go by singer id.
        QVERIFY(lib->db.removeFromRotation(ids.at(1))); // e.g. from the KJ remote
        // Added behind the panel's back as well: refresh() must reload the selected singer's
        // songs, not just the rotation.
        lib->db.addToSingerQueue(cy, song("A"));
        panel->refresh();
        QCOMPARE(rowTexts(rotation), (QStringList{"Up next: Ann", "2. Cy"}));
        QCOMPARE(rotation->currentRow(), 1);
        QCOMPARE(panel->selectedSingerId(), cy);
        QCOMPARE(rowTexts(queue), QStringList{"Artist - A"});
        QVERIFY(playNext()->isEnabled());

        // Now the selected singer disappears. The selection must clear and the queue must empty,
        // rather than passing to Ann.
        QVERIFY(lib->db.removeFromRotation(ids.at(2)));
        panel->refresh();
        QCOMPARE(rowTexts(rotation), QStringList{"Up next: Ann"});
        QCOMPARE(panel->selectedSingerId(), -1);
        QCOMPARE(queueLabel->text(), QStringLiteral("Select a singer to see their queue."));
        QCOMPARE(queue->count(), 0);
        QVERIFY(!playNext()->isEnabled());
    }

    void draggingReordersTheRotation()
    {
        singers({"Ann", "Bob", "Cy"});
        panel->refresh();
        // Created after refresh(), whose own signal would otherwise be counted. The single signal
        // expected below comes from the drop.
        QSignalSpy changed(panel.get(), &RotationPanel::rotationChanged);
        // The list view's internal-move drop moves the dragged row through the model's moveRow.
        QVERIFY(rotation->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
        QCOMPARE(storedOrder(), (QStringList{"Ann", "Bob", "Cy"})); // stored after the drop returns
        // QTRY_COMPARE keeps the event loop running, which the postponed store needs. A plain
        // QCOMPARE would still see the old order.
        QTRY_COMPARE(storedOrder(), (QStringList{"Cy", "Ann", "Bob"}));
        QCOMPARE(rowTexts(rotation), (QStringList{"Up next: Cy", "2. Ann", "3. Bob"}));
        QCOMPARE(changed.count(), 1);
    }

    void queueAndHistory()
    {
        singers({"Ann"});
        const int ann = singerIdAt(0);
        const int a = song("A"), b = song("B"), c = song("C"), d = song("D");
        // The stored entries are C played, A, D played, C played, B. The queue therefore shows A
        // and B, and the history shows C once, at the place of its first entry, followed by D.
        const int firstC = queued(ann, c, true);
        queued(ann, a);
        queued(ann, d, true);
        queued(ann, c, true);
        queued(ann, b);
        panel->refresh();
        pick(0);
        QCOMPARE(queueLabel->text(), QStringLiteral("Queue for Ann:"));
        QCOMPARE(rowTexts(queue), (QStringList{"Artist - A", "Artist - B"}));
        QCOMPARE(rowTexts(history), (QStringList{"Artist - C", "Artist - D"}));
        QVERIFY(playNext()->isEnabled());
        QVERIFY(button("\u25B2", 1)->isEnabled());

        // Deleting the listed played entry of a song sung twice lists the other one.
        tabs->setCurrentWidget(history);
        history->setCurrentRow(0);
        QCOMPARE(history->currentItem()->data(Qt::UserRole).toInt(), firstC);
        removeSong()->click();
        QCOMPARE(rowTexts(history), (QStringList{"Artist - D", "Artist - C"}));
        // Five entries minus one: the other played entry of C is still stored. It was added after
        // D, which is why C now comes second in the history.
        QCOMPARE(lib->db.singerQueue(ann).size(), 4);

        // Double-clicking history queues the song again; the history stays.
        emit history->itemDoubleClicked(history->item(0));
        QCOMPARE(rowTexts(queue), (QStringList{"Artist - A", "Artist - B", "Artist - D"}));
        QCOMPARE(rowTexts(history), (QStringList{"Artist - D", "Artist - C"}));
        Q_UNUSED(a);
        Q_UNUSED(b);
        Q_UNUSED(d);
    }

    void songMoves()
    {
        singers({"Ann"});
        const int ann = singerIdAt(0);
        // The two kinds alternate in storage as A, H1, B, H2, C, so neighbours in one tab are not
        // neighbours in the database.
        queued(ann, song("A"));
        queued(ann, song("H1"), true);
        queued(ann, song("B"));
        queued(ann, song("H2"), true);
        queued(ann, song("C"));
        panel->refresh();
        pick(0);
        queue->setCurrentRow(2);
        // C has to pass B, the previous unplayed song. A step of one stored place would merely
        // pass H2 and leave the visible queue unchanged.
        button("\u25B2", 1)->click();
        QCOMPARE(rowTexts(queue), (QStringList{"Artist - A", "Artist - C", "Artist - B"}));
        QCOMPARE(queue->currentRow(), 1);
        tabs->setCurrentWidget(history);
        history->setCurrentRow(0);
        // The same in the other tab: H1 has to pass H2, and the queue order must not change with
        // it.
        button("\u25BC", 1)->click();
        QCOMPARE(rowTexts(history), (QStringList{"Artist - H2", "Artist - H1"}));
        QCOMPARE(history->currentRow(), 1);
        QCOMPARE(rowTexts(queue), (QStringList{"Artist - A", "Artist - C", "Artist - B"}));

        // A drag in the queue is stored after the drop.
        tabs->setCurrentWidget(queue);
        // The destination is counted before the row is taken out, so 3 means behind the last of
        // three rows, and A, C, B becomes C, B, A.
        QVERIFY(queue->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
        // Reads unplayed titles straight from the database, so it shows when the drop is stored,
        // not when the list changes.
        auto stored = [&] {
            QStringList titles;
            for (const QueueEntry &e : lib->db.singerQueue(ann)) {
                if (!e.played)
                    titles.append(e.title);
            }
            return titles;
        };
        QCOMPARE(stored(), (QStringList{"A", "C", "B"}));
        QTRY_COMPARE(stored(), (QStringList{"C", "B", "A"}));
        QCOMPARE(rowTexts(queue), (QStringList{"Artist - C", "Artist - B", "Artist - A"}));
        QCOMPARE(rowTexts(history), (QStringList{"Artist - H2", "Artist - H1"}));
    }

    // Tabbing into the queue or the history makes its first song current without selecting it:
    // Remove and the arrows leave it alone until the host selects a song.
    void songButtonsActOnlyOnTheSelectedSong_data()
    {
        QTest::addColumn<bool>("historyTab");
        QTest::newRow("queue") << false;
        QTest::newRow("history") << true;
    }

    void songButtonsActOnlyOnTheSelectedSong()
    {
        QFETCH(bool, historyTab);
        singers({"Ann"});
        const int ann = singerIdAt(0);
        // The flag doubles as the played mark, so both songs land in the tab under test.
        for (const char *title : {"A", "B"})
            queued(ann, song(title), historyTab);
        panel->refresh();
        // Keyboard focus can't be moved reliably in a window that is not on screen yet.
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        pick(0);
        QListWidget *list = historyTab ? history : queue;
        tabs->setCurrentWidget(list);
        QVERIFY(TestSupport::tabInto(list));
        // Neither click may change anything: both entries stay stored, in the order A, B.
        button("\u25BC", 1)->click();
        removeSong()->click();
        QCOMPARE(lib->db.singerQueue(ann).size(), 2);
        QCOMPARE(rowTexts(list), (QStringList{"Artist - A", "Artist - B"}));

        // A real selection makes the same button work: A goes and B stays.
        TestSupport::clickRow(list, 0);
        removeSong()->click();
        QCOMPARE(rowTexts(list), QStringList{"Artist - B"});
    }

    void historyTabButtonsFollowItsRows()
    {
        singers({"Ann"});
        const int ann = singerIdAt(0);
        queued(ann, song("A"));
        queued(ann, song("B"));
        queued(ann, song("H"), true);
        panel->refresh();
        pick(0);
        QVERIFY(button("\u25B2", 1)->isEnabled());
        // Switching tabs must re-evaluate the song buttons. The history has one row, which can be
        // removed but not moved, whereas the queue has two.
        tabs->setCurrentWidget(history);
        QVERIFY(removeSong()->isEnabled());
        QVERIFY(!button("\u25B2", 1)->isEnabled());
        QVERIFY(!button("\u25BC", 1)->isEnabled());
    }

    void playSignals()
    {
        const QList<int> rotationIds = singers({"Ann", "Bob"});
        const int ann = singerIdAt(0), bob = singerIdAt(1);
        const int entry = queued(ann, song("A"));
        // Bob's one song is already played, so there is nothing to play next for him. Add Song
        // needs just a selected singer and stays on.
        queued(bob, song("B"), true);
        panel->refresh();
        QSignalSpy next(panel.get(), &RotationPanel::playNextRequested);
        QSignalSpy entryPlay(panel.get(), &RotationPanel::playQueueEntryRequested);
        QSignalSpy addSong(panel.get(), &RotationPanel::addSongToSelectedSingerRequested);
        pick(1);
        QVERIFY(!playNext()->isEnabled());
        QVERIFY(button("Add Song")->isEnabled());
        pick(0);
        QVERIFY(playNext()->isEnabled());
        playNext()->click();
        QCOMPARE(next.count(), 1);
        // Carries the singer id first and the rotation id second. Playing a single entry adds the
        // queue entry id as a third argument.
        QCOMPARE(next.first(), (QVariantList{ann, rotationIds.at(0)}));
        const QRect rect = queue->visualItemRect(queue->item(0));
        // The plain click comes first, as with a real mouse. One request is expected for the whole
        // sequence, so selecting a song must not play it.
        QTest::mouseClick(queue->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(queue->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(entryPlay.count(), 1);
        QCOMPARE(entryPlay.first(), (QVariantList{ann, rotationIds.at(0), entry}));
        button("Add Song")->click();
        QCOMPARE(addSong.count(), 1);
    }

    void deselecting()
    {
        singers({"Ann", "Bob"});
        panel->refresh();

        pick(1);
        button("Deselect")->click();
        QCOMPARE(panel->selectedSingerId(), -1);
        QCOMPARE(queueLabel->text(), QStringLiteral("Select a singer to see their queue."));

        pick(1);
        // Five pixels above the bottom edge lies below both rows, so the click hits empty space.
        QTest::mouseClick(rotation->viewport(), Qt::LeftButton, {}, QPoint(10, rotation->viewport()->height() - 5));
        QCOMPARE(panel->selectedSingerId(), -1);

        pick(0);
        // Without an active window, setFocus would not give the queue keyboard focus.
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel.get()));
        // The key is sent to the queue, not the rotation, so Escape has to clear the singer from
        // there too.
        queue->setFocus();
        QTest::keyClick(queue, Qt::Key_Escape);
        QCOMPARE(panel->selectedSingerId(), -1);
        QVERIFY(rotation->selectedItems().isEmpty());
    }

    // Coming back to the window (or tabbing into the list) must not pick the first singer behind
    // the host's back: a library double-click would then queue instead of play.
    void focusReturningPicksNobody()
    {
        singers({"Ann", "Bob"});
        // A child of the panel that lives on the stack. It is destroyed at the end of the test and
        // leaves its parent then, so the panel does not delete it again.
        QLineEdit elsewhere(panel.get());
        panel->refresh();
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel.get()));
        // A Qt item view can make its first item current when focus arrives and none is current. A
        // current row alone therefore can't count as a chosen singer.
        rotation->setFocus(Qt::TabFocusReason);
        QCOMPARE(panel->selectedSingerId(), -1);

        pick(1);
        button("Deselect")->click();
        elsewhere.setFocus(Qt::TabFocusReason);
        rotation->setFocus(Qt::ActiveWindowFocusReason);
        QCOMPARE(panel->selectedSingerId(), -1);

        pick(1);
        QTest::keyClick(rotation, Qt::Key_Escape);
        elsewhere.setFocus(Qt::TabFocusReason);
        rotation->setFocus(Qt::TabFocusReason);
        QCOMPARE(panel->selectedSingerId(), -1);
        QCOMPARE(queueLabel->text(), QStringLiteral("Select a singer to see their queue."));
    }

    void addSinger()
    {
        singers({"Ann"});
        panel->refresh();
        ModalScript script;
        // The spaces around the name must be trimmed before it is stored. The new singer goes
        // last, is not selected and is not a regular.
        script.then(enterText("  Bob  "));
        QTest::mouseClick(button("Add Singer..."), Qt::LeftButton);
        QCOMPARE(script.titles, QStringList{"Add Singer"});
        QCOMPARE(script.seen, QStringList{"Singer's name:"});
        QCOMPARE(storedOrder(), (QStringList{"Ann", "Bob"}));
        QCOMPARE(rowTexts(rotation), (QStringList{"Up next: Ann", "2. Bob"}));
        QCOMPARE(panel->selectedSingerId(), -1);
        QVERIFY(!lib->db.findSingerById(singerIdAt(1))->isRegular);

        // A name of spaces and a cancelled dialog both count as no name, so the rotation stays at
        // two.
        ModalScript blank;
        blank.then(enterText("   "));
        button("Add Singer...")->click();
        ModalScript cancel;
        cancel.then(rejectDialog());
        button("Add Singer...")->click();
        QCOMPARE(storedOrder().size(), 2);

        // The trigger aborts each insert into the rotation table, which makes the database call
        // fail as a real error would.
        QVERIFY(lib->sql->exec(
            "CREATE TRIGGER f BEFORE INSERT ON rotation BEGIN SELECT RAISE(ABORT,'injected'); END;"));
        ModalScript refused;
        // Two steps because two dialogs open in turn: the name prompt and then the failure
        // message.
        refused.then(enterText("Cy")).then(acceptDialog());
        button("Add Singer...")->click();
        QCOMPARE(refused.titles.last(), QStringLiteral("Couldn't Add Singer"));
        QCOMPARE(refused.seen.last(), QStringLiteral("Something went wrong - check the log for details."));
        QCOMPARE(rotation->count(), 2);
    }

    void editSinger()
    {
        singers({"Ann", "Bob"});
        panel->refresh();
        pick(1);
        const int bob = panel->selectedSingerId();
        ModalScript blank;
        // Accepting with a blank name leads to a second dialog, which the next step closes. The
        // stored name must stay Bob.
        blank.then([](QWidget *w) {
            w->findChild<QLineEdit *>()->setText("   ");
            static_cast<QDialog *>(w)->accept();
        });
        blank.then(acceptDialog());
        button("Edit...")->click();
        QCOMPARE(blank.titles, (QStringList{"Edit Singer", "Name Required"}));
        QCOMPARE(blank.seen.last(), QStringLiteral("A singer needs a name."));
        QCOMPARE(lib->db.findSingerById(bob)->name, QStringLiteral("Bob"));

        ModalScript rename;
        // A rename keeps the singer id, so the selection survives while the row and the queue
        // heading both take the new name.
        rename.then([](QWidget *w) {
            w->findChild<QLineEdit *>()->setText(" Bobby ");
            static_cast<QDialog *>(w)->accept();
        });
        button("Edit...")->click();
        QCOMPARE(lib->db.findSingerById(bob)->name, QStringLiteral("Bobby"));
        QCOMPARE(rowTexts(rotation), (QStringList{"Up next: Ann", "2. Bobby"}));
        QCOMPARE(panel->selectedSingerId(), bob);
        QCOMPARE(queueLabel->text(), QStringLiteral("Queue for Bobby:"));
    }

    void removedRegularIsStillOfferedInRegulars()
    {
        const int cy = lib->db.addRegular(QStringLiteral("Cy"), QString()).value();
        lib->db.addExistingSingerToRotation(cy);
        singers({"Ann"});
        queued(cy, song("A"));
        panel->refresh();
        pick(0);
        // Removal takes Cy out of the rotation but keeps the singer and the queued song. The
        // selection clears and does not move on to Ann.
        removeSinger()->click();
        QCOMPARE(storedOrder(), QStringList{"Ann"});
        QCOMPARE(lib->db.singerQueue(cy).size(), 1);
        QCOMPARE(panel->selectedSingerId(), -1);

        // The regulars dialog offers Cy again; adding puts Cy at the end of the panel's rotation.
        QStringList offered;
        ModalScript script;
        // Runs while the dialog is open, inside the click below, so the locals it captures by
        // reference are still alive.
        script.then([&](QWidget *w) {
            auto *list = w->findChild<QListWidget *>();
            offered = rowTexts(list);
            list->setCurrentRow(0);
            for (QPushButton *b : w->findChildren<QPushButton *>()) {
                if (b->text() == QStringLiteral("Add to Tonight's Rotation"))
                    b->click();
            }
            // Read a second time in the same dialog: the row must gain its mark as soon as Cy is
            // added, without reopening.
            offered += rowTexts(list);
            // Closing by reject does not undo the addition; Cy is still in the rotation
            // afterwards.
            static_cast<QDialog *>(w)->reject();
        });
        button("Regulars...")->click();
        QCOMPARE(script.titles, QStringList{"Add From Regulars"});
        QCOMPARE(offered, (QStringList{"Cy", "Cy (already in tonight's rotation)"}));
        QCOMPARE(rowTexts(rotation), (QStringList{"Up next: Ann", "2. Cy"}));
    }

    void regularsAlreadyInTheRotationAreMarked()
    {
        const int cy = lib->db.addRegular(QStringLiteral("Cy"), QString()).value();
        // Cy stays in the rotation here, so the mark has to be there when the dialog opens.
        lib->db.addExistingSingerToRotation(cy);
        panel->refresh();
        QStringList offered;
        ModalScript script;
        script.then([&](QWidget *w) {
            offered = rowTexts(w->findChild<QListWidget *>());
            static_cast<QDialog *>(w)->reject();
        });
        button("Regulars...")->click();
        QCOMPARE(offered, QStringList{"Cy (already in tonight's rotation)"});
    }

    void accountsButtonOpensTheAccounts()
    {
        ModalScript script;
        script.then(rejectDialog());
        button("Accounts...")->click();
        QCOMPARE(script.titles, QStringList{"Accounts"});
    }

    void contextMenus()
    {
        singers({"Ann", "Bob"});
        const int ann = singerIdAt(0);
        queued(ann, song("A"));
        queued(ann, song("B"));
        panel->refresh();

        ModalScript rotationMenu;
        rotationMenu.then(chooseMenuAction("Delete"));
        // The menu signal takes viewport coordinates, which is what visualItemRect gives. Bob was
        // never selected, so Delete has to act on the row under the point.
        const QPoint bobRow = rotation->visualItemRect(rotation->item(1)).center();
        emit rotation->customContextMenuRequested(bobRow);
        QCOMPARE(rotationMenu.seen, QStringList{"Edit...|Delete"});
        QCOMPARE(storedOrder(), QStringList{"Ann"});

        pick(0);
        ModalScript queueMenu;
        queueMenu.then(chooseMenuAction("Delete"));
        emit queue->customContextMenuRequested(queue->visualItemRect(queue->item(1)).center());
        QCOMPARE(queueMenu.seen, QStringList{"Delete"});
        QCOMPARE(rowTexts(queue), QStringList{"Artist - A"});

        ModalScript none;
        none.then(rejectDialog());
        // This point lies under the one remaining row, where no menu may open. The scripted step
        // is then never used, so one stays pending.
        emit queue->customContextMenuRequested(QPoint(5, queue->viewport()->height() - 3));
        QCOMPARE(none.pending(), 1);
    }

    void namesShowAsPlainText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("image") << "<img src=x onerror=alert(1)>";
        QTest::newRow("bold") << "<b>Bob</b>";
    }

    void namesShowAsPlainText()
    {
        QFETCH(QString, name);
        singers({"Ann", name});
        // The same markup serves as singer, artist and title, so one name covers the heading and
        // both lists.
        lib->db.addToSingerQueue(singerIdAt(1), lib->db.addSong(karaokeSong(name, name)).value());
        panel->refresh();
        QCOMPARE(rowTexts(rotation), (QStringList{"Up next: Ann", "2. " + name}));
        pick(1);
        QCOMPARE(queueLabel->text(), "Queue for " + name + ":");
        // text() returns the raw string even when a label renders it as rich text, so the format
        // needs its own check. A QLabel left on its default would detect the tags and interpret
        // them.
        QCOMPARE(queueLabel->textFormat(), Qt::PlainText);
        QCOMPARE(rowTexts(queue), QStringList{name + " - " + name});
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included below, after
// the class is complete.
TUNEMILL_TEST_MAIN(TestRotationPanel)
#include "tst_rotationpanel.moc"
