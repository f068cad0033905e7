/*
 * Drives the accounts dialog against a new library database for each test and checks both what the
 * dialog shows and what the database holds afterwards. A test creates its accounts first, then the
 * dialog, then a View that finds the widgets to operate. Where a click opens further dialogs, a
 * ModalScript is filled with the answers beforehand, because the click returns only after they are
 * closed; the titles and texts it recorded are checked after that. PIN changes are proved by
 * logging in with the old and new PIN.
 */
#include <QtTest>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "db/LibraryFixture.h"
#include "requests/AccountsDialog.h"
#include "support/ListClicks.h"
#include "support/ListTexts.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using namespace TestSupport;

namespace {

// The general text a user sees when a database write fails; the database's own message must not
// appear in the warning.
const QString wentWrong = QStringLiteral("Something went wrong - check the log for details.");

} // namespace

class TestAccountsDialog : public QObject {
    Q_OBJECT

private:
    // Every dialog holds a pointer to this fixture's database, so the fixture must outlive the
    // dialogs. They are locals of the test methods and are gone before cleanup() runs.
    std::unique_ptr<LibraryFixture> lib;

    // Borrowed pointers to the dialog's widgets, found by type and, for the buttons, by caption.
    // Build it while the mute button reads "Mute Chat": under the caption "Unmute Chat" it would
    // not be found and `mute` would stay null. Later caption changes do no harm, since the pointer
    // is kept.
    struct View {
        QLineEdit *search = nullptr;
        QListWidget *list = nullptr;
        QPushButton *reset = nullptr;
        QPushButton *mute = nullptr;
        QPushButton *remove = nullptr;
        explicit View(AccountsDialog &d)
        {
            search = d.findChild<QLineEdit *>();
            list = d.findChild<QListWidget *>();
            const QList<QPushButton *> buttons = d.findChildren<QPushButton *>();
            for (QPushButton *b : buttons) {
                if (b->text() == QStringLiteral("Reset Password..."))
                    reset = b;
                else if (b->text() == QStringLiteral("Mute Chat"))
                    mute = b;
                else if (b->text() == QStringLiteral("Delete Account"))
                    remove = b;
            }
        }
        // Setting the row from code also selects it, unlike moving into the list with the Tab key,
        // which buttonsWaitForASelectedAccount() covers.
        void select(int row) { list->setCurrentRow(row); }
    };

    // Gives the new account's id, or -1 when the database creates none. Tests that don't pass a
    // PIN rely on "111111" being the old one.
    int account(const QString &email, const QString &name, const QString &pin = QStringLiteral("111111"))
    {
        return lib->db.createAccount(email, name, pin).value_or(-1);
    }

private slots:
    void init()
    {
        lib = std::make_unique<LibraryFixture>();
        QVERIFY(lib->open());
    }
    void cleanup() { lib.reset(); }

    void noAccountsShowsTheNotice()
    {
        AccountsDialog dialog(&lib->db);
        View v(dialog);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Accounts"));
        QCOMPARE(rowTexts(v.list),
                 QStringList{"No accounts yet - singers create these themselves from the request page."});
        // The notice is a list row too, so it must not be selectable; making it current below must
        // leave the buttons disabled.
        QVERIFY(!(v.list->item(0)->flags() & Qt::ItemIsSelectable));
        v.list->setCurrentRow(0);
        QVERIFY(!v.reset->isEnabled());
        QVERIFY(!v.mute->isEnabled());
        QVERIFY(!v.remove->isEnabled());
        QCOMPARE(v.mute->text(), QStringLiteral("Mute Chat"));
    }

    void searchFilters_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("capitals find lower case") << "ANN" << QStringList{"annie (a@x.org)"};
        QTest::newRow("part of an e-mail") << "bob.b@" << QStringList{"Bob (bob.b@pub.net)"};
        // A search of blanks only counts as no search, so both accounts stay listed.
        QTest::newRow("blanks show all") << "  " << QStringList{"annie (a@x.org)", "Bob (bob.b@pub.net)"};
        QTest::newRow("nothing matches") << "zzz" << QStringList{};
    }

    void searchFilters()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, rows);
        // Bob is created before annie but expected after her, so the rows can't simply follow the
        // order of creation.
        account("bob.b@pub.net", "Bob");
        account("a@x.org", "annie");
        AccountsDialog dialog(&lib->db);
        View v(dialog);
        // The text is typed key by key with no Enter, so the list has to follow the field as it
        // changes.
        QTest::keyClicks(v.search, search);
        QCOMPARE(rowTexts(v.list), rows);
        if (rows.isEmpty()) {
            QVERIFY(!v.reset->isEnabled());
            QVERIFY(!v.remove->isEnabled());
        }
    }

    void refusedPins_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("title");
        QTest::newRow("five digits") << QStringList{"12345"} << "Invalid Password";
        QTest::newRow("a letter") << QStringList{"12a456"} << "Invalid Password";
        // Six valid digits follow the blank, so this entry would pass if the dialog trimmed it
        // first.
        QTest::newRow("leading blank") << QStringList{" 123456"} << "Invalid Password";
        // Both entries are well-formed PINs, so the first is accepted and the confirmation prompt
        // is reached.
        QTest::newRow("mismatch") << QStringList{"123456", "123465"} << "Passwords Don't Match";
    }

    void refusedPins()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, title);
        const int id = account("a@x.org", "Ann");
        AccountsDialog dialog(&lib->db);
        View v(dialog);
        v.select(0);
        ModalScript script;
        for (const QString &entry : entries)
            script.then(enterText(entry));
        // The last step closes the warning that follows the refused entry.
        script.then(acceptDialog());
        v.reset->click();
        QCOMPARE(script.pending(), 0);
        // One title for each prompt plus the warning: "12345" gives 1 + 1 = 2, the mismatch 2 + 1
        // = 3.
        QCOMPARE(script.titles.size(), entries.size() + 1);
        QCOMPARE(script.titles.last(), title);
        QVERIFY(lib->db.verifyAccountLogin("a@x.org", "111111").has_value());
        // In the mismatch case the first entry is a valid PIN, so this shows that it was not
        // stored before the confirmation.
        QVERIFY(!lib->db.verifyAccountLogin("a@x.org", entries.first()).has_value());
        QCOMPARE(lib->db.findAccountById(id)->id, id);
    }

    void resetStoresTheNewPin()
    {
        // The markup in the name shows whether the dialogs print it literally or render it.
        account("a@x.org", "<b>Ann</b>");
        AccountsDialog dialog(&lib->db);
        View v(dialog);
        v.select(0);
        bool plainLabel = false;
        bool passwordEcho = false;
        ModalScript script;
        // The prompt exists only while the click is running, so its properties are noted in flags
        // here and checked afterwards. A QVERIFY inside the lambda would leave only the lambda,
        // not the test.
        script.then([&](QWidget *w) {
            plainLabel = labelsArePlain(w);
            passwordEcho = static_cast<QInputDialog *>(w)->textEchoMode() == QLineEdit::Password;
            // enterText() returns a step; calling it on the widget at once lets one step both
            // inspect and answer the prompt.
            enterText("654321")(w);
        });
        script.then(enterText("654321"));
        script.then(acceptDialog());
        v.reset->click();
        QVERIFY(plainLabel);
        QVERIFY(passwordEcho);
        QCOMPARE(script.titles, (QStringList{"Reset Password", "Reset Password", "Password Reset"}));
        QCOMPARE(script.seen.at(0),
                 QStringLiteral("New password for <b>Ann</b> (a@x.org):\n\nA 6-digit PIN, numbers only. Tell them the "
                                "new PIN directly - there's no way to look it up again once this closes."));
        QCOMPARE(script.seen.at(1), QStringLiteral("Confirm the new password:"));
        QCOMPARE(script.seen.at(2),
                 QStringLiteral("<b>Ann</b>'s password has been reset. Let them know their new password."));
        QVERIFY(lib->db.verifyAccountLogin("a@x.org", "654321").has_value());
        QVERIFY(!lib->db.verifyAccountLogin("a@x.org", "111111").has_value());
    }

    void cancelEndsTheReset()
    {
        account("a@x.org", "Ann");
        AccountsDialog dialog(&lib->db);
        View v(dialog);
        v.select(0);
        ModalScript script;
        // The first prompt gets a valid PIN and the confirmation is cancelled, so two titles are
        // seen and the old PIN must still log in.
        script.then(enterText("654321")).then(rejectDialog());
        v.reset->click();
        QCOMPARE(script.titles.size(), 2);
        QVERIFY(lib->db.verifyAccountLogin("a@x.org", "111111").has_value());
    }

    void muteAndUnmute()
    {
        const int id = account("a@x.org", "Ann");
        account("b@x.org", "Bea");
        AccountsDialog dialog(&lib->db);
        View v(dialog);
        v.select(0);
        v.mute->click();
        QVERIFY(lib->db.findAccountById(id)->muted);
        QCOMPARE(rowTexts(v.list), (QStringList{"Ann (a@x.org) - muted", "Bea (b@x.org)"}));
        // The row must stay current after the list text changes, or the button would lose the
        // account it acts on.
        QCOMPARE(v.list->currentRow(), 0);
        QCOMPARE(v.mute->text(), QStringLiteral("Unmute Chat"));
        // The caption follows the selected account: Ann is muted and offers "Unmute Chat", Bea is
        // not and offers "Mute Chat".
        v.select(1);
        QCOMPARE(v.mute->text(), QStringLiteral("Mute Chat"));
        v.select(0);
        v.mute->click();
        QVERIFY(!lib->db.findAccountById(id)->muted);
        QCOMPARE(v.list->item(0)->text(), QStringLiteral("Ann (a@x.org)"));
    }

    // Tabbing into the list makes its first account current without selecting it: no button
    // acts on an account the host never picked. A click picks it.
    void buttonsWaitForASelectedAccount()
    {
        const int id = account("a@x.org", "Ann");
        account("b@x.org", "Bea");
        AccountsDialog dialog(&lib->db);
        View v(dialog);
        dialog.show();
        // Moving the focus by keyboard needs a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(TestSupport::tabInto(v.list));
        for (QPushButton *b : {v.reset, v.mute, v.remove})
            QVERIFY(!b->isEnabled());
        // A disabled button ignores the click, so the account must remain unmuted.
        v.mute->click();
        QVERIFY(!lib->db.findAccountById(id)->muted);

        TestSupport::clickRow(v.list, 0);
        for (QPushButton *b : {v.reset, v.mute, v.remove})
            QVERIFY(b->isEnabled());
        v.mute->click();
        QVERIFY(lib->db.findAccountById(id)->muted);
        QCOMPARE(v.list->selectedItems().value(0), v.list->item(0));
    }

    void failedMuteWarns()
    {
        const int id = account("a@x.org", "Ann");
        // The trigger aborts every update of the accounts table while reads still work, so the
        // test can force a failed write and then look up the unchanged account.
        QVERIFY(lib->sql->exec(
            "CREATE TRIGGER f BEFORE UPDATE ON singer_accounts BEGIN SELECT RAISE(ABORT,'injected'); END;"));
        AccountsDialog dialog(&lib->db);
        View v(dialog);
        v.select(0);
        ModalScript script;
        script.then(acceptDialog());
        v.mute->click();
        QCOMPARE(script.titles, QStringList{"Couldn't Update Mute Status"});
        QCOMPARE(script.seen, QStringList{wentWrong});
        QVERIFY(!lib->db.findAccountById(id)->muted);
        // The row must show the stored state, not the one that was asked for.
        QCOMPARE(v.list->item(0)->text(), QStringLiteral("Ann (a@x.org)"));
    }

    void deleteAsksFirst()
    {
        // A name full of markup must appear literally in the list and in the question.
        const QString name = QStringLiteral("<img src=x onerror=alert(1)>");
        const int id = account("a@x.org", name);
        AccountsDialog dialog(&lib->db);
        View v(dialog);
        QCOMPARE(v.list->item(0)->text(), name + QStringLiteral(" (a@x.org)"));
        v.select(0);
        bool plain = false;
        bool defaultNo = false;
        ModalScript no;
        no.then([&](QWidget *w) {
            auto *box = static_cast<QMessageBox *>(w);
            plain = box->textFormat() == Qt::PlainText;
            // With No as the default button, pressing Enter by habit does not delete the account.
            defaultNo = box->defaultButton() == box->button(QMessageBox::No);
            pressButton(QMessageBox::No)(w);
        });
        v.remove->click();
        QVERIFY(plain);
        QVERIFY(defaultNo);
        QCOMPARE(no.seen.first(), QStringLiteral("Delete the account for %1 (a@x.org)?\n\nThey'll need to sign up again "
                                                 "from the request page if they want to log in in the future.")
                                      .arg(name));
        QVERIFY(lib->db.findAccountById(id).has_value());

        // The same button is clicked again with the other answer; the account is still selected
        // because No changed nothing.
        ModalScript yes;
        yes.then(pressButton(QMessageBox::Yes));
        v.remove->click();
        QVERIFY(!lib->db.findAccountById(id).has_value());
        QCOMPARE(v.list->count(), 1); // the notice
        // The only row left is the notice, which can't be selected, so there is no account to
        // delete.
        QVERIFY(!v.remove->isEnabled());
    }
};

// The test class is declared in a source file, so its generated moc code is included below, after
// the full class definition.
TUNEMILL_TEST_MAIN(TestAccountsDialog)
#include "tst_accountsdialog.moc"
