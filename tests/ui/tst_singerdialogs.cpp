/*
 * Drives the singer edit dialog and the regulars dialog through their child widgets and checks the
 * result in the list rows, the emitted signal and the library behind them. Each test run gets a
 * library of its own, so ids and rows don't carry over. A click that opens a modal dialog returns
 * only once that dialog is closed, so a test queues its answers in a ModalScript first, then
 * clicks, then reads the titles and texts the script has noted.
 */
#include <QtTest>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "db/LibraryFixture.h"
#include "support/ListClicks.h"
#include "support/ListTexts.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"
#include "ui/RegularsDialog.h"
#include "ui/SingerEditDialog.h"

using namespace TestSupport;

namespace {

// Matches the whole caption, dots included, and takes the first hit. On a miss the log names the
// caption, which tells a renamed button from other failures.
QPushButton *button(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    qWarning() << "no button" << text;
    return nullptr;
}

// Makes the row current and thereby selected, which is what enables the dialog's buttons. The text
// must be the full row text, including any suffix about the rotation. A failed check here returns
// from this helper only and marks the running test as failed.
void selectRow(QListWidget *list, const QString &text)
{
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(text));
    list->setCurrentItem(found.first());
}

// Fills the edit dialog's fields and accepts it.
ModalScript::Step editSinger(const QString &name, bool regular, const QString &notes)
{
    // Captures by value, because the step runs later, when the arguments of editSinger are gone.
    return [=](QWidget *w) {
        w->findChild<QLineEdit *>()->setText(name);
        w->findChild<QCheckBox *>()->setChecked(regular);
        w->findChild<QPlainTextEdit *>()->setPlainText(notes);
        static_cast<QDialog *>(w)->accept();
    };
}

} // namespace

// QtTest runs the private slots: init and cleanup wrap each test and each of its data rows, and a
// slot ending in _data supplies the rows for its namesake. The helpers above the slots are plain
// methods, so they aren't taken for tests.
class TestSingerDialogs : public QObject {
    Q_OBJECT

private:
    // The dialogs hold a pointer to the database in here. They are locals of the tests and so are
    // gone before cleanup drops it.
    std::unique_ptr<LibraryFixture> lib;

    // Gives the id of the new regular, or -1 if the library returns none.
    int regular(const QString &name)
    {
        return lib->db.addRegular(name, QString()).value_or(-1);
    }

    // Pointers into one dialog, which owns the widgets; they are valid only as long as that dialog
    // lives.
    struct View {
        QLineEdit *search;
        QListWidget *list;
        QPushButton *add;
        QPushButton *edit;
        QPushButton *remove;
    };

    View view(RegularsDialog &d)
    {
        return {d.findChild<QLineEdit *>(), d.findChild<QListWidget *>(), button(&d, "Add to Tonight's Rotation"),
                button(&d, "Edit..."), button(&d, "Remove from Regulars")};
    }

private slots:
    // If this check fails, QtTest skips the test function, so no test runs on a library that
    // didn't open.
    void init()
    {
        lib = std::make_unique<LibraryFixture>();
        QVERIFY(lib->open());
    }
    void cleanup() { lib.reset(); }

    // The id has no field in the dialog, so 7 has to come through from the Singer passed in.
    // Blanks and line breaks are cut at the ends only: "  Annie B  " becomes "Annie B" with its
    // inner blank kept.
    void editDialogTrimsAndKeepsTheId()
    {
        Singer s{7, QStringLiteral("Ann"), true, QStringLiteral("likes ballads")};
        SingerEditDialog dialog(s);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Singer"));
        auto *name = dialog.findChild<QLineEdit *>();
        auto *check = dialog.findChild<QCheckBox *>();
        auto *notes = dialog.findChild<QPlainTextEdit *>();
        QCOMPARE(name->text(), QStringLiteral("Ann"));
        QVERIFY(check->isChecked());
        QCOMPARE(notes->toPlainText(), QStringLiteral("likes ballads"));
        name->setText(QStringLiteral("  Annie B  "));
        check->setChecked(false);
        notes->setPlainText(QStringLiteral("\n  sings low \n"));
        // Reads the fields as they are now; the dialog is neither shown nor accepted.
        const Singer edited = dialog.singer();
        QCOMPARE(edited.id, 7);
        QCOMPARE(edited.name, QStringLiteral("Annie B"));
        QVERIFY(!edited.isRegular);
        QCOMPARE(edited.notes, QStringLiteral("sings low"));
    }

    // The notice is a real list item, so the count is 1 and not 0. What sets it apart from a
    // singer is the missing selectable flag and the id -1 in its user data.
    void noRegularsShowsOnlyTheNotice()
    {
        RegularsDialog dialog(&lib->db, {});
        View v = view(dialog);
        QCOMPARE(v.list->count(), 1);
        QListWidgetItem *notice = v.list->item(0);
        QCOMPARE(notice->text(),
                 QStringLiteral("No regulars yet - mark a singer \"Regular\" via Edit... to add them here."));
        QVERIFY(!(notice->flags() & Qt::ItemIsSelectable));
        QCOMPARE(notice->data(Qt::UserRole).toInt(), -1);
        // Even as the current item the notice must not enable a button, since there is no singer
        // behind it.
        v.list->setCurrentItem(notice);
        QVERIFY(!v.add->isEnabled());
        QVERIFY(!v.edit->isEnabled());
        QVERIFY(!v.remove->isEnabled());
    }

    // "ann" finds Anna at the start and JOANNE in the middle, whatever the case. Three blanks
    // count as no search. "zzz" leaves no row at all, so an empty result differs from a library
    // without regulars, which shows the notice.
    void searchFilters_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("lower case anywhere") << "ann" << QStringList{"Anna", "JOANNE"};
        QTest::newRow("blanks list everybody") << "   " << QStringList{"Anna", "Bob", "JOANNE"};
        QTest::newRow("nobody, no notice") << "zzz" << QStringList{};
    }

    void searchFilters()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, rows);
        // Added out of order, so the first check also proves that the list sorts by name.
        regular("JOANNE");
        regular("Bob");
        regular("Anna");
        RegularsDialog dialog(&lib->db, {});
        View v = view(dialog);
        // The parentheses keep the commas of the braced list from splitting the macro's arguments.
        QCOMPARE(rowTexts(v.list), (QStringList{"Anna", "Bob", "JOANNE"}));
        // Sends real key presses, so the list has to follow the typing without a further click.
        QTest::keyClicks(v.search, search);
        QCOMPARE(rowTexts(v.list), rows);
    }

    void regularInTheRotationCannotBeAddedAgain()
    {
        const int bob = regular("Bob");
        regular("Cy");
        // The rotation is given twice: as a row in the library and as the id list handed to the
        // dialog.
        QVERIFY(lib->db.addExistingSingerToRotation(bob));
        RegularsDialog dialog(&lib->db, {bob});
        View v = view(dialog);
        QCOMPARE(rowTexts(v.list), (QStringList{"Bob (already in tonight's rotation)", "Cy"}));
        selectRow(v.list, "Bob (already in tonight's rotation)");
        // Only adding is blocked; a regular who is already up tonight can still be edited or taken
        // off the list.
        QVERIFY(!v.add->isEnabled());
        QVERIFY(v.edit->isEnabled());
        QVERIFY(v.remove->isEnabled());
        QSignalSpy added(&dialog, &RegularsDialog::singerAddedToRotation);
        // A double-click doesn't pass through the disabled button, so that path has to refuse by
        // itself.
        emit v.list->itemDoubleClicked(v.list->currentItem());
        QCOMPARE(added.count(), 0);
        QCOMPARE(lib->db.activeRotation().size(), 1);
    }

    void addingPutsTheRegularAtTheEndAndStaysOpen()
    {
        // Somebody must already be in the rotation, or the first and the last place would be the
        // same.
        lib->db.addSingerToRotation(QStringLiteral("Walk-in"), false, QString());
        const int cy = regular("Cy");
        regular("Dee");
        RegularsDialog dialog(&lib->db, {});
        // Without this the later isVisible check would fail whatever the add did.
        dialog.show();
        View v = view(dialog);
        QSignalSpy added(&dialog, &RegularsDialog::singerAddedToRotation);
        selectRow(v.list, "Cy");
        QVERIFY(v.add->isEnabled());
        QTest::mouseClick(v.add, Qt::LeftButton);
        QCOMPARE(added.count(), 1);
        QVERIFY(dialog.isVisible());
        const QList<RotationEntry> rotation = lib->db.activeRotation();
        QCOMPARE(rotation.size(), 2);
        QCOMPARE(rotation.last().singerId, cy);
        // Walk-in, Cy and Dee make three. A fourth row would mean that adding had created a second
        // Cy.
        QCOMPARE(lib->sql->scalar("SELECT COUNT(*) FROM singers").toInt(), 3);
        // The row is relabelled in place of the old text and Cy stays current, so a second click
        // can't add the same singer again.
        QCOMPARE(v.list->currentItem()->text(), QStringLiteral("Cy (already in tonight's rotation)"));
        QVERIFY(!v.add->isEnabled());

        // A double-click adds too.
        QListWidgetItem *dee = v.list->findItems("Dee", Qt::MatchExactly).first();
        // Cy is still the current row here, so the add has to go by the item that the signal
        // carries.
        emit v.list->itemDoubleClicked(dee);
        QCOMPARE(added.count(), 2);
        QCOMPARE(lib->db.activeRotation().size(), 3);
    }

    // Tabbing into the list makes its first regular current without selecting it: nobody is
    // added, edited or removed until the host selects a row.
    void buttonsWaitForASelectedRegular()
    {
        const int cy = regular("Cy");
        regular("Dee");
        RegularsDialog dialog(&lib->db, {});
        dialog.show();
        // The list can take keyboard focus only once the window is up.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        View v = view(dialog);
        QVERIFY(TestSupport::tabInto(v.list));
        for (QPushButton *b : {v.add, v.edit, v.remove})
            QVERIFY(!b->isEnabled());
        // click() does nothing on a disabled button, so the rotation stays empty.
        v.add->click();
        QVERIFY(lib->db.activeRotation().isEmpty());

        // Row 0 is Cy, who sorts before Dee.
        TestSupport::clickRow(v.list, 0);
        for (QPushButton *b : {v.add, v.edit, v.remove})
            QVERIFY(b->isEnabled());
        v.add->click();
        QCOMPARE(lib->db.activeRotation().size(), 1);
        QCOMPARE(lib->db.activeRotation().first().singerId, cy);
    }

    void refusedAddShowsTheWarning()
    {
        regular("Cy");
        // The trigger aborts inserts into the rotation, so the add fails inside the database while
        // reading the regulars still works.
        QVERIFY(lib->sql->exec(
            "CREATE TRIGGER f BEFORE INSERT ON rotation BEGIN SELECT RAISE(ABORT,'injected'); END;"));
        RegularsDialog dialog(&lib->db, {});
        View v = view(dialog);
        selectRow(v.list, "Cy");
        QSignalSpy added(&dialog, &RegularsDialog::singerAddedToRotation);
        ModalScript script;
        script.then(acceptDialog());
        v.add->click();
        QCOMPARE(script.titles, QStringList{"Couldn't Add Singer"});
        QCOMPARE(script.seen, QStringList{"Something went wrong - check the log for details."});
        // After a failed add neither the signal nor the row text may claim that Cy is in the
        // rotation.
        QCOMPARE(added.count(), 0);
        QCOMPARE(rowTexts(v.list), QStringList{"Cy"});
    }

    void editing_data()
    {
        // Here rows is the list afterwards, stored is the name then found in the library, and
        // refused says whether a warning follows the edit.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("regularFlag");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("refused");
        QTest::newRow("blank name refused") << "   " << true << QStringList{"Amy", "Bob"} << "Bob" << true;
        QTest::newRow("renamed, trimmed, resorted") << "  Zoe  " << true << QStringList{"Amy", "Zoe"} << "Zoe" << false;
        // The singer leaves the list but not the library, so the stored name is still Bob.
        QTest::newRow("unticked regular drops out") << "Bob" << false << QStringList{"Amy"} << "Bob" << false;
    }

    void editing()
    {
        QFETCH(QString, name);
        QFETCH(bool, regularFlag);
        QFETCH(QStringList, rows);
        QFETCH(QString, stored);
        QFETCH(bool, refused);
        const int bob = regular("Bob");
        regular("Amy");
        RegularsDialog dialog(&lib->db, {});
        View v = view(dialog);
        selectRow(v.list, "Bob");
        ModalScript script;
        script.then(editSinger(name, regularFlag, "  note  "));
        // A refused edit opens a second modal, the warning, which needs a step of its own.
        if (refused)
            script.then(acceptDialog());
        v.edit->click();
        // No step left over means that each expected dialog really opened.
        QCOMPARE(script.pending(), 0);
        if (refused)
            QCOMPARE(script.seen.last(), QStringLiteral("A singer needs a name."));
        QCOMPARE(rowTexts(v.list), rows);
        // Looked up by id, because the name may just have changed.
        const Singer s = lib->db.findSingerById(bob).value();
        QCOMPARE(s.name, stored);
        // A refusal saves none of the fields: the singer stays a regular and the notes stay empty,
        // though the edit held "  note  ". An accepted edit stores the trimmed "note".
        QCOMPARE(s.isRegular, refused ? true : regularFlag);
        QCOMPARE(s.notes, refused ? QString() : QStringLiteral("note"));
    }

    // The name contains markup, which a message box left on automatic text format could render in
    // bold. The question must show the tags as typed.
    void removeFromRegularsAsksWithThePlainName()
    {
        const QString name = QStringLiteral("<b>Bob</b>");
        const int bob = regular(name);
        QVERIFY(lib->db.addExistingSingerToRotation(bob));
        RegularsDialog dialog(&lib->db, {bob});
        View v = view(dialog);
        selectRow(v.list, name + " (already in tonight's rotation)");

        bool plain = false;
        ModalScript no;
        // Captures by reference, which works because the step runs during the click below, while
        // the locals still exist.
        no.then([&](QWidget *w) {
            plain = static_cast<QMessageBox *>(w)->textFormat() == Qt::PlainText;
            QVERIFY(!static_cast<QMessageBox *>(w)->defaultButton());
            pressButton(QMessageBox::No)(w);
        });
        v.remove->click();
        // Also fails if the step never ran, since plain starts as false.
        QVERIFY(plain);
        QCOMPARE(no.titles, QStringList{"Remove From Regulars"});
        QCOMPARE(no.seen.first(),
                 QStringLiteral("Take \"<b>Bob</b>\" off the regulars list?\n\nThis doesn't delete them or their history "
                                "- it just stops them showing up here. They can be marked Regular again later via "
                                "Edit..."));
        QVERIFY(lib->db.findSingerById(bob)->isRegular);

        ModalScript yes;
        yes.then(pressButton(QMessageBox::Yes));
        v.remove->click();
        QVERIFY(!lib->db.findSingerById(bob)->isRegular);
        QCOMPARE(v.list->count(), 1); // the notice row
        // Leaving the regulars doesn't cost Bob his place in tonight's rotation.
        QCOMPARE(lib->db.activeRotation().size(), 1);
    }

    void addNewRegular()
    {
        regular("Amy");
        RegularsDialog dialog(&lib->db, {});
        View v = view(dialog);
        ModalScript script;
        // The step checks the labels while the input dialog is still open, then enters the name
        // and ends it.
        script.then([](QWidget *w) {
            QVERIFY(labelsArePlain(w));
            enterText("  Zed  ")(w);
        });
        button(&dialog, "Add New Regular...")->click();
        QCOMPARE(script.titles, QStringList{"Add New Regular"});
        QCOMPARE(script.seen, QStringList{"Singer's name:"});
        QCOMPARE(rowTexts(v.list), (QStringList{"Amy", "Zed"}));
        QCOMPARE(v.list->currentItem()->text(), QStringLiteral("Zed"));
        // A new regular is only listed, not put into the rotation.
        QVERIFY(lib->db.activeRotation().isEmpty());

        ModalScript blank;
        blank.then(enterText("   "));
        button(&dialog, "Add New Regular...")->click();
        // Still Amy and Zed: a name of blanks adds nobody.
        QCOMPARE(lib->db.allRegulars().size(), 2);
    }
};

TUNEMILL_TEST_MAIN(TestSingerDialogs)
#include "tst_singerdialogs.moc"
