#include <QtTest>

#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QUrl>

#include "HttpClient.h"
#include "db/Database.h"
#include "requests/RequestServer.h"
#include "support/LogCapture.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;
using TestSupport::SqlFixture;

namespace {

// One refusal covers a missing, zero, non-numeric or unknown song id, for song requests as well as
// for favourites.
const QString notFound = QStringLiteral("That song couldn't be found - please search and pick one again.");
const QString badPin = QStringLiteral("Password must be a 6-digit PIN (numbers only).");

// Builds an object from name and value pairs. QJsonObject compares by key, so the order of the
// pairs doesn't matter, and a repeated key keeps its last value.
QJsonObject body(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    QJsonObject object;
    for (const auto &f : fields)
        object.insert(f.first, f.second);
    return object;
}

// The whole refusal object. Tests compare complete answers with it, so a route that adds, drops or
// renames a field fails as surely as one that changes the text.
QJsonObject error(const QString &text)
{
    return body({{"success", false}, {"error", text}});
}

// The whole answer of a route that has nothing to report but success; an extra field in the reply
// makes the comparison fail.
QJsonObject success()
{
    return body({{"success", true}});
}

} // namespace

// The singer routes over real HTTP on loopback, against a real library file.
class TestSingerApi : public QObject {
    Q_OBJECT

private:
    // The server is built on a raw pointer to this database, so the database must outlive it. See
    // cleanup for the order.
    std::unique_ptr<Database> database;
    std::unique_ptr<RequestServer> server;
    // Opened on the same file by path, so checks read the stored rows directly and don't depend on
    // Database's own methods.
    std::unique_ptr<SqlFixture> sql;
    // Set by init for each run, since every run starts its own server on a port picked at that
    // moment.
    quint16 port = 0;

    // Sends one request and parses the answer. A body that isn't a JSON object comes back as an
    // empty object, which then fails the caller's comparison.
    QJsonObject reply(const QByteArray &method, const QByteArray &target, const QByteArray &bytes = {})
    {
        const TestSupport::HttpReply r = TestSupport::httpRequest(
            port, method, target, bytes, {{"Content-Type", "application/json"}});
        // Only warns, because QCOMPARE and QVERIFY return without a value and so can't be used in
        // a function that returns one. The log line shows the real status and body behind the
        // comparison that fails next.
        if (r.status != 200 || r.header("Content-Type") != "application/json")
            qWarning() << "unexpected reply" << r.status << r.header("Content-Type") << r.body;
        return QJsonDocument::fromJson(r.body).object();
    }

    // Query values are percent-encoded as the page's encodeURIComponent does.
    QJsonObject get(const QString &path, const QList<QPair<QString, QString>> &query = {})
    {
        // The first pair is joined with '?', later ones with '&'. Encoding matters for the search
        // tests: q = "a+b" goes out as "?q=a%2Bb" and "50%" as "?q=50%25", so neither sign can be
        // taken for query syntax.
        QByteArray target = path.toUtf8();
        for (qsizetype i = 0; i < query.size(); ++i) {
            target += (i == 0 ? '?' : '&') + QUrl::toPercentEncoding(query.at(i).first) + '='
                      + QUrl::toPercentEncoding(query.at(i).second);
        }
        return reply("GET", target);
    }

    QJsonObject postRaw(const QString &path, const QByteArray &bytes)
    {
        return reply("POST", path.toUtf8(), bytes);
    }

    // Compact JSON of an object, for the tests where the exact bytes don't matter.
    QJsonObject post(const QString &path, const QJsonObject &object)
    {
        return postRaw(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    // Signs up through the route and answers the token.
    QString signUp(const QString &email, const QString &name, const QString &pin = QStringLiteral("123456"))
    {
        // Sends the same PIN in both fields, so a mismatch can't be the cause of a refusal. A
        // refused sign-up has no token and yields an empty string, which callers test for. Each
        // call counts towards the sign-up limit, so one test can use this five times at most
        // before the server refuses.
        const QJsonObject reply = post(QStringLiteral("/api/register"),
                                       body({{"email", email}, {"displayName", name}, {"password", pin},
                                             {"confirmPassword", pin}}));
        return reply.value(QStringLiteral("token")).toString();
    }

    // Inserts a song straight into the table and returns its id. The extra argument is one
    // "column=value" pair whose value is already an SQL literal, so text needs its own quotes.
    int addSong(const QString &artist, const QString &title, const QString &extra = {})
    {
        // Splits at the first '=' only: "category='break_music'" gives ", category" for the column
        // list and ", 'break_music'" for the values. Without an extra both parts are empty and the
        // statement stays valid.
        const QString columns = extra.isEmpty() ? QString() : QStringLiteral(", ") + extra.section('=', 0, 0);
        const QString values = extra.isEmpty() ? QString() : QStringLiteral(", ") + extra.section('=', 1);
        // Single quotes are doubled so that "Don't Stop Me Now" doesn't end the literal. All four
        // values go into one arg call, which replaces the markers in a single pass, so a '%'
        // inside a title such as "50% & More" is not taken for another marker.
        sql->exec(QStringLiteral("INSERT INTO songs (title, artist, media_type, file_path%1) "
                                 "VALUES ('%2', '%3', 'video', '/k/%2.mp4'%4)")
                      .arg(columns, QString(title).replace('\'', "''"), QString(artist).replace('\'', "''"), values));
        // Ids rise with each insert, so the highest one belongs to the row just added.
        return sql->scalar(QStringLiteral("SELECT MAX(id) FROM songs")).toInt();
    }

private Q_SLOTS:
    // The singer routes live on the plain listener; no HTTPS listener takes a shared port.
    void initTestCase() { QSslSocket::setActiveBackend(QStringLiteral("cert-only")); }

    void init()
    {
        const QString path = TestSupport::freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db");
        database = std::make_unique<Database>();
        QVERIFY(database->open(path));
        sql = std::make_unique<SqlFixture>(path);
        addSong(QStringLiteral("Queen"), QStringLiteral("Bohemian Rhapsody"));   // 1
        addSong(QStringLiteral("Queen"), QStringLiteral("Don't Stop Me Now"));  // 2
        addSong(QStringLiteral("ABBA"), QStringLiteral("Dancing Queen"));       // 3
        addSong(QStringLiteral("Queen"), QStringLiteral("Bad Take"), QStringLiteral("is_bad=1"));
        addSong(QStringLiteral("Queen"), QStringLiteral("Break Track"), QStringLiteral("category='break_music'"));
        addSong(QStringLiteral("A+B"), QStringLiteral("50% & More"));           // 6
        server = std::make_unique<RequestServer>(database.get());
        QString err;
        QVERIFY2(server->start(0, &err), qPrintable(err));
        port = server->port();
    }

    // Also runs after a failed test. The server goes first because it holds a pointer to the
    // database; the fixture follows, so nothing else is using the file when the database itself is
    // destroyed.
    void cleanup()
    {
        server.reset();
        sql.reset();
        database.reset();
    }

    // A new server accepts requests by default, and a change of the flag shows in the next answer
    // without a restart.
    void statusFollowsTheAcceptingFlag()
    {
        QCOMPARE(get("/api/status"), body({{"accepting", true}}));
        server->setAcceptingRequests(false);
        QCOMPARE(get("/api/status"), body({{"accepting", false}}));
    }

    void requests_data()
    {
        // Raw bytes and not an object, so that rows can hold text that isn't JSON and escapes that
        // must not be rewritten on the way.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QVariantList>("stored"); // name, song id, key change; empty when refused

        const QString nameText = QStringLiteral("Please enter your name (up to 40 characters).");
        auto json = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        const QString forty(40, QChar('n'));
        // Surrounding spaces are removed before the name is stored, so "  Ann  " is written as
        // "Ann".
        QTest::newRow("stored, name trimmed") << json(body({{"singerName", "  Ann  "}, {"songId", 1}, {"keyChange", 3}}))
                                              << success() << QVariantList{"Ann", 1, 3};
        // A whole number outside -6 to 6 is not refused but moved to the nearer end: 9 is stored
        // as 6 and -40 as -6.
        QTest::newRow("key 9 held at 6") << json(body({{"singerName", "Ann"}, {"songId", 2}, {"keyChange", 9}}))
                                         << success() << QVariantList{"Ann", 2, 6};
        QTest::newRow("key -40 held at -6") << json(body({{"singerName", "Ann"}, {"songId", 2}, {"keyChange", -40}}))
                                            << success() << QVariantList{"Ann", 2, -6};
        // A key change of the wrong kind doesn't refuse the request either. Both "2" and 2.5 are
        // stored as 0, neither converted nor rounded.
        QTest::newRow("key as string is 0") << json(body({{"singerName", "Ann"}, {"songId", 2}, {"keyChange", "2"}}))
                                            << success() << QVariantList{"Ann", 2, 0};
        QTest::newRow("key with fraction is 0") << json(body({{"singerName", "Ann"}, {"songId", 2}, {"keyChange", 2.5}}))
                                                << success() << QVariantList{"Ann", 2, 0};
        // Both sides of the length limit: 40 characters pass and 41 are refused. This row also
        // leaves out keyChange, which is then stored as 0.
        QTest::newRow("40 characters") << json(body({{"singerName", forty}, {"songId", 3}}))
                                       << success() << QVariantList{forty, 3, 0};
        QTest::newRow("41 characters") << json(body({{"singerName", forty + "n"}, {"songId", 3}}))
                                       << error(nameText) << QVariantList{};
        QTest::newRow("blank name") << json(body({{"singerName", "   "}, {"songId", 3}})) << error(nameText) << QVariantList{};
        QTest::newRow("only U+FEFF") << QByteArray(R"({"singerName":"\ufeff","songId":3})")
                                     << error(nameText) << QVariantList{};
        // Zero-width space, word joiner, soft hyphen, variation selector and a tag character. The
        // last lies above U+FFFF and takes two UTF-16 units, so a check that looks at single units
        // would miss it.
        QTest::newRow("only invisible characters")
            << json(body({{"singerName", QStringLiteral("\u200B\u2060\u00AD\uFE0F\U000E0041")}, {"songId", 3}}))
            << error(nameText) << QVariantList{};
        // An invisible character is no reason to refuse a name that also shows something, and it
        // is stored unchanged, not stripped.
        QTest::newRow("leading U+FEFF kept") << QByteArray(R"({"singerName":"\ufeffZed","songId":3})")
                                             << success() << QVariantList{QStringLiteral("\uFEFFZed"), 3, 0};
        QTest::newRow("name not text") << json(body({{"singerName", 5}, {"songId", 3}})) << error(nameText) << QVariantList{};
        // From here the name is good and only the song id is wrong. The text "1" is refused
        // although song 1 exists, so ids are not converted from strings.
        QTest::newRow("no song id") << json(body({{"singerName", "Ann"}})) << error(notFound) << QVariantList{};
        QTest::newRow("song id 0") << json(body({{"singerName", "Ann"}, {"songId", 0}})) << error(notFound) << QVariantList{};
        QTest::newRow("song id as text") << json(body({{"singerName", "Ann"}, {"songId", "1"}})) << error(notFound) << QVariantList{};
        QTest::newRow("unknown song") << json(body({{"singerName", "Ann"}, {"songId", 999}})) << error(notFound) << QVariantList{};
        // With no readable fields both name and song are missing. The name refusal comes back,
        // which pins the order of the two checks.
        QTest::newRow("not JSON") << QByteArray("singerName=Ann&songId=1") << error(nameText) << QVariantList{};
    }

    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QJsonObject, reply);
        QFETCH(QVariantList, stored);
        QList<int> rowsAtSignal;
        // Counts the rows at the moment of the signal, not afterwards, because a listener that
        // reads the table on the signal must already find the new request. The connection refers
        // to a local list; cleanup destroys the server, and with it the connection, before another
        // request is sent.
        connect(server.get(), &RequestServer::requestReceived, this,
                [&] { rowsAtSignal.append(sql->scalar("SELECT COUNT(*) FROM requests").toInt()); });

        QCOMPARE(postRaw("/api/requests", request), reply);
        const auto rows = sql->rows("SELECT requested_singer_name, song_id, key_change FROM requests");
        // A refused request must leave no row and raise no signal. Checking the answer alone would
        // miss a request that is stored and then reported as refused.
        if (stored.isEmpty()) {
            QVERIFY(rows.isEmpty());
            QVERIFY(rowsAtSignal.isEmpty());
        } else {
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first(), stored);
            QCOMPARE(rowsAtSignal, QList<int>{1}); // signalled once, after the row was written
        }
    }

    // Pausing stops new requests and messages but not sign-in state or reading the chat.
    void pausedRequestsAndMessagesAreRefused()
    {
        const QString token = signUp("pat@example.com", "Pat");
        server->setAcceptingRequests(false);
        QSignalSpy requests(server.get(), &RequestServer::requestReceived);
        QSignalSpy chats(server.get(), &RequestServer::chatMessageReceived);
        // An empty body would otherwise get the name refusal, so this answer shows that the pause
        // is checked before the body's fields.
        QCOMPARE(postRaw("/api/requests", QByteArray()),
                 error("Sorry, the KJ isn't accepting requests right now."));
        QCOMPARE(post("/api/requests", body({{"singerName", "Ann"}, {"songId", 1}})),
                 error("Sorry, the KJ isn't accepting requests right now."));
        QCOMPARE(post("/api/chat/send", body({{"token", token}, {"message", "hi"}})),
                 error("The KJ is not currently accepting messages right now."));
        // The thread can still be read while paused; its accepting field is how the page learns
        // that sending is off.
        QCOMPARE(get("/api/chat", {{"token", token}}).value("accepting"), QJsonValue(false));
        // Neither count can be negative, so a sum of 0 proves that both tables are empty. The
        // signal counts below work the same way.
        QCOMPARE(sql->scalar("SELECT COUNT(*) FROM requests").toInt() + sql->scalar("SELECT COUNT(*) FROM chat_messages").toInt(), 0);
        QCOMPARE(requests.count() + chats.count(), 0);
    }

    void registration_data()
    {
        QTest::addColumn<QJsonObject>("form");
        QTest::addColumn<QString>("refusal"); // empty: signed up

        auto form = [](const QString &email, const QString &name, const QString &pin, const QString &confirm) {
            return body({{"email", email}, {"displayName", name}, {"password", pin}, {"confirmPassword", confirm}});
        };
        const QString forty(40, QChar('x'));
        // E-mail and name are trimmed. The PIN's leading zeros make it text and not a number: read
        // as a number, "000123" would be 123 and fail the six-digit rule.
        QTest::newRow("signed up") << form(" new@example.com ", " New ", "000123", "000123") << QString();
        QTest::newRow("name of 40") << form("new@example.com", forty, "000123", "000123") << QString();
        QTest::newRow("no @") << form("new.example.com", "New", "000123", "000123") << "Enter a valid email address.";
        QTest::newRow("no dot") << form("new@example", "New", "000123", "000123") << "Enter a valid email address.";
        QTest::newRow("space inside") << form("n ew@example.com", "New", "000123", "000123") << "Enter a valid email address.";
        // Every field is wrong here, so the answer shows that the e-mail is checked first.
        QTest::newRow("email before PIN") << form("", "", "x", "y") << "Enter a valid email address.";
        QTest::newRow("no name") << form("new@example.com", "  ", "000123", "000123") << "Enter a name (up to 40 characters).";
        QTest::newRow("name of 41") << form("new@example.com", forty + "x", "000123", "000123") << "Enter a name (up to 40 characters).";
        QTest::newRow("PIN with a letter") << form("new@example.com", "New", "12345a", "12345a") << badPin;
        QTest::newRow("PIN of 7") << form("new@example.com", "New", "1234567", "1234567") << badPin;
        QTest::newRow("PIN of 5") << form("new@example.com", "New", "12345", "12345") << badPin;
        // Unlike the e-mail and the name, the PIN is not trimmed; a stray space makes it wrong.
        QTest::newRow("PIN with a space") << form("new@example.com", "New", "123456 ", "123456 ") << badPin;
        // In a regular expression '$' also matches just before a final newline, so a pattern that
        // ends in a plain '$' would let this PIN through.
        QTest::newRow("PIN with a final newline") << form("new@example.com", "New", "123456\n", "123456\n") << badPin;
        // Six Arabic-Indic digits. They count as digits in Unicode, so a check by QChar::isDigit
        // or a Unicode-aware \d would accept them; only 0 to 9 may pass.
        QTest::newRow("PIN of other digits") << form("new@example.com", "New", QString::fromUtf16(u"\u0661\u0662\u0663\u0664\u0665\u0666"), QString::fromUtf16(u"\u0661\u0662\u0663\u0664\u0665\u0666")) << badPin;
        // "@example.com" has 12 characters, so 242 letters before it make 254, the longest
        // accepted e-mail, and 243 make 255, the shortest refused for length.
        QTest::newRow("e-mail of 254") << form(QString(242, 'e') + "@example.com", "New", "123456", "123456") << QString();
        QTest::newRow("e-mail of 255") << form(QString(243, 'e') + "@example.com", "New", "123456", "123456")
                                       << "Enter a valid email address.";
        QTest::newRow("mismatch") << form("new@example.com", "New", "123456", "123457") << "Passwords do not match.";
        // E-mails and display names are unique without regard to case, each with its own refusal.
        QTest::newRow("e-mail taken, other case") << form("LEE@Example.COM", "New", "123456", "123456")
                                                  << "An account with that email already exists.";
        QTest::newRow("name taken, other case") << form("new@example.com", "lee", "123456", "123456")
                                                << "That name is already taken - try adding your last initial (e.g. \"John S\").";
    }

    void registration()
    {
        QFETCH(QJsonObject, form);
        QFETCH(QString, refusal);
        // Brings the account count to 1, the base for the counts below, and takes the e-mail and
        // name that the "taken" rows collide with.
        QVERIFY(!signUp("lee@example.com", "Lee").isEmpty());
        const QJsonObject reply = post("/api/register", form);
        const int accounts = sql->scalar("SELECT COUNT(*) FROM singer_accounts").toInt();
        // Besides the exact text, the count must still be 1, so a refused form has created
        // nothing.
        if (!refusal.isEmpty()) {
            QCOMPARE(reply, error(refusal));
            QCOMPARE(accounts, 1);
            return;
        }
        QCOMPARE(accounts, 2);
        QCOMPARE(reply.value("success"), QJsonValue(true));
        QCOMPARE(reply.value("displayName").toString(), form.value("displayName").toString().trimmed());
        const QString token = reply.value("token").toString();
        // The token has the shape of a lower-case UUID without braces: 8, 4, 4, 4 and 12 hex
        // digits.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(token).hasMatch());
        // Signing up also signs in: the token works at once, without a call to /api/login. The
        // account route must answer the trimmed e-mail and name.
        const QJsonObject account = get("/api/account", {{"token", token}});
        QCOMPARE(account, body({{"loggedIn", true}, {"email", form.value("email").toString().trimmed()},
                                {"displayName", form.value("displayName").toString().trimmed()}}));
    }

    // Outside text holding control characters or broken UTF-16, or showing nothing at all, is
    // refused with the route's own refusal and stores nothing; chat keeps its line breaks.
    void controlCharactersAreRefused_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("json"); // %TOKEN% stands for a signed-in singer's token
        QTest::addColumn<QString>("refusal"); // empty: accepted
        const QString badEmail = QStringLiteral("Enter a valid email address.");
        const QString badName = QStringLiteral("Enter a name (up to 40 characters).");
        const QString badSinger = QStringLiteral("Please enter your name (up to 40 characters).");
        const QString emptyChat = QStringLiteral("Message was empty - please type something and try again.");
        auto form = [](const QByteArray &email, const QByteArray &name) {
            return "{\"email\":\"" + email + "\",\"displayName\":\"" + name +
                   "\",\"password\":\"123456\",\"confirmPassword\":\"123456\"}";
        };
        const QByteArray reg = "/api/register";
        QTest::newRow("NUL in an e-mail") << reg << form(R"(ne\u0000w@example.com)", "New") << badEmail;
        QTest::newRow("e-mail of 1,000,005") << reg << form(QByteArray(1000005 - 12, 'e') + "@example.com", "New")
                                             << badEmail;
        QTest::newRow("NUL in a display name") << reg << form("new@example.com", R"(Ne\u0000w)") << badName;
        QTest::newRow("escape in a display name") << reg << form("new@example.com", R"(Ne\u001bw)") << badName;
        QTest::newRow("newline in a display name") << reg << form("new@example.com", R"(Ne\nw)") << badName;
        QTest::newRow("lone high surrogate") << reg << form("new@example.com", R"(Ne\ud800w)") << badName;
        QTest::newRow("lone low surrogate") << reg << form("new@example.com", R"(New\udc00)") << badName;
        QTest::newRow("C1 control") << reg << form("new@example.com", R"(Ne\u0085w)") << badName;
        QTest::newRow("display name of invisible characters") << reg << form("new@example.com", R"(\ufeff\u3164\u200b)")
                                                              << badName;
        QTest::newRow("display name of a braille blank") << reg << form("new@example.com", R"(\u2800)") << badName;
        QTest::newRow("display name of combining marks") << reg << form("new@example.com", R"(\u0301\u0308)") << badName;
        QTest::newRow("letter with a combining mark") << reg << form("new@example.com", R"(Zoe\u0308)") << QString();
        QTest::newRow("paired surrogates") << reg << form("new@example.com", R"(Ne\ud83c\udfa4w)") << QString();
        QTest::newRow("NUL in a singer name") << QByteArray("/api/requests")
                                              << QByteArray(R"({"singerName":"A\u0000nn","songId":1})") << badSinger;
        QTest::newRow("tab in a singer name") << QByteArray("/api/requests")
                                              << QByteArray(R"({"singerName":"A\tnn","songId":1})") << badSinger;
        QTest::newRow("chat of a NUL") << QByteArray("/api/chat/send")
                                       << QByteArray(R"({"token":"%TOKEN%","message":"\u0000"})") << emptyChat;
        QTest::newRow("chat with a bell") << QByteArray("/api/chat/send")
                                          << QByteArray(R"({"token":"%TOKEN%","message":"hi\u0007"})") << emptyChat;
        QTest::newRow("chat with a lone surrogate") << QByteArray("/api/chat/send")
                                                    << QByteArray(R"({"token":"%TOKEN%","message":"hi\ud800"})") << emptyChat;
        QTest::newRow("chat of invisible characters") << QByteArray("/api/chat/send")
                                                      << QByteArray(R"({"token":"%TOKEN%","message":"\ufeff\u200b\u2063"})") << emptyChat;
        QTest::newRow("singer name of a braille blank") << QByteArray("/api/requests")
                                                        << QByteArray(R"({"singerName":" \u2800 ","songId":1})") << badSinger;
        QTest::newRow("singer name of combining marks") << QByteArray("/api/requests")
                                                        << QByteArray(R"({"singerName":"\u0301\u20dd","songId":1})") << badSinger;
        QTest::newRow("chat of braille blanks") << QByteArray("/api/chat/send")
                                                << QByteArray(R"({"token":"%TOKEN%","message":"\u2800\u2800"})") << emptyChat;
        QTest::newRow("chat of combining marks") << QByteArray("/api/chat/send")
                                                 << QByteArray(R"({"token":"%TOKEN%","message":"\u0301\u200b\u0302"})") << emptyChat;
        QTest::newRow("chat with line breaks") << QByteArray("/api/chat/send")
                                               << QByteArray(R"({"token":"%TOKEN%","message":"one\r\ntwo\nthree"})") << QString();
    }
    void controlCharactersAreRefused()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, json);
        QFETCH(QString, refusal);
        const QString token = signUp("lee@example.com", "Lee");
        json.replace("%TOKEN%", token.toUtf8());
        const auto counts = [this] {
            return sql->rows("SELECT (SELECT COUNT(*) FROM singer_accounts), (SELECT COUNT(*) FROM requests), "
                             "(SELECT COUNT(*) FROM chat_messages)");
        };
        const auto before = counts();
        const QJsonObject answer = postRaw(QString::fromLatin1(path), json);
        if (refusal.isEmpty()) {
            QCOMPARE(answer.value("success"), QJsonValue(true));
            QVERIFY(counts() != before);
        } else {
            QCOMPARE(answer, error(refusal));
            QCOMPARE(counts(), before);
        }
    }

    // Five forms that pass the field checks are allowed from one address, whether or not they
    // create an account; the sixth is refused.
    void signUpThrottleCountsFormsThatPassed()
    {
        LogCapture log;
        // Were this counted, a5 would be the sixth form and its sign-up below would already fail.
        post("/api/register", body({{"email", "bad"}})); // refused by the form checks: not counted
        QVERIFY(!signUp("a1@example.com", "A1").isEmpty());
        QVERIFY(!signUp("a2@example.com", "A2").isEmpty());
        // This one fails only because the e-mail is taken. It uses up a place all the same: a1,
        // a2, this, a4 and a5 make five, so a6 meets the limit.
        QVERIFY(signUp("a2@example.com", "A3").isEmpty()); // taken e-mail: counted all the same
        QVERIFY(!signUp("a4@example.com", "A4").isEmpty());
        QVERIFY(!signUp("a5@example.com", "A5").isEmpty());
        QCOMPARE(post("/api/register", body({{"email", "a6@example.com"}, {"displayName", "A6"},
                                             {"password", "123456"}, {"confirmPassword", "123456"}})),
                 error("Too many new accounts from this phone. Please try again in 10 minute(s)."));
        QVERIFY(log.contains(spdlog::level::warn,
                             "[RequestServer] Sign-up refused for 127.0.0.1 - too many sign-ups from that phone"));
        // Five counted forms but four accounts: a1, a2, a4 and a5.
        QCOMPARE(sql->scalar("SELECT COUNT(*) FROM singer_accounts").toInt(), 4);
    }

    void loginAndLogout()
    {
        QVERIFY(!signUp("lee@example.com", "Lee", "123456").isEmpty());
        // The e-mail is trimmed and matched without regard to case, and the answer gives the
        // display name as it was signed up.
        const QJsonObject reply = post("/api/login", body({{"email", "  LEE@example.com "}, {"password", "123456"}}));
        QCOMPARE(reply.value("success"), QJsonValue(true));
        QCOMPARE(reply.value("displayName"), QJsonValue("Lee"));
        const QString token = reply.value("token").toString();
        QCOMPARE(get("/api/account", {{"token", token}}).value("loggedIn"), QJsonValue(true));

        const QJsonObject wrong = error("Incorrect email or password.");
        // A PIN with a trailing space and an unknown e-mail get the same answer, so it doesn't
        // tell whether an account exists. These are two wrong tries, below the five that lock
        // sign-in.
        QCOMPARE(post("/api/login", body({{"email", "lee@example.com"}, {"password", "123456 "}})), wrong);
        QCOMPARE(post("/api/login", body({{"email", "nobody@example.com"}, {"password", "123456"}})), wrong);

        // Logging out ends the session on the server, so the same token no longer counts as signed
        // in. Logging out with an unknown token is a success too, which lets a page with a stale
        // token log out without an error.
        QCOMPARE(post("/api/logout", body({{"token", token}})), success());
        QCOMPARE(get("/api/account", {{"token", token}}), body({{"loggedIn", false}}));
        QCOMPARE(post("/api/logout", body({{"token", "unknown"}})), success());
        QCOMPARE(get("/api/account"), body({{"loggedIn", false}}));
    }

    void loginThrottleLocksTheAddressOut()
    {
        LogCapture log;
        QVERIFY(!signUp("lee@example.com", "Lee", "123456").isEmpty());
        // Five wrong PINs for one e-mail use up the tries. The sixth call has the right PIN and is
        // still refused, so the lock is checked before a good PIN can count.
        for (int i = 0; i < 5; ++i)
            post("/api/login", body({{"email", "lee@example.com"}, {"password", "000000"}}));
        QCOMPARE(post("/api/login", body({{"email", "lee@example.com"}, {"password", "123456"}})),
                 error("Too many wrong tries. Please wait 5 minute(s) and try again."));
        QVERIFY(log.contains(spdlog::level::warn,
                             "[RequestServer] Singer login refused for 127.0.0.1 - too many wrong PINs"));
    }

    void accountOfADeletedSinger()
    {
        const QString token = signUp("lee@example.com", "Lee");
        // Removes the account behind the server's back while the token is still held. The account
        // route must then answer as for a stranger, not with an error or empty details.
        sql->exec("DELETE FROM singer_accounts");
        QCOMPARE(get("/api/account", {{"token", token}}), body({{"loggedIn", false}}));
    }

    void songs_data()
    {
        QTest::addColumn<QString>("q");
        QTest::addColumn<QList<int>>("ids");
        // A search needs at least two characters after trimming. "q" occurs in "Queen", so without
        // that rule this row would return songs.
        QTest::newRow("one character") << " q " << QList<int>{};
        QTest::newRow("nothing") << "" << QList<int>{};
        // Results are ordered by artist and then title: ABBA's "Dancing Queen" (3), then Queen's
        // "Bohemian Rhapsody" (1) and "Don't Stop Me Now" (2). A word may match the artist or the
        // title.
        QTest::newRow("artist word, bad and break music left out") << "queen" << QList<int>{3, 1, 2};
        // "queen" matches the artist and "rhapsody" the title, so the words may be spread over
        // both columns. The double space adds no empty word.
        QTest::newRow("every word must match") << "queen  rhapsody" << QList<int>{1};
        QTest::newRow("plus kept") << "a+b" << QList<int>{6};
        QTest::newRow("percent literal") << "50%" << QList<int>{6};
        // In an SQL LIKE pattern '_' stands for any one character. Left unescaped, "a_b" would
        // match both "A+B" and the start of "ABBA"; taken literally it matches nothing.
        QTest::newRow("underscore literal") << "a_b" << QList<int>{};
        QTest::newRow("no hits") << "zzzz" << QList<int>{};
    }

    void songs()
    {
        QFETCH(QString, q);
        QFETCH(QList<int>, ids);
        QList<int> got;
        for (const QJsonValue &v : get("/api/songs", {{"q", q}}).value("songs").toArray()) {
            const QJsonObject song = v.toObject();
            // QJsonObject::keys returns the names sorted, so the expected list is alphabetical. It
            // also proves that no other column of the song reaches the page.
            QCOMPARE(song.keys(), QStringList({"artist", "favorited", "id", "title"}));
            // The search is made without a token, so nothing can be marked as a favourite.
            QCOMPARE(song.value("favorited"), QJsonValue(false));
            got.append(song.value("id").toInt());
        }
        QCOMPARE(got, ids);
    }

    void searchStopsAtFifty()
    {
        // The recursive query counts i from 1 to 60 and inserts "Many 1" to "Many 60", ten more
        // matches than a search returns.
        sql->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                  "INSERT INTO songs (title, artist, media_type, file_path) "
                  "SELECT 'Many ' || i, 'Lots', 'video', '/k/' || i FROM n");
        QCOMPARE(get("/api/songs", {{"q", "many"}}).value("songs").toArray().size(), 50);
    }

    void favouritesWithTheTokenOnGetAndPost()
    {
        const QString token = signUp("lee@example.com", "Lee");
        const QString other = signUp("mo@example.com", "Mo");
        // A missing token and an unknown one get the same refusal. The two calls after them have a
        // valid token, so the song id is what fails.
        QCOMPARE(post("/api/favorites", body({{"songId", 1}})), error("Log in to save favorites."));
        QCOMPARE(post("/api/favorites", body({{"token", "stale"}, {"songId", 1}})), error("Log in to save favorites."));
        QCOMPARE(post("/api/favorites", body({{"token", token}, {"songId", 0}})), error(notFound));
        QCOMPARE(post("/api/favorites", body({{"token", token}, {"songId", 999}})), error(notFound));

        const QJsonObject saved = post("/api/favorites", body({{"token", token}, {"songId", 2}}));
        QCOMPARE(saved.value("success"), QJsonValue(true));
        const int favoriteId = saved.value("favoriteId").toInt();
        QVERIFY(favoriteId > 0);
        // Saving the same song again answers the existing favourite's id and adds no second row,
        // so a repeated tap is harmless.
        QCOMPARE(post("/api/favorites", body({{"token", token}, {"songId", 2}})).value("favoriteId").toInt(), favoriteId);

        QList<bool> marks;
        for (const QJsonValue &v : get("/api/songs", {{"q", "queen"}, {"token", token}}).value("songs").toArray())
            marks.append(v.toObject().value("favorited").toBool());
        // The search returns songs 3, 1 and 2 in that order, so the mark for song 2 comes last.
        // The extra parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(marks, (QList<bool>{false, false, true}));

        QCOMPARE(get("/api/favorites", {{"token", token}}),
                 body({{"loggedIn", true},
                       {"favorites", QJsonArray{body({{"favoriteId", favoriteId}, {"songId", 2}, {"artist", "Queen"},
                                                      {"title", "Don't Stop Me Now"}})}}}));
        // Without a token the list is present but empty, so the page can read it the same way in
        // both cases.
        QCOMPARE(get("/api/favorites"), body({{"loggedIn", false}, {"favorites", QJsonArray{}}}));

        QCOMPARE(post("/api/favorites/remove", body({{"favoriteId", favoriteId}})), error("Log in to manage favorites."));
        // Removing another account's favourite answers success but deletes nothing, as the row
        // count below shows. The answer doesn't reveal whose favourite it is.
        QCOMPARE(post("/api/favorites/remove", body({{"token", other}, {"favoriteId", favoriteId}})), success());
        QCOMPARE(sql->scalar("SELECT COUNT(*) FROM favorites").toInt(), 1); // another account's favourite stays
        QCOMPARE(post("/api/favorites/remove", body({{"token", token}, {"favoriteId", favoriteId}})), success());
        QCOMPARE(sql->scalar("SELECT COUNT(*) FROM favorites").toInt(), 0);
    }

    void chat()
    {
        const QString token = signUp("lee@example.com", "Lee");
        // Lee's is the only account, so the query needs no condition. The id is used to insert
        // messages that can't be sent through the singer routes.
        const int accountId = sql->scalar("SELECT id FROM singer_accounts").toInt();
        // A stranger gets the flag alone, with no messages, muted or accepting field; the unread
        // route adds a count of 0.
        QCOMPARE(get("/api/chat"), body({{"loggedIn", false}}));
        QCOMPARE(get("/api/chat/unread"), body({{"loggedIn", false}, {"unread", 0}}));
        QCOMPARE(post("/api/chat/send", body({{"message", "hi"}})), error("Log in to message the KJ."));
        QCOMPARE(post("/api/chat/send", body({{"token", token}, {"message", "   "}})),
                 error("Message was empty - please type something and try again."));

        QList<int> rowsAtSignal;
        // As with song requests, the row must be in the table by the time the signal is raised.
        connect(server.get(), &RequestServer::chatMessageReceived, this,
                [&] { rowsAtSignal.append(sql->scalar("SELECT COUNT(*) FROM chat_messages").toInt()); });
        // Only the outer spaces are removed. The markup is stored and returned unchanged, as the
        // thread below confirms, so whatever displays it has to escape it.
        QCOMPARE(post("/api/chat/send", body({{"token", token}, {"message", "  <b>hi</b>  "}})), success());
        QCOMPARE(rowsAtSignal, QList<int>{1});
        // An answer from the KJ with a fixed sent_at, so the whole message object can be compared
        // further down. The next insert is a hidden one that no route may show or count.
        sql->exec(QStringLiteral("INSERT INTO chat_messages (account_id, from_kj, message_text, sent_at) VALUES (%1, 1, 'Yes?', 1700000000)").arg(accountId));
        sql->exec(QStringLiteral("INSERT INTO chat_messages (account_id, from_kj, message_text, hidden) VALUES (%1, 1, 'hidden', 1)").arg(accountId));
        // The singer's message was stored first and has the lowest id; the KJ's visible answer is
        // the next one, firstId + 1.
        const int firstId = sql->scalar("SELECT MIN(id) FROM chat_messages").toInt();

        const QJsonObject thread = get("/api/chat", {{"token", token}});
        QCOMPARE(thread.value("loggedIn"), QJsonValue(true));
        QCOMPARE(thread.value("muted"), QJsonValue(false));
        QCOMPARE(thread.value("accepting"), QJsonValue(true));
        const QJsonArray messages = thread.value("messages").toArray();
        // Three rows are stored, but the hidden one is left out.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).toObject().value("messageText"), QJsonValue("<b>hi</b>"));
        QCOMPARE(messages.at(0).toObject().value("fromKj"), QJsonValue(false));
        QCOMPARE(messages.at(1).toObject(), body({{"id", firstId + 1}, {"fromKj", true}, {"messageText", "Yes?"},
                                                  {"sentAt", 1700000000}}));

        // Counts only visible messages from the KJ, here one of three rows. Having just read the
        // thread changes nothing; what has been seen is given by the since parameter.
        QCOMPARE(get("/api/chat/unread", {{"token", token}}), body({{"loggedIn", true}, {"unread", 1}}));
        // Counts messages with an id above since, so passing the id of the last one seen gives 0.
        // A value that isn't a number acts as if it were left out, and the count is 1 again.
        QCOMPARE(get("/api/chat/unread", {{"token", token}, {"since", QString::number(firstId + 1)}}).value("unread"), QJsonValue(0));
        QCOMPARE(get("/api/chat/unread", {{"token", token}, {"since", "junk"}}).value("unread"), QJsonValue(1));

        // Muting is read from the table at each request: it takes effect for a singer who is
        // already signed in, and sending is refused without a new signal.
        sql->exec("UPDATE singer_accounts SET muted = 1");
        QCOMPARE(get("/api/chat", {{"token", token}}).value("muted"), QJsonValue(true));
        QCOMPARE(post("/api/chat/send", body({{"token", token}, {"message", "again"}})),
                 error("You have been muted and cannot send further messages."));
        QCOMPARE(rowsAtSignal.size(), 1);
    }

    void rotation()
    {
        const QString token = signUp("lee@example.com", "Lee");
        // The stored positions have gaps (5, 6 and 7) and the singer at 6 is inactive. LEE's queue
        // starts with song 1, already played, followed by songs 3 and 2.
        sql->exec({"INSERT INTO singers (id, name) VALUES (10, 'Sam'), (11, 'LEE'), (12, 'Off')",
                   "INSERT INTO rotation (singer_id, position) VALUES (10, 5), (11, 7)",
                   "INSERT INTO rotation (singer_id, position, is_active) VALUES (12, 6, 0)",
                   "INSERT INTO singer_queue (singer_id, song_id, position, played) VALUES (11, 1, 0, 1), (11, 3, 1, 0), (11, 2, 2, 0)"});
        // Positions are renumbered from 1 over the active singers: 5 becomes 1 and 7 becomes 2.
        // LEE is the signed-in Lee, matched by name without regard to case. The song shown is the
        // first unplayed one, song 3; Sam has none and gets empty texts.
        const QJsonArray expected{
            body({{"position", 1}, {"singerName", "Sam"}, {"isYou", false}, {"hasSong", false}, {"songArtist", ""}, {"songTitle", ""}}),
            body({{"position", 2}, {"singerName", "LEE"}, {"isYou", true}, {"hasSong", true}, {"songArtist", "ABBA"}, {"songTitle", "Dancing Queen"}}),
        };
        QCOMPARE(get("/api/rotation", {{"token", token}}), body({{"rotation", expected}}));
        // Without a token the list is the same except that nobody is marked as you. at() returns a
        // copy, so the changed object has to be put back with replace.
        QJsonArray anonymous = expected;
        QJsonObject second = anonymous.at(1).toObject();
        second.insert("isYou", false);
        anonymous.replace(1, second);
        QCOMPARE(get("/api/rotation"), body({{"rotation", anonymous}}));
    }
};

// The class is declared in a .cpp file, so its generated moc code has to be included after it, or
// the Q_OBJECT parts would be undefined at link time.
TUNEMILL_TEST_GUILESS_MAIN(TestSingerApi)
#include "tst_singerapi.moc"
