#include <QtTest>

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QSslSocket>

#include "HttpClient.h"
#include "core/SettingsKeys.h"
#include "db/LibraryFixture.h"
#include "download/YtdlpPanel.h"
#include "requests/IncomingRequestsWindow.h"
#include "requests/RequestServer.h"
#include "support/ListClicks.h"
#include "support/ListTexts.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using namespace TestSupport;

namespace {

// Has to match the window's own wording letter for letter, since the tests compare it with the
// combo box text. The name goes in untouched: " zed " keeps its blanks between the quotes.
QString newSinger(const QString &name)
{
    return QStringLiteral("+ Add \"%1\" as a New Singer").arg(name);
}

} // namespace

class TestIncomingRequestsWindow : public QObject {
    Q_OBJECT

private:
    // The window holds a pointer to the database inside this fixture, so the fixture is declared
    // first and destroyed last.
    std::unique_ptr<LibraryFixture> lib;
    std::unique_ptr<IncomingRequestsWindow> window;

    // Borrowed pointers to widgets the window owns. They dangle once the window is reset, until
    // open() looks them up again.
    struct View {
        QListWidget *requests = nullptr;
        QLabel *hint = nullptr;
        QComboBox *singer = nullptr;
        QPushButton *add = nullptr;
        QPushButton *decline = nullptr;
        QListWidget *threads = nullptr;
        QLabel *conversation = nullptr;
        QListWidget *messages = nullptr;
        QLineEdit *reply = nullptr;
        QPushButton *send = nullptr;
        QPushButton *mute = nullptr;
    } v;

    void open()
    {
        // The constructor already loads requests and threads, so rows a test puts in the library
        // before this call are in the lists right away.
        window = std::make_unique<IncomingRequestsWindow>(&lib->db);
        v.requests = window->findChild<QListWidget *>("requestList");
        v.threads = window->findChild<QListWidget *>("threadList");
        v.messages = window->findChild<QListWidget *>("messageList");
        v.hint = window->findChild<QLabel *>("requestHint");
        v.conversation = window->findChild<QLabel *>("conversationLabel");
        v.singer = window->findChild<QComboBox *>("requestSingerCombo");
        v.reply = window->findChild<QLineEdit *>("replyEdit");
        v.mute = window->findChild<QPushButton *>("muteButton");
        // These three buttons are told apart by caption. If a caption changes in the window, its
        // pointer stays null and the check below reports it.
        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("Add to Queue"))
                v.add = b;
            else if (b->text() == QStringLiteral("Decline"))
                v.decline = b;
            else if (b->text() == QStringLiteral("Send"))
                v.send = b;
        }
        QVERIFY(v.requests && v.messages && v.threads && v.hint && v.conversation && v.singer && v.reply && v.add
                && v.decline && v.send && v.mute);
    }

    int song(const QString &title)
    {
        return lib->db.addSong(karaokeSong(QStringLiteral("Queen"), title)).value_or(-1);
    }

    // Ties the song title to the singer, so a test can predict the row: request("Bob") shows as
    // "Bob - Queen - Song Bob". A failed insert gives -1.
    int request(const QString &name, int keyChange = 0)
    {
        return lib->db.addRequest(name, song(QStringLiteral("Song ") + name), keyChange).value_or(-1);
    }

    // Singers join in list order, so the tests can find them by index: after {"Ann", "Bob"}, entry
    // 1 of the active rotation is Bob.
    void rotation(const QStringList &names)
    {
        for (const QString &name : names)
            lib->db.addSingerToRotation(name, false, QString());
    }

    int account(const QString &name)
    {
        return lib->db.createAccount(name.toLower().remove(' ') + QStringLiteral("@x.org"), name, "123456")
            .value_or(-1);
    }

    // One chat message at a given time (seconds), so the thread order does not hang on the clock.
    void message(int accountId, const QString &text, bool fromKj, qint64 at)
    {
        const std::optional<int> id = lib->db.sendChatMessage(accountId, text, fromKj);
        QVERIFY(id);
        // The message is stored the normal way first, then its time is overwritten by id. Small
        // numbers such as 100 and 300 put it far before anything stamped with the real clock.
        QVERIFY(lib->sql->exec(QStringLiteral("UPDATE chat_messages SET sent_at = %1 WHERE id = %2").arg(at).arg(*id)));
    }

    // A thread counts as highlighted only if it has both the colour and the tooltip, so losing
    // either one fails the test.
    bool highlighted(int row)
    {
        return v.threads->item(row)->background().color() == QColor(255, 232, 120)
               && v.threads->item(row)->toolTip() == QStringLiteral("Waiting on a reply from you");
    }

private slots:
    // Done once before any test opens a socket, because Qt does not let the backend change after
    // it has been used.
    void initTestCase() { QSslSocket::setActiveBackend(QStringLiteral("cert-only")); }

    void init()
    {
        // Window geometry is kept in the settings; without this, a size saved by one test would
        // shape the window of the next.
        QSettings().clear();
        lib = std::make_unique<LibraryFixture>();
        QVERIFY(lib->open());
        // Drops the pointers into the previous test's window, which cleanup() has destroyed.
        v = View();
    }

    void cleanup()
    {
        // The window goes first because it still points at the fixture's database.
        window.reset();
        lib.reset();
    }

    void requestsArriveThroughTheServer_data()
    {
        QTest::addColumn<int>("keyChange");
        QTest::addColumn<QString>("text");
        // A key change of 0 adds nothing to the row; other values are shown with their sign, so 2
        // must read "+2" and not "2".
        QTest::newRow("no key change") << 0 << "Bob - Queen - Bohemian Rhapsody";
        QTest::newRow("up") << 2 << "Bob - Queen - Bohemian Rhapsody (key +2)";
        QTest::newRow("down") << -2 << "Bob - Queen - Bohemian Rhapsody (key -2)";
    }

    void requestsArriveThroughTheServer()
    {
        QFETCH(int, keyChange);
        QFETCH(QString, text);
        const int songId = song("Bohemian Rhapsody");
        open();
        QCOMPARE(v.requests->count(), 0);
        QVERIFY(!v.add->isEnabled());
        QCOMPARE(v.hint->text(), QStringLiteral("Select a request to match it to a singer."));

        RequestServer server(&lib->db);
        QString error;
        QVERIFY2(server.start(0, &error), qPrintable(error));
        const quint16 port = server.port();
        server.setAcceptingRequests(true);
        connect(&server, &RequestServer::requestReceived, window.get(), &IncomingRequestsWindow::refreshRequests);
        QSignalSpy counted(window.get(), &IncomingRequestsWindow::pendingCountChanged);
        const QJsonObject body{{"singerName", "Bob"}, {"songId", songId}, {"keyChange", keyChange}};
        const HttpReply reply = httpRequest(port, "POST", "/api/requests",
                                            QJsonDocument(body).toJson(QJsonDocument::Compact),
                                            {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, 200);
        QTRY_COMPARE(rowTexts(v.requests), QStringList{text});
        QVERIFY(counted.count() >= 1);
    }

    void singerMatching_data()
    {
        QTest::addColumn<QStringList>("singers");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("picked");
        // The rows fix the matching rule. Case and outer blanks are ignored, and a longer name
        // matches when one contains the other, as "SAM" does with "samantha". Two-letter names
        // such as "Al" must match in full, or they would hit "Alice". The first fitting singer in
        // rotation order wins, so "Samantha" lands on "Sam" even though an exact match follows.
        QTest::newRow("blanks and case") << QStringList{"Ann", "Bob"} << "  bob " << "Bob";
        QTest::newRow("short names need an exact match") << QStringList{"Alice"} << "Al" << newSinger("Al");
        QTest::newRow("first match wins") << QStringList{"Sam", "Samantha"} << "Samantha" << "Sam";
        QTest::newRow("singer name longer") << QStringList{"Ann", "samantha"} << "SAM" << "samantha";
        QTest::newRow("two letters exact") << QStringList{"Bo"} << "bo" << "Bo";
        QTest::newRow("no match") << QStringList{"Ann"} << "Zed" << newSinger("Zed");
        QTest::newRow("empty rotation") << QStringList{} << "Zed" << newSinger("Zed");
        QTest::newRow("name kept as typed") << QStringList{} << " zed " << newSinger(" zed ");
    }

    void singerMatching()
    {
        QFETCH(QStringList, singers);
        QFETCH(QString, requested);
        QFETCH(QString, picked);
        rotation(singers);
        request(requested);
        open();
        // Selecting the row is what fills the combo box and makes the window's own pick.
        v.requests->setCurrentRow(0);
        // The box lists the rotation in order with one new-singer entry at the end. For {"Ann",
        // "Bob"} that makes three entries, with the new-singer text at index 2.
        QCOMPARE(v.singer->count(), singers.size() + 1);
        QCOMPARE(v.singer->itemText(singers.size()), newSinger(requested));
        QCOMPARE(v.singer->currentText(), picked);
        QCOMPARE(v.hint->text(), QStringLiteral("Requested by: ") + requested);
        QVERIFY(v.add->isEnabled() && v.decline->isEnabled() && v.singer->isEnabled());
    }

    // A request arriving while the host picks a singer for another one must not undo the pick.
    void refreshKeepsTheHostsPick()
    {
        rotation({"Ann", "Bob"});
        const int ann = lib->db.activeRotation().at(0).singerId;
        request("Bob");
        open();
        v.requests->setCurrentRow(0);
        QCOMPARE(v.singer->currentText(), QStringLiteral("Bob"));
        // Stands for the host's own choice: Ann at index 0 in place of the matched Bob.
        v.singer->setCurrentIndex(0);
        request("Cy");
        window->refreshRequests();
        QCOMPARE(v.requests->count(), 2);
        QCOMPARE(v.requests->currentRow(), 0);
        QCOMPARE(v.singer->currentText(), QStringLiteral("Ann"));
        v.add->click();
        // The text in the box is not proof enough; the song must really land in Ann's queue
        // although Bob asked for it.
        QCOMPARE(lib->db.singerQueue(ann).size(), 1);
    }

    // The window's own pick is made again on a refresh: a newcomer who joined the rotation
    // meanwhile is found there instead of being added a second time.
    void refreshMatchesTheWindowsOwnPickAgain()
    {
        rotation({"Ann"});
        request("Zed");
        open();
        v.requests->setCurrentRow(0);
        QCOMPARE(v.singer->currentText(), newSinger("Zed"));
        rotation({"Zed"}); // from the rotation panel or the KJ remote
        window->refreshRequests();
        QCOMPARE(v.singer->currentText(), QStringLiteral("Zed"));
        v.add->click();
        const QList<RotationEntry> now = lib->db.activeRotation();
        // Two entries are Ann and the Zed who joined meanwhile. A third would mean that the stale
        // new-singer pick had been carried out.
        QCOMPARE(now.size(), 2);
        QCOMPARE(lib->db.singerQueue(now.last().singerId).size(), 1);
    }

    // The host picks a singer who then leaves the rotation: nothing is queued, the request waits,
    // one plain box says why, and the choice is matched again against the rotation as it is now.
    void acceptForASingerWhoLeftKeepsTheRequest()
    {
        // The markup in the name checks that the message box shows it as typed and does not render
        // it.
        const QString name = QStringLiteral("<b>Ann</b>");
        rotation({"Bob", name});
        // Copied before the removal, because both ids are needed afterwards: the rotation id to
        // remove the entry and the singer id to look at the queue.
        const RotationEntry ann = lib->db.activeRotation().at(1);
        request("Zed");
        open();
        window->show();
        // The key press and mouse click below are real input events, so the window has to be on
        // screen and the combo box focused first.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        v.requests->setCurrentRow(0);
        QCOMPARE(v.singer->currentText(), newSinger("Zed"));
        v.singer->setFocus();
        // From the new-singer entry at index 2, one step up lands on the singer at index 1. Using
        // the keyboard makes this a pick by the host.
        QTest::keyClick(v.singer, Qt::Key_Up);
        QCOMPARE(v.singer->currentText(), name);
        QVERIFY(lib->db.removeFromRotation(ann.id));

        QSignalSpy added(window.get(), &IncomingRequestsWindow::requestAddedToQueue);
        bool plain = false;
        ModalScript script;
        // Queued before the click, since a modal box keeps the click from returning until
        // something closes it. The labels are checked here while the box still exists.
        script.then([&plain](QWidget *w) {
            plain = labelsArePlain(w);
            static_cast<QDialog *>(w)->accept();
        });
        QTest::mouseClick(v.add, Qt::LeftButton);
        QCOMPARE(script.pending(), 0);
        QCOMPARE(script.titles, QStringList{"Singer Not in the Rotation"});
        QCOMPARE(script.seen, QStringList{name + " isn't in the rotation anymore, so the song wasn't queued. The "
                                                 "request is still waiting - pick another singer for it."});
        QVERIFY(plain);
        QCOMPARE(added.count(), 0);
        QVERIFY(lib->db.singerQueue(ann.singerId).isEmpty());
        QCOMPARE(lib->db.pendingRequests().size(), 1);
        QCOMPARE(rowTexts(v.requests), QStringList{"Zed - Queen - Song Zed"});
        QCOMPARE(v.requests->currentRow(), 0);
        // Two entries are left, Bob and the new-singer one, which shows that the list was read
        // again after the refusal.
        QCOMPARE(v.singer->count(), 2);
        QCOMPARE(v.singer->currentText(), newSinger("Zed"));
    }

    void addToQueueForARotationSinger()
    {
        rotation({"Ann", "Bob"});
        const int bob = lib->db.activeRotation().at(1).singerId;
        const int id = request("Bob", 3);
        request("Cy");
        open();
        QSignalSpy added(window.get(), &IncomingRequestsWindow::requestAddedToQueue);
        v.requests->setCurrentRow(0);
        // The click relies on the window's own match, since the host picks nobody: the request
        // from "Bob" has to go to the Bob already in the rotation.
        QTest::mouseClick(v.add, Qt::LeftButton);
        QCOMPARE(added.count(), 1);
        QCOMPARE(lib->db.singerQueue(bob).size(), 1);
        QCOMPARE(lib->db.singerQueue(bob).first().title, QStringLiteral("Song Bob"));
        QVERIFY(!lib->db.singerQueue(bob).first().played);
        QCOMPARE(lib->db.pendingRequests().size(), 1);
        // The count alone would also fit if the wrong request had been removed, so the id is
        // compared as well.
        QVERIFY(lib->db.pendingRequests().first().id != id);
        QCOMPARE(rowTexts(v.requests), QStringList{"Cy - Queen - Song Cy"});
    }

    void addToQueueAsANewSinger()
    {
        rotation({"Ann"});
        request("Zed");
        open();
        v.requests->setCurrentRow(0);
        // With nobody matching "Zed", the entry picked is the new-singer one, and it carries -2
        // where a singer id could not be given.
        QCOMPARE(v.singer->currentData().toInt(), -2);
        v.add->click();
        const QList<RotationEntry> now = lib->db.activeRotation();
        QCOMPARE(now.size(), 2);
        QCOMPARE(now.last().singerName, QStringLiteral("Zed"));
        QCOMPARE(lib->db.singerQueue(now.last().singerId).size(), 1);
        QCOMPARE(v.requests->count(), 0);
        QVERIFY(!v.add->isEnabled());
        // With no request left to match, the singer box is emptied and not left showing the last
        // choice.
        QCOMPARE(v.singer->count(), 0);
    }

    void requestDealtWithElsewhereOnlyRefreshes()
    {
        const int id = request("Bob");
        open();
        v.requests->setCurrentRow(0);
        // Accepting with -1 adds Bob to the rotation as a new singer, so the window now shows a
        // request that no longer waits.
        QVERIFY(lib->db.acceptRequest(id, -1) == AcceptRequestResult::Accepted); // e.g. from the KJ remote
        QSignalSpy added(window.get(), &IncomingRequestsWindow::requestAddedToQueue);
        ModalScript none;
        // This step is there to stay unused: if the click raised a box, the script would consume
        // it and the pending count at the end would no longer be 1.
        none.then(acceptDialog());
        v.add->click();
        QCOMPARE(added.count(), 0);
        // One entry is the Bob added by the first acceptance; a second would mean that the stale
        // row had been accepted again.
        QCOMPARE(lib->db.activeRotation().size(), 1);
        window->refreshRequests();
        QCOMPARE(v.requests->count(), 0);
        QCOMPARE(none.pending(), 1);
    }

    void failedAcceptWarns()
    {
        rotation({"Bob"});
        request("Bob");
        // Aborts the insert into the queue, so the acceptance fails partway and the request has to
        // survive it.
        QVERIFY(lib->sql->exec(
            "CREATE TRIGGER f BEFORE INSERT ON singer_queue BEGIN SELECT RAISE(ABORT,'injected'); END;"));
        open();
        v.requests->setCurrentRow(0);
        QSignalSpy added(window.get(), &IncomingRequestsWindow::requestAddedToQueue);
        ModalScript script;
        script.then(acceptDialog());
        v.add->click();
        QCOMPARE(script.titles, QStringList{"Couldn't Add Song"});
        QCOMPARE(script.seen, QStringList{"Something went wrong - nothing was changed. Check the log for details."});
        QCOMPARE(added.count(), 0);
        QCOMPARE(lib->db.pendingRequests().size(), 1);
        QCOMPARE(v.requests->count(), 1);
    }

    void declineDeletesTheRequest()
    {
        request("Bob");
        request("Cy");
        open();
        v.requests->setCurrentRow(1);
        v.decline->click();
        QCOMPARE(rowTexts(v.requests), QStringList{"Bob - Queen - Song Bob"});
        QCOMPARE(lib->db.pendingRequests().size(), 1);
        // Declining must not bring the requester into the rotation, as accepting for a new singer
        // would.
        QVERIFY(lib->db.activeRotation().isEmpty());
    }

    void threadsNewestFirstAndHighlighted()
    {
        const int ann = account("Ann");
        const int bob = account("Bob");
        message(ann, "hi", false, 100);
        message(bob, "song?", false, 150);
        message(bob, "sure", true, 200);
        // Hides Ann's first message, so her conversation below shows "hello?" alone.
        QVERIFY(lib->sql->exec("UPDATE chat_messages SET hidden = 1 WHERE message_text = 'hi'"));
        message(ann, "hello?", false, 300);
        open();
        // Ann's last message is from 300 and Bob's thread ends at 200, so Ann comes first. Bob's
        // last word came from the KJ, which is why his row is not highlighted.
        QCOMPARE(rowTexts(v.threads), (QStringList{"Ann", "Bob"}));
        QVERIFY(highlighted(0));
        QVERIFY(!highlighted(1));
        QVERIFY(!v.send->isEnabled() && !v.reply->isEnabled() && !v.mute->isEnabled());
        QCOMPARE(v.conversation->text(), QStringLiteral("Select a conversation."));

        v.threads->setCurrentRow(0);
        QCOMPARE(v.conversation->text(), QStringLiteral("Ann"));
        QCOMPARE(rowTexts(v.messages), QStringList{"Ann: hello?"});
        v.threads->setCurrentRow(1);
        QCOMPARE(rowTexts(v.messages), (QStringList{"Bob: song?", "KJ: sure"}));

        // A reply takes the highlight away; a reply of blanks is not sent.
        v.threads->setCurrentRow(0);
        QSignalSpy unanswered(window.get(), &IncomingRequestsWindow::unansweredChatCountChanged);
        QTest::keyClicks(v.reply, "   ");
        QTest::keyClick(v.reply, Qt::Key_Return);
        // Pressing Return on blanks must not reach the database, so the count of unanswered chats
        // is not announced either.
        QCOMPARE(unanswered.count(), 0);
        v.reply->setText(QStringLiteral(" on it "));
        v.send->click();
        QCOMPARE(unanswered.count(), 1);
        QVERIFY(v.reply->text().isEmpty());
        // The blanks around " on it " are gone from the message as shown.
        QCOMPARE(rowTexts(v.messages), (QStringList{"Ann: hello?", "KJ: on it"}));
        QCOMPARE(v.threads->currentItem()->text(), QStringLiteral("Ann"));
        QVERIFY(!highlighted(v.threads->currentRow()));
    }

    void failedReplyWarnsAndKeepsTheText()
    {
        const int ann = account("Ann");
        message(ann, "hi", false, 100);
        // Created after Ann's message is stored, since from here on every insert into
        // chat_messages is aborted, hers included.
        QVERIFY(lib->sql->exec(
            "CREATE TRIGGER f BEFORE INSERT ON chat_messages BEGIN SELECT RAISE(ABORT,'injected'); END;"));
        open();
        v.threads->setCurrentRow(0);
        v.reply->setText(QStringLiteral("on it"));
        ModalScript script;
        script.then(acceptDialog());
        v.send->click();
        QCOMPARE(script.titles, QStringList{"Couldn't Send Message"});
        // The text stays in the field so that the host can try again without retyping it.
        QCOMPARE(v.reply->text(), QStringLiteral("on it"));
        QVERIFY(highlighted(0));
    }

    void chatFromAPhoneHighlightsAgain()
    {
        RequestServer server(&lib->db);
        QString error;
        QVERIFY2(server.start(0, &error), qPrintable(error));
        const quint16 port = server.port();
        const QJsonObject signUp{{"email", "ann@x.org"}, {"displayName", "Ann"}, {"password", "123456"},
                                 {"confirmPassword", "123456"}};
        const HttpReply registered =
            httpRequest(port, "POST", "/api/register", QJsonDocument(signUp).toJson(QJsonDocument::Compact),
                        {{"Content-Type", "application/json"}});
        const QString token = QJsonDocument::fromJson(registered.body).object().value("token").toString();
        QVERIFY(!token.isEmpty());
        const int ann = lib->db.allAccounts().first().id;
        message(ann, "hello", true, 100);
        open();
        connect(&server, &RequestServer::chatMessageReceived, window.get(), &IncomingRequestsWindow::refreshChat);
        QVERIFY(!highlighted(0));
        const QJsonObject send{{"token", token}, {"message", "<b>can I sing?</b>"}};
        httpRequest(port, "POST", "/api/chat/send", QJsonDocument(send).toJson(QJsonDocument::Compact),
                    {{"Content-Type", "application/json"}});
        QTRY_VERIFY(highlighted(0));
        v.threads->setCurrentRow(0);
        QCOMPARE(rowTexts(v.messages), (QStringList{"KJ: hello", "Ann: <b>can I sing?</b>"}));
    }

    void muteToggles()
    {
        const int ann = account("Ann");
        message(ann, "hi", false, 100);
        open();
        v.threads->setCurrentRow(0);
        QCOMPARE(v.mute->text(), QStringLiteral("Mute Singer"));
        v.mute->click();
        // Read from the library each time, so the test covers the stored flag and not just the
        // changed captions.
        QVERIFY(lib->db.findAccountById(ann)->muted);
        QCOMPARE(v.conversation->text(), QStringLiteral("Ann (muted)"));
        QCOMPARE(v.mute->text(), QStringLiteral("Unmute Singer"));
        v.mute->click();
        QVERIFY(!lib->db.findAccountById(ann)->muted);
        QCOMPARE(v.conversation->text(), QStringLiteral("Ann"));
    }

    // Tabbing into a list makes its first row current without selecting it: no request is
    // queued or declined, no reply sent, nobody muted until the host selects a row.
    void actsOnlyOnTheSelectedRow_data()
    {
        QTest::addColumn<bool>("requestRow");
        QTest::newRow("request") << true;
        QTest::newRow("chat thread") << false;
    }

    void actsOnlyOnTheSelectedRow()
    {
        QFETCH(bool, requestRow);
        const int ann = account("Ann");
        message(ann, "hi", false, 100);
        request("Ann");
        request("Bob");
        open();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QListWidget *list = requestRow ? v.requests : v.threads;
        const QList<QPushButton *> buttons =
            requestRow ? QList<QPushButton *>{v.add, v.decline} : QList<QPushButton *>{v.send, v.mute};
        QVERIFY(TestSupport::tabInto(list));
        for (QPushButton *b : buttons)
            QVERIFY(!b->isEnabled());
        QVERIFY(!(requestRow ? static_cast<QWidget *>(v.singer) : v.reply)->isEnabled());
        v.reply->setText(QStringLiteral("on it"));
        Q_EMIT v.reply->returnPressed();
        QCOMPARE(lib->db.chatThreadForAccount(ann).size(), 1);

        TestSupport::clickRow(list, 0);
        for (QPushButton *b : buttons)
            QVERIFY(b->isEnabled());
        if (requestRow) {
            QCOMPARE(v.hint->text(), QStringLiteral("Requested by: Ann"));
            v.decline->click();
            QCOMPARE(rowTexts(v.requests), QStringList{"Bob - Queen - Song Bob"});
        } else {
            QCOMPARE(v.conversation->text(), QStringLiteral("Ann"));
            Q_EMIT v.reply->returnPressed();
            QCOMPARE(lib->db.chatThreadForAccount(ann).size(), 2);
        }
    }

    void deletedAccountShowsUnknownSinger()
    {
        const int ann = account("Ann");
        message(ann, "hi", false, 100);
        open();
        QVERIFY(lib->db.deleteAccount(ann));
        v.threads->setCurrentRow(0);
        QCOMPARE(v.conversation->text(), QStringLiteral("Unknown Singer"));
        QCOMPARE(rowTexts(v.messages), QStringList{"Unknown Singer: hi"});
        QCOMPARE(v.mute->text(), QStringLiteral("Mute Singer"));
        v.mute->click(); // nobody to mute: nothing happens
    }

    void deleteThreadFromItsMenu()
    {
        const QString name = QStringLiteral("<img src=x onerror=alert(1)>");
        const int evil = account(name);
        const int bob = account("Bob");
        message(evil, "x", false, 200);
        message(bob, "y", false, 100);
        open();
        QCOMPARE(rowTexts(v.threads), (QStringList{name, "Bob"}));
        QSignalSpy unanswered(window.get(), &IncomingRequestsWindow::unansweredChatCountChanged);
        bool plain = false;
        bool defaultNo = false;
        ModalScript no;
        // Two steps answer one action: the first picks the menu entry, the second handles the
        // confirmation box, whose format and default button are read before No is pressed.
        no.then(chooseMenuAction("Delete Chat Thread")).then([&](QWidget *w) {
            auto *box = static_cast<QMessageBox *>(w);
            plain = box->textFormat() == Qt::PlainText;
            defaultNo = box->defaultButton() == box->button(QMessageBox::No);
            pressButton(QMessageBox::No)(w);
        });
        const QPoint first = v.threads->visualItemRect(v.threads->item(0)).center();
        // Emitting the signal directly opens the menu without a real right click; the point has to
        // lie on the row so that the window knows which thread is meant.
        emit v.threads->customContextMenuRequested(first);
        QCOMPARE(no.pending(), 0);
        QVERIFY(plain);
        QVERIFY(defaultNo);
        QCOMPARE(no.seen.last(),
                 QStringLiteral("Permanently delete the entire chat thread with %1? This cannot be undone.").arg(name));
        QCOMPARE(v.threads->count(), 2);

        ModalScript yes;
        yes.then(chooseMenuAction("Delete Chat Thread")).then(pressButton(QMessageBox::Yes));
        // The same point still hits the first row, since answering No left both threads in place.
        emit v.threads->customContextMenuRequested(first);
        QCOMPARE(rowTexts(v.threads), QStringList{"Bob"});
        QVERIFY(lib->db.chatThreadForAccount(evil).isEmpty());
        // The spy covers both rounds, so a single signal also shows that the round answered No
        // announced nothing.
        QCOMPARE(unanswered.count(), 1);
    }

    void focusUnansweredChat()
    {
        const int ann = account("Ann");
        const int bob = account("Bob");
        message(ann, "hi", false, 100);
        message(bob, "yo", false, 50);
        message(ann, "hey", true, 200);
        open();
        // Ann's last message is newer (200 against 50) but came from the KJ. The first row is
        // therefore not the one waiting, and the jump below has to skip it.
        QCOMPARE(rowTexts(v.threads), (QStringList{"Ann", "Bob"}));
        window->show();
        window->focusUnansweredChat();
        QCOMPARE(v.threads->currentItem()->text(), QStringLiteral("Bob"));
        QCOMPARE(window->focusWidget(), v.reply);
        v.threads->setCurrentRow(0);
        // Now both Ann and Bob wait for an answer, which sets up the case where the current thread
        // already qualifies.
        message(ann, "again", false, 300);
        window->refreshChat();
        window->focusUnansweredChat(); // the current thread waits too: it stays
        QCOMPARE(v.threads->currentItem()->text(), QStringLiteral("Ann"));
    }

    void outsideTextIsPlain()
    {
        const QString name = QStringLiteral("<b>Bob</b>");
        rotation({name});
        request(name);
        const int id = account(name);
        message(id, "<img src=x onerror=alert(1)>", false, 100);
        open();
        // The name appears twice because request() also builds the song title from it.
        QCOMPARE(v.requests->item(0)->text(), name + QStringLiteral(" - Queen - Song ") + name);
        v.requests->setCurrentRow(0);
        QCOMPARE(v.hint->text(), "Requested by: " + name);
        // Qt labels guess the format by default and would render the tags, so the format itself is
        // checked along with the text.
        QCOMPARE(v.hint->textFormat(), Qt::PlainText);
        QCOMPARE(v.singer->currentText(), name);
        v.threads->setCurrentRow(0);
        QCOMPARE(v.conversation->text(), name);
        QCOMPARE(v.conversation->textFormat(), Qt::PlainText);
        QCOMPARE(rowTexts(v.messages), QStringList{name + ": <img src=x onerror=alert(1)>"});
    }

    void windowStateIsKept()
    {
        open();
        QVERIFY(window->findChild<QWidget *>("downloadPanelPlace"));
        QVERIFY(window->findChild<QWidget *>("downloadPanelPlace")->findChild<YtdlpPanel *>());
        QCOMPARE(window->findChild<QSplitter *>()->count(), 3);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // The first size is 760 x 900, cut to the screen less 40 and 80 pixels but never below 560
        // x 400. On an available area of 1920 x 1080 it stays 760 x 900; on 800 x 600 it becomes
        // 760 x 520.
        const QSize expected =
            QSize(760, 900).boundedTo(QSize(available.width() - 40, available.height() - 80)).expandedTo(QSize(560, 400));
        QCOMPARE(window->size(), expected);

        window->show();
        window->resize(600, 450);
        QSignalSpy closed(window.get(), &IncomingRequestsWindow::windowClosed);
        // Closing is the point where geometry and splitter state must reach the settings; the
        // checks below read them back.
        window->close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!window->isVisible());
        QVERIFY(!QSettings().value(SettingsKeys::incomingRequestsGeometry).toByteArray().isEmpty());
        QVERIFY(!QSettings().value(SettingsKeys::incomingRequestsSplitterState).toByteArray().isEmpty());
        // The old window is destroyed before the new one is built, so the size that follows can
        // only come from the settings.
        window.reset();
        open();
        QCOMPARE(window->size(), QSize(600, 450));

        window.reset();
        {
            // A throwaway widget produces geometry bytes in Qt's own format for a position far off
            // to the side, as if saved on another screen.
            QWidget elsewhere;
            elsewhere.setGeometry(5000, 5000, 610, 470);
            QSettings().setValue(SettingsKeys::incomingRequestsGeometry, elsewhere.saveGeometry());
        }
        open();
        // Qt brings a geometry saved on a screen that is gone back onto an attached one.
        QVERIFY(available.intersects(window->frameGeometry()));
        QCOMPARE(window->size(), QSize(610, 470));

        window.reset();
        // Qt rejects bytes that are not a saved geometry, so the window has to fall back to its
        // first size.
        QSettings().setValue(SettingsKeys::incomingRequestsGeometry, QByteArray("not a geometry"));
        open();
        QCOMPARE(window->size(), expected);
    }
};

// The moc file is included after the class because a Q_OBJECT class defined in a source file has
// no header for moc to process.
TUNEMILL_TEST_MAIN(TestIncomingRequestsWindow)
#include "tst_incomingrequestswindow.moc"
