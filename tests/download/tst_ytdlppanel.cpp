#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "FakeYtdlp.h"
#include "ReleaseServer.h"
#include "ToolFixtures.h"
#include "core/SettingsKeys.h"
#include "core/DataFolder.h"
#include "db/LibraryFixture.h"
#include "download/DownloadDialog.h"
#include "download/YtdlpPanel.h"
#include "support/LogCapture.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using namespace ToolFixtures;

using TestSupport::closeBox;
using TestSupport::ModalScript;

namespace {

// The id in this link is the one init() puts in info.json, so the default link and the default
// facts agree. The script never looks at the link: it answers with info.json whatever address it
// is given.
const QString videoLink = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");

// The tools folder is also how a test talks to the script: panelYtdlp() builds the same folder
// into its text, so a file written here is seen by the next run.
QString toolFile(const QString &name)
{
    return YtdlpManager::toolsFolder() + QLatin1Char('/') + name;
}

// A stand-in yt-dlp for the panel: facts from info.json (or an error from info.err), downloads
// copy the file named in "source", "already downloaded" when the output exists, and a hang when
// "hang" exists.
QString panelYtdlp()
{
    // The order of the steps matters. The hang test comes before the "already downloaded" test and
    // the copy, so a hanging run leaves just a .part file. "exec sleep" replaces the shell, so
    // stopping the process stops the sleep itself and leaves no child behind. OUT has to be set
    // before this body runs. Percent signs as in "5.0% of" survive arg(), which replaces a percent
    // sign followed by a digit.
    return QStringLiteral(
               "case \"$1\" in\n"
               "--version) echo 2025.01.01; exit 0;;\n"
               "-U) echo 'yt-dlp is up to date (stable@2025.01.01 from yt-dlp/yt-dlp)'; exit 0;;\n"
               "--dump-json) if [ -f '%1/info.err' ]; then cat '%1/info.err' >&2; exit 1; fi; cat '%1/info.json'; exit 0;;\n"
               "esac\n"
               "echo \"[download] Destination: $OUT\"\n"
               "if [ -f '%1/hang' ]; then echo partial > \"$OUT.part\"; echo '[download]   5.0% of 9.00MiB'; exec sleep 30; fi\n"
               "if [ -f \"$OUT\" ]; then echo \"[download] $OUT has already been downloaded\"; exit 0; fi\n"
               "echo '[download]  50.0% of 240.00KiB at 1.00MiB/s ETA 00:00'\n"
               "cp \"$(cat '%1/source')\" \"$OUT\"\n"
               "echo '[download] 100% of 240.00KiB'\n")
        .arg(YtdlpManager::toolsFolder());
}

// The script looks for info.err before info.json, so an error left from an earlier step would hide
// the new facts unless it is removed first. A failing QVERIFY here returns from this helper and
// marks the test failed, but the calling test runs on.
void setInfo(const QByteArray &json)
{
    QFile::remove(toolFile(QStringLiteral("info.err")));
    QVERIFY(writeFile(toolFile(QStringLiteral("info.json")), json));
}

// The script copies the file named here to its output path, so the bytes of that file decide the
// hash stored with the song.
void setSource(const QString &path)
{
    QVERIFY(writeFile(toolFile(QStringLiteral("source")), path.toUtf8()));
}

// Every answer carries an uploader with markup in it. Tests that leave the artist field alone
// expect file names without an artist, which shows that the uploader is not used as one.
QByteArray infoJson(const QString &id, const QString &title, double duration)
{
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("title"), title}, {QStringLiteral("duration"), duration},
                  {QStringLiteral("uploader"), QStringLiteral("<i>Sing King</i>")}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// Receives the links the panel hands to QDesktopServices, so no browser starts. Qt calls the
// handler by its slot name, which is why open() must remain a slot taking a QUrl.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

class TestYtdlpPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryFixture> lib;
    // Holds a pointer to the database inside lib, so it must go before lib does. The order of
    // these two members gives the same result if the object is destroyed without cleanup().
    std::unique_ptr<YtdlpPanel> panel;
    QString downloads;
    // One server listens for the whole run; init() points the publishers at it again before each
    // test, so tool downloads go to it.
    ReleaseServer server;

    // Finds a child by object name and type, and gives null when either differs. The callers use
    // the result directly, so renaming a widget in the panel means changing the name here too.
    template <typename W> W *w(const char *name) { return panel->findChild<W *>(QLatin1String(name)); }
    QLineEdit *edit(const char *name) { return w<QLineEdit>(name); }
    QPushButton *button(const char *name) { return w<QPushButton>(name); }

    // The whole read, with its waits and dialogs, happens inside the click, so callers can check
    // the outcome on the next line. Any dialog that needs an answer must be scripted before this
    // call.
    void fetch(const QString &link = videoLink)
    {
        edit("linkEdit")->setText(link);
        QTest::mouseClick(button("fetchButton"), Qt::LeftButton);
    }
    // A disabled button ignores the click, so this does nothing until a link has been read. Tests
    // of the disabled state call the panel's slot directly instead.
    void download() { QTest::mouseClick(button("downloadButton"), Qt::LeftButton); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        QSettings settings;
        // Settings outlive a test, so they are emptied before the folder and the dates below are
        // stored.
        settings.clear();
        pointPublishersAt(server);
        downloads = TestSupport::freshFolder(QStringLiteral("downloads"));
        settings.setValue(QLatin1String(SettingsKeys::downloadFolder), downloads);
        // With today's date stored for both tools the daily update check is not due, so ordinary
        // tests run the script just for what they ask of it. checksForUpdatesOnceADay() turns
        // these dates back.
        settings.setValue(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck), QDate::currentDate());
        settings.setValue(QLatin1String(SettingsKeys::denoLastUpdateCheck), QDate::currentDate());
        // Takes away control files such as hang, info.err and hold from the test before. It has to
        // happen before the tools and facts are written, or they would be deleted again.
        QDir(YtdlpManager::toolsFolder()).removeRecursively();
        QVERIFY(FakeYtdlp::install(panelYtdlp()));
        // One word is enough as content for ffmpeg and Deno here: the files have to be present, so
        // that a fetch does not begin by setting them up.
        QVERIFY(writeFile(YtdlpManager::ffmpegPath(), "ffmpeg"));
        QVERIFY(writeFile(YtdlpManager::denoPath(), "deno"));
        setInfo(infoJson(QStringLiteral("dQw4w9WgXcQ"), QStringLiteral("Song (Karaoke Version)"), 185));
        setSource(FakeYtdlp::sampleMp4());
        // Starting from a fresh Limits also undoes the transfer timeout that
        // busyStepsWithoutCancelStayUp() sets. The short terminate wait keeps the cancel test
        // quick.
        YtdlpManager::Limits limits;
        limits.terminateWaitMs = 300;
        YtdlpManager::setLimits(limits);
        lib = std::make_unique<LibraryFixture>();
        QVERIFY(lib->open());
        panel = std::make_unique<YtdlpPanel>(&lib->db);
        panel->show();
    }

    void cleanup()
    {
        // The panel still points at the database, so it is destroyed first.
        panel.reset();
        lib.reset();
    }

    void startsWithNothingRead()
    {
        QVERIFY(!edit("titleEdit")->isEnabled());
        QVERIFY(!edit("artistEdit")->isEnabled());
        QVERIFY(!button("downloadButton")->isEnabled());
        // The doubled ampersand is Qt's way of showing one; a single one would mark a shortcut
        // letter.
        QCOMPARE(button("downloadButton")->text(), QStringLiteral("Download && Add to Library"));
        QCOMPARE(w<QLabel>("durationLabel")->text(), QStringLiteral("--:--"));
        QCOMPARE(w<QLabel>("assignLabel")->text(), QStringLiteral("Download a song to assign it to a singer."));
        QVERIFY(!w<QComboBox>("singerCombo")->isEnabled());
        QVERIFY(!button("assignButton")->isEnabled());
        QCOMPARE(edit("searchEdit")->placeholderText(), QStringLiteral("e.g. Smiths Panic"));
        QCOMPARE(edit("linkEdit")->placeholderText(), QStringLiteral("Paste a YouTube link here"));
    }

    // A missing setting and one stored as an empty string both lead to the default folder. Without
    // the second case, an empty value could end up as the path itself.
    void downloadFolderDefault()
    {
        QSettings().remove(QLatin1String(SettingsKeys::downloadFolder));
        QCOMPARE(YtdlpPanel::downloadFolder(), DataFolder::path() + QStringLiteral("/library/downloads"));
        QSettings().setValue(QLatin1String(SettingsKeys::downloadFolder), QString());
        QCOMPARE(YtdlpPanel::downloadFolder(), DataFolder::path() + QStringLiteral("/library/downloads"));
    }

    void searchOpensTheBrowser_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("query");
        // Outer blanks are dropped and each run of spaces or tabs counts as one separator: three
        // words after the fixed "karaoke" give three plus signs.
        QTest::newRow("spaces") << "  never   gonna\tgive " << "karaoke+never+gonna+give";
        // A plus sign means a space in the query, so one typed by the user has to become %2B. A
        // bare ampersand would end the search_query value, so it becomes %26.
        QTest::newRow("reserved") << "AC/DC & Co+" << "karaoke+AC%2FDC+%26+Co%2B";
        // Letters outside ASCII are sent as their UTF-8 bytes: the accented e is C3 A9, hence two
        // escapes for one letter.
        QTest::newRow("non-ascii") << QString::fromUtf8("Beyonc\u00e9") << "karaoke+Beyonc%C3%A9";
        QTest::newRow("unreserved kept") << "a-b.c_d~e9" << "karaoke+a-b.c_d~e9";
    }

    void searchOpensTheBrowser()
    {
        QFETCH(QString, term);
        QFETCH(QString, query);
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        // Declared after the catcher, so it runs before the catcher is destroyed, also when a
        // failing check leaves the test early. Otherwise Qt would keep a handler that no longer
        // exists.
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        edit("searchEdit")->setText(term);
        QTest::mouseClick(button("searchButton"), Qt::LeftButton);
        QCOMPARE(catcher.urls.size(), 1);
        // Compares the encoded form, because turning a QUrl into readable text may undo some of
        // the escapes this test is about.
        QCOMPARE(QString::fromUtf8(catcher.urls.first().toEncoded()),
                 QStringLiteral("https://www.youtube.com/results?search_query=") + query);
    }

    void emptySearchAsksForATerm()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        // Blanks alone count as no term: the panel shows its message and no link is opened.
        edit("searchEdit")->setText(QStringLiteral("   "));
        QTest::mouseClick(button("searchButton"), Qt::LeftButton);
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("No Search Term")});
        QCOMPARE(boxes.windows.first().text, QStringLiteral("Type something to search for first."));
        QCOMPARE(boxes.windows.first().parent, panel.get());
        QVERIFY(catcher.urls.isEmpty());
    }

    void readsTheFactsOfALink_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("shown");
        QTest::newRow("three minutes five") << 185.0 << "3:05";
        // Hours are not split off and the fraction is cut, not rounded: 3660.9 becomes 3660
        // seconds, which is 61 minutes and 0 seconds. Rounding would show 61:01.
        QTest::newRow("over an hour") << 3660.9 << "61:00";
        // Zero and negative lengths count as unknown and leave the same dashes as an empty panel.
        QTest::newRow("zero") << 0.0 << "--:--";
        QTest::newRow("negative") << -5.0 << "--:--";
    }

    void readsTheFactsOfALink()
    {
        QFETCH(double, duration);
        QFETCH(QString, shown);
        setInfo(infoJson(QStringLiteral("abc"), QStringLiteral("<b>x</b> & Friends"), duration));
        // The field is still disabled, but setText() works all the same. The text must survive the
        // read although the facts name an uploader.
        edit("artistEdit")->setText(QStringLiteral("kept"));
        ModalScript boxes(ModalScript::LeaveProgress);
        fetch(QStringLiteral("  ") + videoLink + QStringLiteral("  "));
        QVERIFY(boxes.windows.isEmpty());
        // A quick read can end before its progress text is seen, so an empty list is accepted; if
        // texts were seen, the lookup text must be among them.
        QVERIFY(boxes.progressTexts.isEmpty() || boxes.progressTexts.contains(QStringLiteral("Looking up video info...")));
        QCOMPARE(edit("titleEdit")->text(), QStringLiteral("<b>x</b> & Friends"));
        QVERIFY(edit("titleEdit")->isEnabled());
        QVERIFY(edit("artistEdit")->isEnabled());
        QCOMPARE(edit("artistEdit")->text(), QStringLiteral("kept"));
        QCOMPARE(w<QLabel>("durationLabel")->text(), shown);
        QVERIFY(button("downloadButton")->isEnabled());
        // The link was typed with blanks around it, and the script must receive it without them.
        QCOMPARE(FakeYtdlp::lastArgs().last(), videoLink);
    }

    void refusesWhatIsNotALink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::newRow("empty") << "   " << "No Link";
        // Text that starts with dashes would be taken by yt-dlp as an option and not as an
        // address, so it has to be refused before a process is started.
        QTest::newRow("option") << "--exec=touch /tmp/pwned" << "Not a Video Link";
        QTest::newRow("file") << "file:///etc/passwd" << "Not a Video Link";
        QTest::newRow("words") << "never gonna give you up" << "Not a Video Link";
    }

    void refusesWhatIsNotALink()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        fetch(text);
        QCOMPARE(boxes.titles, QStringList{title});
        QCOMPARE(boxes.windows.first().text, title == QLatin1String("No Link") ? QStringLiteral("Paste a YouTube link first.")
                                                                             : YtdlpManager::notALinkText());
        // The script's recorded arguments would be here if it had been run, so a missing file
        // shows that the text was refused beforehand.
        QVERIFY(!QFile::exists(FakeYtdlp::argsPath()));
        QVERIFY(!button("downloadButton")->isEnabled());
    }

    void unreadableLinkDisablesDownload()
    {
        // The first read succeeds so that the button is enabled; only then can the failing second
        // read show that it is switched off again.
        fetch();
        QVERIFY(button("downloadButton")->isEnabled());
        QVERIFY(writeFile(toolFile(QStringLiteral("info.err")), "ERROR: [youtube] dQw4w9WgXcQ: <b>Private</b> video\n"));
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        fetch();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Couldn't Read That Link")});
        // The error output is shown unchanged, with its tags and its final line break. Plain text
        // format keeps the tags from being taken as markup.
        QCOMPARE(boxes.windows.first().text, QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: <b>Private</b> video\n"));
        QCOMPARE(boxes.windows.first().format, Qt::PlainText);
        QVERIFY(!edit("titleEdit")->isEnabled());
        QVERIFY(!button("downloadButton")->isEnabled());
        // Download stays impossible until a link is read successfully.
        panel->onDownloadClicked();
        QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList());
    }

    void downloadsIntoTheLibrary()
    {
        fetch();
        // Outer blanks go, but the punctuation stays in the stored title. The file name is cleaned
        // separately.
        edit("titleEdit")->setText(QStringLiteral("  Back: In Black?.. "));
        edit("artistEdit")->setText(QStringLiteral(" AC/DC "));
        QSignalSpy added(panel.get(), &YtdlpPanel::songAdded);
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        download();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Download Complete")});
        QCOMPARE(boxes.windows.first().text, QStringLiteral("\"Back: In Black?..\" was added to your library."));
        QVERIFY(boxes.progressTexts.isEmpty() || boxes.progressTexts.first().startsWith(QStringLiteral("Starting download"))
                || boxes.progressTexts.first().startsWith(QStringLiteral("[download]")));
        QCOMPARE(added.count(), 1);

        // Traced from the fields: the slash in "AC/DC", the colon and the question mark each
        // become an underscore, and the dots at the end of the title are dropped, giving "AC_DC -
        // Back_ In Black_" before the extension.
        const QString expectedPath = downloads + QStringLiteral("/AC_DC - Back_ In Black_.mp4");
        const QList<QVariantList> rows = lib->sql->rows(QStringLiteral(
            "SELECT title, artist, media_type, category, duration_ms, file_path, source, source_url, file_hash FROM songs"));
        QCOMPARE(rows.size(), 1);
        // The row keeps the typed title and artist, not the cleaned ones. The length of 185
        // seconds is stored as 185000 milliseconds, and the hash equals that of the sample because
        // the script copies it byte for byte.
        QCOMPARE(rows.first(), (QVariantList{QStringLiteral("Back: In Black?.."), QStringLiteral("AC/DC"),
                                             QStringLiteral("video"), QStringLiteral("karaoke"), qint64(185000),
                                             expectedPath, QStringLiteral("download"), videoLink,
                                             sha256Hex(readFile(FakeYtdlp::sampleMp4()))}));
        QVERIFY(QFile::exists(expectedPath));
        QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList{QStringLiteral("AC_DC - Back_ In Black_.mp4")});

        QVERIFY(edit("linkEdit")->text().isEmpty());
        QVERIFY(edit("titleEdit")->text().isEmpty() && !edit("titleEdit")->isEnabled());
        QVERIFY(edit("artistEdit")->text().isEmpty() && !edit("artistEdit")->isEnabled());
        QCOMPARE(w<QLabel>("durationLabel")->text(), QStringLiteral("--:--"));
        QVERIFY(!button("downloadButton")->isEnabled());
        // This panel was given no singers, so the song waits but cannot be assigned, and the label
        // explains how to get there. With singers present it takes the short form seen in
        // assignsTheSongToASinger().
        QCOMPARE(w<QLabel>("assignLabel")->text(),
                 QStringLiteral("Ready to assign: \"Back: In Black?..\" - open the Incoming Requests window and select a "
                                "chat conversation to assign it to a singer."));
        QVERIFY(!button("assignButton")->isEnabled());
    }

    void emptyTitleFieldUsesTheVideoTitle()
    {
        setInfo(infoJson(QString(), QStringLiteral("Video Title"), 10));
        fetch();
        // A title of blanks counts as empty, so the title read from the video is used for both the
        // row and the file name.
        edit("titleEdit")->setText(QStringLiteral("   "));
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        download();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Download Complete")});
        QCOMPARE(lib->sql->scalar(QStringLiteral("SELECT title FROM songs")).toString(), QStringLiteral("Video Title"));
        // No id: the file base was a fresh UUID before the rename.
        QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList{QStringLiteral("Video Title.mp4")});
    }

    void sameVideoTwiceIsRefused()
    {
        fetch();
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox()).then(closeBox());
        download();
        // The finished download emptied the link field and disabled Download, so the link has to
        // be read again before the second try.
        fetch();
        download();
        QCOMPARE(boxes.titles, (QStringList{QStringLiteral("Download Complete"), QStringLiteral("Already In Library")}));
        QCOMPARE(boxes.windows.last().text, QStringLiteral("This video is already in your library."));
        QCOMPARE(lib->sql->scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 1);
        // The first file was renamed, so the second run made a new file under the video id. Just
        // one file is left, so the refused copy was removed again.
        QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList{QStringLiteral("Song (Karaoke Version).mp4")});
        // The panel stays in the link-read state.
        QVERIFY(button("downloadButton")->isEnabled());
    }

    // A library file kept under the video id (its name cleaned to nothing) is what yt-dlp finds
    // "already downloaded" the second time; refusing the duplicate must not delete it.
    void duplicateNeverDeletesTheLibrarysFile()
    {
        // A title of three dots leaves no usable file name, so the song stays at keepme.mp4, the
        // very path the second download writes to.
        setInfo(infoJson(QStringLiteral("keepme"), QStringLiteral("..."), 10));
        fetch();
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox()).then(closeBox());
        download();
        const QString kept = downloads + QStringLiteral("/keepme.mp4");
        QCOMPARE(lib->sql->scalar(QStringLiteral("SELECT file_path FROM songs")).toString(), kept);
        fetch();
        download();
        QCOMPARE(boxes.titles, (QStringList{QStringLiteral("Download Complete"), QStringLiteral("Already In Library")}));
        QVERIFY(QFile::exists(kept));
    }

    void sameNameGetsANumber()
    {
        const QString dir = TestSupport::freshFolder(QStringLiteral("sources"));
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox()).then(closeBox()).then(closeBox());
        for (int i = 0; i < 3; ++i) {
            const QString source = dir + QStringLiteral("/v%1.mp4").arg(i);
            // The added digit gives each file its own bytes and so its own hash. The link is the
            // same in all three rounds, which does not make them duplicates.
            QVERIFY(writeFile(source, readFile(FakeYtdlp::sampleMp4()) + QByteArray::number(i)));
            setSource(source);
            setInfo(infoJson(QStringLiteral("id%1").arg(i), QStringLiteral("Title"), 10));
            fetch();
            edit("artistEdit")->setText(QStringLiteral("Artist"));
            download();
        }
        QCOMPARE(boxes.titles, QStringList(3, QStringLiteral("Download Complete")));
        QStringList files = QDir(downloads).entryList(QDir::Files, QDir::Name);
        // The first file keeps the plain name and numbering starts at 2. Sorted by name the
        // numbered files come first, because a space sorts before a dot.
        QCOMPARE(files, (QStringList{QStringLiteral("Artist - Title (2).mp4"), QStringLiteral("Artist - Title (3).mp4"),
                                     QStringLiteral("Artist - Title.mp4")}));
    }

    void hostileFactsStayInTheFolder()
    {
        // Far longer than a file system allows for one name, so the rename is certain to fail; the
        // slashes and dots would lead out of the folder if taken as a path.
        const QString title = QString(10000, QLatin1Char('t')) + QStringLiteral("\n\x07/../../x");
        setInfo(infoJson(QStringLiteral("../../escape"), title, 10));
        fetch();
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        TestSupport::LogCapture log;
        download();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Download Complete")});
        const QString path = lib->sql->scalar(QStringLiteral("SELECT file_path FROM songs")).toString();
        // The six characters of "../../" each become an underscore, so the id yields one plain
        // name inside the folder. As the rename failed, the song is stored under this name and is
        // still added.
        QCOMPARE(path, downloads + QStringLiteral("/______escape.mp4"));
        QVERIFY(QFile::exists(path));
        QVERIFY(log.contains(spdlog::level::warn, QStringLiteral("[YtdlpPanel] Couldn't rename downloaded file to")));
        // Looks one level up for a video that might have left the download folder.
        QCOMPARE(QDir(downloads + QStringLiteral("/..")).entryList({QStringLiteral("*.mp4")}, QDir::Files), QStringList());
    }

    void outsideTextIsShownPlain()
    {
        lib->db.addSingerToRotation(QStringLiteral("Ann"), false, QString());
        // With a singer present and no suggestion the label has its short form, so the title is
        // the last thing in it.
        panel->setSingerChoices(lib->db.activeRotation(), QString());
        setInfo(infoJson(QStringLiteral("html"), QStringLiteral("<b>Bold</b> &amp; <i>co</i>"), 10));
        fetch();
        QCOMPARE(edit("titleEdit")->text(), QStringLiteral("<b>Bold</b> &amp; <i>co</i>"));
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        download();
        QCOMPARE(boxes.windows.first().text, QStringLiteral("\"<b>Bold</b> &amp; <i>co</i>\" was added to your library."));
        QCOMPARE(boxes.windows.first().format, Qt::PlainText);
        QCOMPARE(w<QLabel>("assignLabel")->text(), QStringLiteral("Ready to assign: \"<b>Bold</b> &amp; <i>co</i>\""));
        QCOMPARE(w<QLabel>("assignLabel")->textFormat(), Qt::PlainText);
    }

    void controlCharactersLeaveTheFileName()
    {
        // The newline and the tab each become one underscore, so the words stay apart in the file
        // name.
        setInfo(infoJson(QStringLiteral("ctl"), QStringLiteral("Line\nBreak\tTab"), 10));
        fetch();
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        download();
        QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList{QStringLiteral("Line_Break_Tab.mp4")});
    }

    void failedDownloadIsShown()
    {
        fetch();
        // The script is swapped after the read, so just the download fails. The replaced text must
        // match the line in panelYtdlp() exactly: if that line changes, replace() finds nothing
        // and the download succeeds. This error goes to standard output, where the one from
        // info.err goes to standard error.
        QVERIFY(FakeYtdlp::install(panelYtdlp().replace(QStringLiteral("echo \"[download] Destination: $OUT\"\n"),
                                                        QStringLiteral("echo 'ERROR: <b>403</b> Forbidden'; exit 1\n"))));
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        download();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Download Failed")});
        QCOMPARE(boxes.windows.first().text, QStringLiteral("ERROR: <b>403</b> Forbidden"));
        QCOMPARE(boxes.windows.first().format, Qt::PlainText);
        QVERIFY(button("downloadButton")->isEnabled());
        QCOMPARE(lib->sql->scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 0);
    }

    void databaseFailureKeepsTheFile()
    {
        fetch();
        // The trigger refuses new songs but leaves reading alone, so the failure comes at the
        // insert, after the file has been downloaded. The path in the message is already the
        // cleaned name, so the file has been renamed by then.
        QVERIFY(lib->sql->exec(QStringLiteral(
            "CREATE TRIGGER f BEFORE INSERT ON songs BEGIN SELECT RAISE(ABORT,'injected'); END;")));
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        download();
        const QString path = downloads + QStringLiteral("/Song (Karaoke Version).mp4");
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Database Error")});
        QCOMPARE(boxes.windows.first().text,
                 QStringLiteral("The video downloaded to:\n\n%1\n\nbut couldn't be added to your library. Check the log "
                                "for details - the file itself is still there if you want to try adding it again later.")
                     .arg(path));
        QVERIFY(QFile::exists(path));
        QVERIFY(button("downloadButton")->isEnabled());
    }

    void cancelStopsTheDownload()
    {
        fetch();
        QVERIFY(writeFile(toolFile(QStringLiteral("hang")), "1"));
        ModalScript boxes(ModalScript::LeaveProgress);
        // Cancel is pressed once this text is seen, which means the script has written its partial
        // file and is asleep. The field being empty afterwards is the sign that this took place.
        boxes.cancelWhenProgressShows = QStringLiteral("5.0% of 9.00MiB");
        QElapsedTimer timer;
        timer.start();
        download();
        // The script would sleep for 30 seconds, so ending within 20 shows that it was stopped and
        // not waited for.
        QVERIFY(timer.elapsed() < 20000);
        QVERIFY(boxes.windows.isEmpty());
        QVERIFY(boxes.cancelWhenProgressShows.isEmpty());
        // The script left a .part file behind, so an empty folder means that cancelling also
        // cleans up.
        QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList());
        QCOMPARE(lib->sql->scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 0);
        QCOMPARE(edit("linkEdit")->text(), videoLink);
        QVERIFY(button("downloadButton")->isEnabled());
    }

    void changedLinkDownloadsUnderTheOldFacts()
    {
        fetch();
        // Editing the field does not drop the facts already read. The download goes to the new
        // link and stores it as the source, while the file is still named by the id of the old
        // one.
        edit("linkEdit")->setText(QStringLiteral("https://youtu.be/other"));
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        download();
        QCOMPARE(FakeYtdlp::lastArgs().last(), QStringLiteral("https://youtu.be/other"));
        QVERIFY(FakeYtdlp::lastArgs().contains(downloads + QStringLiteral("/dQw4w9WgXcQ.%(ext)s")));
        QCOMPARE(lib->sql->scalar(QStringLiteral("SELECT source_url FROM songs")).toString(), QStringLiteral("https://youtu.be/other"));
    }

    void preselectsTheSuggestedSinger_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("suggestion");
        QTest::addColumn<int>("current");
        // The comparison ignores case, and the first match in rotation order wins: "Annabel"
        // begins with "ann" and is taken before the exact "ANN" behind it.
        QTest::newRow("prefix, first in rotation") << QStringList{"Annabel", "ANN"} << "ann" << 0;
        // The match works both ways: without its blanks the suggestion "Annie" begins with "Ann",
        // so index 1 is chosen.
        QTest::newRow("suggestion longer") << QStringList{"Bob", "Ann"} << " Annie " << 1;
        QTest::newRow("exact, ignoring case") << QStringList{"Jo", "Jon"} << "JO" << 0;
        // Two letters are too few for a match on the beginning, so "Joe" and "Jonny" are passed
        // over and the entry for a new singer, index 2 after two names, is chosen. The row above
        // shows that two letters still match exactly.
        QTest::newRow("short only exact") << QStringList{"Joe", "Jonny"} << "Jo" << 2;
        QTest::newRow("no match: new singer") << QStringList{"Ann"} << "Zed" << 1;
        // Without a suggestion there is no entry for a new singer, and the first name is selected.
        QTest::newRow("no suggestion") << QStringList{"Ann", "Bob"} << "" << 0;
    }

    void preselectsTheSuggestedSinger()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, suggestion);
        QFETCH(int, current);
        // The second value of an entry is what the combo box returns as item data. It starts at 10
        // so that it cannot be mistaken for an index or for the first value, which starts at 1.
        QList<RotationEntry> rotation;
        for (int i = 0; i < names.size(); ++i)
            rotation.append(RotationEntry{i + 1, 10 + i, names.at(i), i});
        panel->setSingerChoices(rotation, suggestion);
        auto *combo = w<QComboBox>("singerCombo");
        QCOMPARE(combo->count(), names.size() + (suggestion.isEmpty() ? 0 : 1));
        QCOMPARE(combo->currentIndex(), current);
        if (!suggestion.isEmpty()) {
            QCOMPARE(combo->itemText(names.size()), QStringLiteral("+ Add \"%1\" as a New Singer").arg(suggestion));
            // The entry for a new singer carries -2 instead of a singer's id, and its label shows
            // the suggestion with its blanks.
            QCOMPARE(combo->itemData(names.size()).toInt(), -2);
        }
        QCOMPARE(combo->itemData(0).toInt(), 10);
        // Choices alone do not enable the box, as no downloaded song is waiting yet.
        QVERIFY(!combo->isEnabled());
    }

    void assignsTheSongToASinger()
    {
        const int annId = *lib->db.addSingerToRotation(QStringLiteral("<b>Ann</b>"), false, QString()) ;
        Q_UNUSED(annId);
        panel->setSingerChoices(lib->db.activeRotation(), QStringLiteral("<b>Ann</b>"));
        fetch();
        ModalScript boxes(ModalScript::LeaveProgress);
        // Two answers are needed: one for the finished download and one for the assignment.
        boxes.then(closeBox()).then(closeBox());
        download();
        QCOMPARE(w<QLabel>("assignLabel")->text(), QStringLiteral("Ready to assign: \"Song (Karaoke Version)\""));
        QCOMPARE(w<QLabel>("assignLabel")->textFormat(), Qt::PlainText);
        QVERIFY(button("assignButton")->isEnabled());
        QSignalSpy queued(panel.get(), &YtdlpPanel::singerQueueUpdated);
        QTest::mouseClick(button("assignButton"), Qt::LeftButton);
        QCOMPARE(boxes.titles, (QStringList{QStringLiteral("Download Complete"), QStringLiteral("Added to Queue")}));
        QCOMPARE(boxes.windows.last().text, QStringLiteral("Added to <b>Ann</b>'s queue."));
        QCOMPARE(boxes.windows.last().format, Qt::PlainText);
        QCOMPARE(queued.count(), 1);
        // The database is new for this test, so its first song has id 1. The entry starts as not
        // played.
        QCOMPARE(lib->sql->rows(QStringLiteral("SELECT s.name, q.song_id, q.played FROM singer_queue q JOIN singers s ON s.id = q.singer_id")),
                 (QList<QVariantList>{{QStringLiteral("<b>Ann</b>"), 1, 0}}));
        QCOMPARE(w<QLabel>("assignLabel")->text(), QStringLiteral("Download a song to assign it to a singer."));
        QVERIFY(!button("assignButton")->isEnabled());
        // A new link read forgets nothing more: there is nothing waiting now.
        panel->onAssignClicked();
        QCOMPARE(queued.count(), 1);
    }

    void assignsToANewSingerUntrimmed()
    {
        lib->db.addSingerToRotation(QStringLiteral("Bob"), false, QString());
        // Blanks are ignored when looking for a matching singer but kept when a new one is
        // created, so the message and the stored name still have them.
        panel->setSingerChoices(lib->db.activeRotation(), QStringLiteral("  Zed  "));
        fetch();
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox()).then(closeBox());
        download();
        QCOMPARE(w<QComboBox>("singerCombo")->currentData().toInt(), -2);
        QTest::mouseClick(button("assignButton"), Qt::LeftButton);
        QCOMPARE(boxes.windows.last().text, QStringLiteral("Added to   Zed  's queue."));
        // The new singer joins the rotation behind Bob as well as getting the song in the queue.
        QCOMPARE(lib->sql->rows(QStringLiteral("SELECT s.name, r.position FROM rotation r JOIN singers s ON s.id = r.singer_id ORDER BY r.position")),
                 (QList<QVariantList>{{QStringLiteral("Bob"), 0}, {QStringLiteral("  Zed  "), 1}}));
        QCOMPARE(lib->sql->scalar(QStringLiteral("SELECT COUNT(*) FROM singer_queue")).toInt(), 1);
    }

    void readingALinkForgetsTheWaitingSong()
    {
        lib->db.addSingerToRotation(QStringLiteral("Ann"), false, QString());
        panel->setSingerChoices(lib->db.activeRotation(), QString());
        fetch();
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        download();
        QVERIFY(button("assignButton")->isEnabled());
        // A successful read is enough to drop the song that was waiting; no second download is
        // needed.
        fetch();
        QVERIFY(!button("assignButton")->isEnabled());
        QCOMPARE(w<QLabel>("assignLabel")->text(), QStringLiteral("Download a song to assign it to a singer."));
    }

    void setsUpMissingToolsFirst()
    {
        // The server offers no yt-dlp at this point, so setup fails at the checksum list and the
        // link is not read.
        QFile::remove(YtdlpManager::executablePath());
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        fetch();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Setup Failed")});
        QVERIFY2(boxes.windows.first().text.startsWith(
                     QStringLiteral("Tunemill couldn't download the tool it needs to talk to YouTube:\n\nCouldn't get the checksum list")),
                 qPrintable(boxes.windows.first().text));
        QVERIFY(!button("downloadButton")->isEnabled());

        // yt-dlp published: it is installed, then ffmpeg is missing and fails.
        const QByteArray script = FakeYtdlp::scriptText(panelYtdlp()).toUtf8();
        publishYtdlp(server, script);
        QFile::remove(YtdlpManager::ffmpegPath());
        // Clears what was seen so far, so the next comparison covers just the dialogs of the
        // following fetch.
        boxes.clearSeen();
        boxes.then(closeBox());
        fetch();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Setup Failed")});
        QVERIFY(boxes.windows.first().text.startsWith(
            QStringLiteral("Tunemill couldn't download the tool it needs to combine video and audio:\n\n")));
        // yt-dlp was installed and made executable before the ffmpeg step failed, so the next
        // fetch does not need to download it again.
        QVERIFY(QFileInfo(YtdlpManager::executablePath()).isExecutable());

        // Deno failing to install is reported, and the link is still read.
        QVERIFY(writeFile(YtdlpManager::ffmpegPath(), "ffmpeg"));
        QFile::remove(YtdlpManager::denoPath());
        boxes.clearSeen();
        boxes.then(closeBox());
        fetch();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("YouTube Support Not Set Up")});
        QVERIFY(boxes.windows.first().text.startsWith(
            QStringLiteral("Tunemill couldn't download the extra piece YouTube now needs (Deno):\n\n")));
        QVERIFY(boxes.windows.first().text.endsWith(
            QStringLiteral("\n\nThe download will still be tried, but some YouTube videos may fail with \"HTTP Error 403: "
                           "Forbidden\" until this is set up. It will be tried again next time.")));
        QVERIFY(button("downloadButton")->isEnabled());
    }

    // A release server that takes the request and never answers: the host is told the server
    // didn't answer in time, not that something was cancelled.
    void releaseServerThatNeverAnswers()
    {
        QFile::remove(YtdlpManager::executablePath());
        server.serveSilence(QStringLiteral("/ytdlp/SHA2-256SUMS"));
        const auto unpublish = qScopeGuard([this] { server.remove(QStringLiteral("/ytdlp/SHA2-256SUMS")); });
        YtdlpManager::Limits limits = YtdlpManager::limits();
        limits.transferTimeoutMs = 300;
        YtdlpManager::setLimits(limits);
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        fetch();
        QCOMPARE(boxes.boxTexts(),
                 QStringList{QStringLiteral("Setup Failed|Tunemill couldn't download the tool it needs to talk to "
                                            "YouTube:\n\nCouldn't get the checksum list to verify the download (the "
                                            "server didn't answer in time).")});
        QVERIFY(!QFile::exists(YtdlpManager::executablePath()));
    }

    void checksForUpdatesOnceADay()
    {
        QSettings settings;
        // A date of yesterday and a missing date both make a check due.
        settings.setValue(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck), QDate::currentDate().addDays(-1));
        settings.remove(QLatin1String(SettingsKeys::denoLastUpdateCheck));
        const QString runs = toolFile(QStringLiteral("runs.txt"));
        // The added first line notes the first argument of each run, so the file lists the calls
        // in order.
        QVERIFY(FakeYtdlp::install(QStringLiteral("echo \"$1\" >> '%1'\n").arg(runs) + panelYtdlp()));
        ModalScript boxes(ModalScript::LeaveProgress);
        fetch();
        fetch();
        const QStringList firstWords = QString::fromUtf8(readFile(runs)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The first fetch makes three calls: update, version, facts. The second finds today's date
        // stored and makes just the call for the facts, which gives four lines.
        QCOMPARE(firstWords, (QStringList{QStringLiteral("-U"), QStringLiteral("--version"), QStringLiteral("--dump-json"),
                                          QStringLiteral("--dump-json")}));
        QCOMPARE(settings.value(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck)).toDate(), QDate::currentDate());
        // The Deno check failed (nothing published) and is silent; its date is stored all the same.
        QCOMPARE(settings.value(QLatin1String(SettingsKeys::denoLastUpdateCheck)).toDate(), QDate::currentDate());
        QVERIFY(boxes.windows.isEmpty());
    }

    // The panel's busy dialogs carry the title of the window the panel sits in.
    void busyDialogIsTitledAfterItsWindow()
    {
        const QString hold = toolFile(QStringLiteral("hold"));
        QVERIFY(FakeYtdlp::install(QStringLiteral("while [ -f '%1' ]; do sleep 0.05; done\n").arg(hold) + panelYtdlp()));
        QVERIFY(writeFile(hold, "hold"));
        DownloadDialog dialog(&lib->db);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        ModalScript script;
        script.then([&](QWidget *) { QFile::remove(hold); });
        dialog.panel()->findChild<QLineEdit *>(QStringLiteral("linkEdit"))->setText(videoLink);
        QTest::mouseClick(dialog.panel()->findChild<QPushButton *>(QStringLiteral("fetchButton")), Qt::LeftButton);
        QCOMPARE(script.titles, QStringList{QStringLiteral("Download From YouTube")});
        QCOMPARE(script.seen, QStringList{QStringLiteral("Looking up video info...")});
        QCOMPARE(dialog.panel()->findChild<QLineEdit *>(QStringLiteral("titleEdit"))->text(),
                 QStringLiteral("Song (Karaoke Version)"));
    }

    void busyStepsWithoutCancelStayUp_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("setting up the downloader") << "Setting up the downloader (one-time, ~20MB)...";
        QTest::newRow("update check") << "Checking for a yt-dlp update...";
        QTest::newRow("link read") << "Looking up video info...";
    }

    // Esc and the close button leave a wait that offers no Cancel running behind its dialog, and the
    // panel's window blocked, until the wait ends on its own.
    void busyStepsWithoutCancelStayUp()
    {
        QFETCH(QString, step);
        // Whether a dialog stayed up is judged by visibility and by the active modal window, so
        // the panel has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        const QString hold = toolFile(QStringLiteral("hold"));
        if (step.startsWith(QLatin1String("Setting up"))) {
            QFile::remove(YtdlpManager::executablePath());
            publishYtdlp(server, "yt-dlp");
            // The program file starts to arrive and then stalls, which holds the setup dialog
            // open. The shorter transfer timeout below ends the wait, so this step finishes with a
            // failed setup.
            server.serveStall(QStringLiteral("/ytdlp/yt-dlp_linux"), "yt", 1000);
            YtdlpManager::Limits limits = YtdlpManager::limits();
            limits.transferTimeoutMs = 1500;
            YtdlpManager::setLimits(limits);
        } else {
            // Each run of the script waits at its start while the hold file exists, so the first
            // step that calls it stays open until the answer below removes the file.
            QVERIFY(FakeYtdlp::install(QStringLiteral("while [ -f '%1' ]; do sleep 0.05; done\n").arg(hold) + panelYtdlp()));
            QVERIFY(writeFile(hold, "hold"));
            if (step.startsWith(QLatin1String("Checking")))
                QSettings().setValue(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck), QDate::currentDate().addDays(-1));
        }
        QStringList busyTexts;
        QList<bool> stayedUp;
        QStringList boxTitles;
        // Serves every dialog of the fetch. Message boxes are accepted and noted, and a progress
        // dialog gets Escape first and then the close button, with its state checked after each.
        auto answer = [&](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                boxTitles << box->windowTitle();
                box->accept();
                return;
            }
            auto *busy = qobject_cast<QProgressDialog *>(w);
            QVERIFY(busy);
            busyTexts << busy->labelText();
            QTest::keyClick(busy, Qt::Key_Escape);
            const bool afterEscape = busy->isVisible() && QApplication::activeModalWidget() == busy;
            busy->close();
            stayedUp << (afterEscape && busy->isVisible() && QApplication::activeModalWidget() == busy);
            // Removed after the checks, or the step could end on its own while they run. Without
            // this line the script would wait on and the fetch would not finish. In the setup case
            // no such file exists and nothing happens.
            QFile::remove(hold);
        };
        // Built without LeaveProgress, unlike the other tests, because the answer has to receive
        // the progress dialogs itself.
        TestSupport::ModalScript script;
        script.then(answer).then(answer).then(answer);
        fetch();
        QVERIFY(!busyTexts.isEmpty());
        // Just the first progress dialog is compared, since it is the one held open; later steps
        // may pass too quickly to be seen.
        QCOMPARE(busyTexts.first(), step);
        QCOMPARE(stayedUp.first(), true);
        // Once the fetch is over no dialog may go on blocking the panel's window.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        if (step.startsWith(QLatin1String("Setting up"))) {
            QCOMPARE(boxTitles, QStringList{QStringLiteral("Setup Failed")});
        } else {
            QCOMPARE(boxTitles, QStringList());
            QCOMPARE(edit("titleEdit")->text(), QStringLiteral("Song (Karaoke Version)"));
        }
    }
};

// Both Q_OBJECT classes are defined in this .cpp, so the generated moc code is included after
// them, where their definitions are known.
TUNEMILL_TEST_MAIN(TestYtdlpPanel)
#include "tst_ytdlppanel.moc"
