#include <QNetworkRequest>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QtTest>

#include "ReleaseServer.h"
#include "ToolFixtures.h"
#include "core/SettingsKeys.h"
#include "download/YtdlpManager.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/ZipFixture.h"

using namespace ToolFixtures;

namespace {

// Must equal the asset name the manager asks for, or the server answers 404.
const QString denoAsset = QStringLiteral("deno-x86_64-unknown-linux-gnu.zip");
const QString ffmpegAsset = QStringLiteral("ffmpeg-master-latest-linux64-gpl.tar.xz");

// Builds the archive through a file in a fresh folder and reads it back. A failed build gives an
// empty array, which extractsTheProgram rejects before it judges the manager.
QByteArray zipBytes(const QList<TestSupport::ZipEntry> &entries)
{
    const QString path = TestSupport::freshFolder(QStringLiteral("zip")) + QStringLiteral("/a.zip");
    return TestSupport::writeZip(path, entries) ? readFile(path) : QByteArray();
}

// The same for .tar.xz, and it needs a system tar that can write xz.
QByteArray tarXzBytes(const QList<QPair<QString, QByteArray>> &files)
{
    const QString path = TestSupport::freshFolder(QStringLiteral("tar")) + QStringLiteral("/a.tar.xz");
    return writeTarXz(path, files) ? readFile(path) : QByteArray();
}

// Publishes the checksum as a list line with the file name after the hash, whereas the command
// tests publish a bare hash. Updates must work with both.
void publishDeno(ReleaseServer &server, const QByteArray &archive)
{
    server.serveFile(QStringLiteral("/deno/") + denoAsset, archive);
    server.serveFile(QStringLiteral("/deno/") + denoAsset + QStringLiteral(".sha256sum"),
                     (sha256Hex(archive) + QStringLiteral("  ") + denoAsset + QStringLiteral("\n")).toUtf8());
}

// Stands for rwxr-xr-x. The checks mask the file's permissions with it, because Qt also reports
// flags for the current user, which would upset a plain comparison.
const auto exec755 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                     | QFile::ReadOther | QFile::ExeOther;

} // namespace

class TestYtdlpInstaller : public QObject {
    Q_OBJECT

    ReleaseServer server;
    YtdlpManager manager;
    // Not emptied between tests, so a test that needs a certain starting state writes or deletes
    // its target file first.
    QString work;

    QString url(const QString &path) const { return server.baseUrl() + path; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        work = TestSupport::freshFolder(QStringLiteral("work"));
    }

    // Routes aren't cleared here, so a test that needs a path to be absent removes it or uses one
    // nobody publishes.
    void init()
    {
        QSettings().clear();
        pointPublishersAt(server);
        QDir(YtdlpManager::toolsFolder()).removeRecursively();
        YtdlpManager::setLimits({});
    }

    void toolPathsLiveInTheToolsFolder()
    {
        QCOMPARE(YtdlpManager::executablePath(), YtdlpManager::toolsFolder() + QStringLiteral("/yt-dlp"));
        QCOMPARE(YtdlpManager::ffmpegPath(), YtdlpManager::toolsFolder() + QStringLiteral("/ffmpeg"));
        QCOMPARE(YtdlpManager::denoPath(), YtdlpManager::toolsFolder() + QStringLiteral("/deno"));
        QVERIFY(YtdlpManager::toolsFolder().endsWith(QStringLiteral("/Tunemill/Tunemill/tools")));
        // Depends on init having deleted the tools folder.
        QVERIFY(!manager.isInstalled() && !manager.isFfmpegInstalled() && !manager.isDenoInstalled());
    }

    // Each row gives a list, the file to look up, and either the hash or the error to expect.
    // Hashes come back in lower case whatever the list uses.
    void readsPublishedHashes_data()
    {
        const QString a = sha256Hex("a");
        const QString b = sha256Hex("b");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("error");
        QTest::newRow("list") << (b + "  other.zip\n" + a + "  tool.zip\n").toUtf8() << "tool.zip" << a << "";
        // The carriage return must not become part of the file name, or "tool.zip" wouldn't match.
        QTest::newRow("carriage returns") << (a + "  tool.zip\r\n").toUtf8() << "tool.zip" << a << "";
        QTest::newRow("star") << (a + " *tool.zip\n").toUtf8() << "tool.zip" << a << "";
        QTest::newRow("upper case") << (a.toUpper() + "  tool.zip").toUtf8() << "tool.zip" << a << "";
        // Names are compared whole: "tool.zip.sig" begins with the wanted name but is a different
        // file.
        QTest::newRow("longer name only")
            << (a + "  tool.zip.sig\n").toUtf8() << "tool.zip" << ""
            << "The checksum list didn't include tool.zip, so the download couldn't be verified.";
        // The .sig line is passed over, the second line matches and gives the hash of "a", and the
        // later entry for the same name is ignored.
        QTest::newRow("first exact line wins")
            << (b + "  tool.zip.sig\n" + a + "  tool.zip\n" + b + "  tool.zip\n").toUtf8() << "tool.zip" << a << "";
        // "abc" and a 63-digit string are not SHA-256 hashes, which have 64 hex digits. Both lines
        // carry the right name but are skipped, so the third supplies the hash.
        QTest::newRow("malformed line skipped")
            << ("abc  tool.zip\n" + a.left(63) + "  tool.zip\n" + b + "  tool.zip\n").toUtf8() << "tool.zip" << b << "";
        QTest::newRow("entry missing") << (a + "  other.zip\n").toUtf8() << "tool.zip" << ""
                                       << "The checksum list didn't include tool.zip, so the download couldn't be verified.";
        // Without a list entry to match, the hash is picked out of the surrounding text.
        QTest::newRow("single hash") << ("SHA256 (tool.zip) = " + a.toUpper() + "\n").toUtf8() << "" << a << "";
        QTest::newRow("single without hash")
            << QByteArray("not a checksum\n") << "" << ""
            << "The checksum file had no checksum in it, so the download couldn't be verified.";
    }

    // Rows replace the same /sums route, so each reads its own body. A failed lookup shows as an
    // empty hash together with an error text.
    void readsPublishedHashes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, fileName);
        QFETCH(QString, hash);
        QFETCH(QString, error);
        server.serveFile(QStringLiteral("/sums"), body);
        QString actualError;
        QCOMPARE(manager.fetchPublishedSha256(url(QStringLiteral("/sums")), fileName, actualError), hash);
        QCOMPARE(actualError, error);
    }

    void checksumListThatIsNotThereIsAnError()
    {
        QString error;
        // Nothing publishes /gone, so the server answers 404.
        QVERIFY(manager.fetchPublishedSha256(url(QStringLiteral("/gone")), QStringLiteral("x"), error).isEmpty());
        QVERIFY2(error.startsWith(QStringLiteral("Couldn't get the checksum list to verify the download (")), qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("Not Found")));
        // Exactly one request: a missing list is not asked for again.
        QCOMPARE(server.hits(QStringLiteral("/gone")), 1);
    }

    // The stored column is both the expected return value and whether the target gets the new
    // content. An error beginning with "*" needs only to be contained in the actual one.
    void downloadsOnlyVerifiedFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("error");
        // Must stay the same as the body in the test function, because the expected hash is
        // computed from this copy.
        const QByteArray body(300000, 'x');
        QTest::newRow("no hash asked") << "/file" << "" << true << "";
        QTest::newRow("hash matches") << "/file" << sha256Hex(body) << true << "";
        QTest::newRow("upper-case hash") << "/file" << sha256Hex(body).toUpper() << true << "";
        QTest::newRow("hash differs")
            << "/file" << sha256Hex("other") << false
            << "The downloaded file didn't match its published checksum, so it wasn't used. This can happen if a new "
               "version came out during the download - please try again.";
        // The beginning of this message comes from the network layer, so only the server's reason
        // phrase is compared.
        QTest::newRow("not found") << "/missing" << "" << false << "*Not Found";
        // The hash is checked against the bytes at the end of the redirect.
        QTest::newRow("redirect within http") << "/moved" << sha256Hex(body) << true << "";
    }

    void downloadsOnlyVerifiedFiles()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QFETCH(bool, stored);
        QFETCH(QString, error);
        const QByteArray body(300000, 'x');
        server.serveFile(QStringLiteral("/file"), body);
        server.serveRedirect(QStringLiteral("/moved"), url(QStringLiteral("/file")));
        const QString dest = work + QStringLiteral("/sub/dir/dest.bin");
        // An earlier file at the target shows whether a failed download leaves it untouched.
        QVERIFY(writeFile(dest, "previous"));
        TestSupport::LogCapture log;
        QString actualError;
        QCOMPARE(manager.downloadFile(url(path), dest, actualError, expected), stored);
        if (error.startsWith(QLatin1Char('*')))
            QVERIFY2(actualError.contains(error.mid(1)), qPrintable(actualError));
        else
            QCOMPARE(actualError, error);
        QCOMPARE(readFile(dest), stored ? body : QByteArray("previous"));
        // The mismatch is logged as an error, and a 404 or a success must not log that line.
        QCOMPARE(log.contains(spdlog::level::err, QStringLiteral("[YtdlpManager] Checksum mismatch for ")),
                 !stored && error.startsWith(QStringLiteral("The downloaded file didn't match")));
        // Any partial file left next to the target would appear in this listing, after failures as
        // well as successes.
        QCOMPARE(QDir(work + QStringLiteral("/sub/dir")).entryList(QDir::Files), QStringList{QStringLiteral("dest.bin")});
    }

    void unwritableDestinationIsReported()
    {
        server.serveFile(QStringLiteral("/file"), "x");
        const QString dest = work + QStringLiteral("/isadir");
        // A non-empty folder occupies the target path, so no file can be put there although the
        // download itself could succeed.
        QDir().mkpath(dest + QStringLiteral("/inner"));
        QString error;
        QVERIFY(!manager.downloadFile(url(QStringLiteral("/file")), dest, error));
        QCOMPARE(error, QStringLiteral("Could not write to %1").arg(dest));
    }

    void stalledDownloadLeavesNoFile()
    {
        YtdlpManager::Limits limits;
        // Shortens the wait from the usual 60000 ms so the stall ends quickly. init restores the
        // default for the next test.
        limits.transferTimeoutMs = 300;
        YtdlpManager::setLimits(limits);
        // Sends 1000 of the 100000 announced bytes, so the transfer has begun and is cut off
        // midway.
        server.serveStall(QStringLiteral("/stall"), QByteArray(1000, 's'), 100000);
        const QString dest = work + QStringLiteral("/stalled.bin");
        QFile::remove(dest);
        QString error;
        QVERIFY(!manager.downloadFile(url(QStringLiteral("/stall")), dest, error));
        QCOMPARE(error, QStringLiteral("The download stopped receiving data and was cancelled. Check the internet "
                                       "connection, or try again."));
        QVERIFY(!QFile::exists(dest));
        // The pattern also catches a partial file that has the target's name with something added.
        QCOMPARE(QDir(work).entryList({QStringLiteral("stalled*")}, QDir::Files), QStringList());
    }

    void checksumListFromAServerThatGoesQuiet_data()
    {
        QTest::addColumn<bool>("answersAtAll");
        QTest::newRow("never answers") << false;
        QTest::newRow("stops halfway") << true;
    }

    // A release server that leaves the checksum list without data for the transfer time-out is
    // told as what happened: nobody cancelled anything.
    void checksumListFromAServerThatGoesQuiet()
    {
        QFETCH(bool, answersAtAll);
        YtdlpManager::Limits limits;
        limits.transferTimeoutMs = 300;
        YtdlpManager::setLimits(limits);
        const QString path = answersAtAll ? QStringLiteral("/stops-halfway") : QStringLiteral("/never-answers");
        if (answersAtAll)
            server.serveStall(path, sha256Hex("a").toUtf8(), 4000);
        else
            server.serveSilence(path);
        QString error;
        QVERIFY(manager.fetchPublishedSha256(url(path), QStringLiteral("tool.zip"), error).isEmpty());
        QCOMPARE(error, QStringLiteral("Couldn't get the checksum list to verify the download (the server didn't "
                                       "answer in time)."));
        QCOMPARE(server.hits(path), 1);
    }

    void requestsCarryTheProgramsSettings()
    {
        const QNetworkRequest r = YtdlpManager::makeRequest(QUrl(QStringLiteral("https://example.org/x")));
        QCOMPARE(r.header(QNetworkRequest::UserAgentHeader).toString(), QStringLiteral("Tunemill/1.0"));
        // This policy follows redirects but refuses one from https to http, which the TLS test
        // below shows with real servers.
        QCOMPARE(r.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(), int(QNetworkRequest::NoLessSafeRedirectPolicy));
        // The default limit in milliseconds, valid here because init has reset the limits.
        QCOMPARE(r.transferTimeout(), 60000);
    }

    // A TLS release server with a certificate made here (a key strict system TLS policies take);
    // its redirect to plain HTTP must be refused.
    void redirectFromHttpsToHttpIsRefused()
    {
        const QString dir = TestSupport::freshFolder(QStringLiteral("tls"));
        const int rc = QProcess::execute(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:3072"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
             dir + QStringLiteral("/cert.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        QCOMPARE(rc, 0);
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(dir + QStringLiteral("/cert.pem"));
        QCOMPARE(certs.size(), 1);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certs.first());
        tls.setPrivateKey(QSslKey(readFile(dir + QStringLiteral("/key.pem")), QSsl::Rsa));
        ReleaseServer secure;
        QVERIFY(secure.listen(&tls));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration before = trusting;
        trusting.addCaCertificates(certs);
        QSslConfiguration::setDefaultConfiguration(trusting);
        auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(before); });

        const QByteArray body("served over tls");
        secure.serveFile(QStringLiteral("/file"), body);
        secure.serveRedirect(QStringLiteral("/to-http"), url(QStringLiteral("/file")));
        server.serveFile(QStringLiteral("/file"), "plain copy");
        const QString dest = work + QStringLiteral("/tls.bin");
        QString error;
        QVERIFY2(manager.downloadFile(secure.baseUrl() + QStringLiteral("/file"), dest, error, sha256Hex(body)),
                 qPrintable(error));
        QCOMPARE(readFile(dest), body);

        const int plainHits = server.hits(QStringLiteral("/file"));
        QVERIFY(!manager.downloadFile(secure.baseUrl() + QStringLiteral("/to-http"), dest, error));
        QVERIFY2(error.contains(QStringLiteral("Insecure redirect"), Qt::CaseInsensitive), qPrintable(error));
        QCOMPARE(server.hits(QStringLiteral("/file")), plainHits);
        QCOMPARE(readFile(dest), body);
    }

    // The wanted program is deno in every row, and only an entry holding "PROGRAM" is the right
    // one. The archive's suffix is part of the data because it becomes the end of the file name.
    void extractsTheProgram_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("error");
        // The archive also has a folder entry whose name begins with "deno", and the program lies
        // three folders down.
        QTest::newRow("zip, deep folder")
            << ".zip"
            << zipBytes({{QStringLiteral("deno-1/"), {}}, {QStringLiteral("deno-1/bin/x/deno"), "PROGRAM"}}) << "";
        QTest::newRow("zip, capitals") << ".zip" << zipBytes({{QStringLiteral("DENO"), "PROGRAM"}}) << "";
        // Neither a longer name ending in "deno" nor one with an extension counts as the program.
        QTest::newRow("zip, longer name only")
            << ".zip" << zipBytes({{QStringLiteral("bin/nodeno"), "WRONG"}, {QStringLiteral("deno.txt"), "WRONG"}})
            << "The downloaded package didn't contain deno.";
        QTest::newRow("zip, first match wins")
            << ".zip" << zipBytes({{QStringLiteral("a/deno"), "PROGRAM"}, {QStringLiteral("b/deno"), "SECOND"}}) << "";
        QTest::newRow("tar.xz, deep folder")
            << ".tar.xz"
            << tarXzBytes({{QStringLiteral("ff/bin/ffprobe"), "WRONG"}, {QStringLiteral("ff/bin/deno"), "PROGRAM"}}) << "";
        QTest::newRow("tar.xz, missing") << ".tar.xz" << tarXzBytes({{QStringLiteral("ff/README"), "x"}})
                                         << "The downloaded package didn't contain deno.";
        // A file that can't be read as an archive gets a different message from a readable one
        // without the program.
        QTest::newRow("zip, garbage") << ".zip" << QByteArray("this is no archive")
                                      << "Could not open the downloaded deno package.";
        QTest::newRow("tar.xz, garbage") << ".tar.xz" << QByteArray("this is no archive")
                                         << "Could not open the downloaded deno package.";
    }

    void extractsTheProgram()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, archive);
        QFETCH(QString, error);
        // Catches a failure in building the test archive, which would otherwise look like a fault
        // in extraction.
        QVERIFY(!archive.isEmpty());
        const QString dir = TestSupport::freshFolder(QStringLiteral("extract"));
        const QString archivePath = dir + QStringLiteral("/pkg") + suffix;
        QVERIFY(writeFile(archivePath, archive));
        const QString target = dir + QStringLiteral("/tools/deno");
        // The old program must survive a failed extraction and be replaced by a successful one.
        QVERIFY(writeFile(target, "OLD"));
        QString actualError;
        // Takes .tar.xz packages as well, in spite of the name.
        const bool ok = manager.extractFromZip(archivePath, QStringLiteral("deno"), target, actualError);
        QCOMPARE(actualError, error);
        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(readFile(target), ok ? QByteArray("PROGRAM") : QByteArray("OLD"));
        // Neither builder is told to mark its entry executable, so the manager must see to the
        // permissions.
        if (ok)
            QCOMPARE(QFile::permissions(target) & exec755, exec755);
        // Hidden files are listed too, so neither a partial file nor a set-aside old copy may
        // remain beside the program.
        QCOMPARE(QDir(dir + QStringLiteral("/tools")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("deno")});
    }

    // The installed copy is first moved to ".old" to make room for the new one. When that move
    // fails, the target must keep its content and the unpacked ".part" file must be gone.
    void programThatCannotBeMovedAsideStays()
    {
        const QString dir = TestSupport::freshFolder(QStringLiteral("inuse"));
        const QString archivePath = dir + QStringLiteral("/pkg.zip");
        QVERIFY(TestSupport::writeZip(archivePath, {{QStringLiteral("deno"), "NEW"}}));
        const QString target = dir + QStringLiteral("/deno");
        QVERIFY(writeFile(target, "RUNNING"));
        // A non-empty folder under the ".old" name makes moving the running copy aside fail.
        QVERIFY(writeFile(target + QStringLiteral(".old/keep"), "x"));
        QString error;
        QVERIFY(!manager.extractFromZip(archivePath, QStringLiteral("deno"), target, error));
        QCOMPARE(error, QStringLiteral("Could not replace deno - it may be in use right now."));
        QCOMPARE(readFile(target), QByteArray("RUNNING"));
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    }

    // Three attempts with the same binary: a wrong hash in the list, a list without the right
    // name, and a correct list. Only the last may leave an installed program.
    void installsYtdlpOnlyWhenVerified()
    {
        const QByteArray binary("#!/bin/sh\necho 2025.01.01\n");
        // Lists the hash of other bytes, so the download arrives complete but doesn't match.
        publishYtdlp(server, binary, sha256Hex("tampered"));
        TestSupport::LogCapture log;
        QString error;
        QVERIFY(!manager.ensureYtdlp(error));
        QVERIFY(!manager.isInstalled());
        QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[YtdlpManager] Failed to download yt-dlp: The downloaded file didn't match")));

        // The hash is right for the binary but stands beside another file name, which must not
        // count as a match.
        server.serveFile(QStringLiteral("/ytdlp/SHA2-256SUMS"), (sha256Hex(binary) + "  yt-dlp.exe\n").toUtf8());
        const int assetHits = server.hits(QStringLiteral("/ytdlp/yt-dlp_linux"));
        QVERIFY(!manager.ensureYtdlp(error));
        QCOMPARE(error, QStringLiteral("The checksum list didn't include yt-dlp_linux, so the download couldn't be verified."));
        // No new request for the binary: the list is read first, and without an entry the download
        // isn't started.
        QCOMPARE(server.hits(QStringLiteral("/ytdlp/yt-dlp_linux")), assetHits);
        QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[YtdlpManager] Can't verify yt-dlp download: ")));

        publishYtdlp(server, binary);
        // Removes the text of the failed attempt, so a message printed for the next call belongs
        // to that call.
        error.clear();
        QVERIFY2(manager.ensureYtdlp(error), qPrintable(error));
        QCOMPARE(readFile(YtdlpManager::executablePath()), binary);
        QCOMPARE(QFile::permissions(YtdlpManager::executablePath()) & exec755, exec755);
        QVERIFY(log.contains(spdlog::level::info, QStringLiteral("[YtdlpManager] yt-dlp downloaded successfully")));
        QVERIFY(manager.ensureYtdlp(error)); // present: nothing fetched
    }

    void installsFfmpegFromItsTarXz()
    {
        // ffprobe sits in the same folder and comes first, so the program must be picked by name,
        // not by position.
        const QByteArray archive = tarXzBytes({{QStringLiteral("ffmpeg-master-latest-linux64-gpl/bin/ffprobe"), "PROBE"},
                                               {QStringLiteral("ffmpeg-master-latest-linux64-gpl/bin/ffmpeg"), "FFMPEG"}});
        server.serveFile(QStringLiteral("/ffmpeg/") + ffmpegAsset, archive);
        // A list line ending in a carriage return and line feed, passed through the whole
        // installation.
        server.serveFile(QStringLiteral("/ffmpeg/checksums.sha256"),
                         (sha256Hex(archive) + "  " + ffmpegAsset + "\r\n").toUtf8());
        QString error;
        QVERIFY2(manager.ensureFfmpeg(error), qPrintable(error));
        QCOMPARE(readFile(YtdlpManager::ffmpegPath()), QByteArray("FFMPEG"));
        QCOMPARE(QFile::permissions(YtdlpManager::ffmpegPath()) & exec755, exec755);
        // Neither the downloaded archive nor ffprobe stays in the tools folder.
        QCOMPARE(QDir(YtdlpManager::toolsFolder()).entryList(QDir::Files), QStringList{QStringLiteral("ffmpeg")});
    }

    // The hash matches, so the archive passes verification and the failure comes from the missing
    // program. The archive must be deleted on this path as well.
    void failedExtractionStillDeletesTheArchive()
    {
        const QByteArray archive = tarXzBytes({{QStringLiteral("ff/bin/ffprobe"), "PROBE"}});
        server.serveFile(QStringLiteral("/ffmpeg/") + ffmpegAsset, archive);
        server.serveFile(QStringLiteral("/ffmpeg/checksums.sha256"), (sha256Hex(archive) + " *" + ffmpegAsset).toUtf8());
        TestSupport::LogCapture log;
        QString error;
        QVERIFY(!manager.ensureFfmpeg(error));
        QCOMPARE(error, QStringLiteral("The downloaded package didn't contain ffmpeg."));
        QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[YtdlpManager] Failed to extract ffmpeg: ")));
        QCOMPARE(QDir(YtdlpManager::toolsFolder()).entryList(QDir::Files), QStringList());
    }

    // Walks through a first install, a check without news, a newer archive and a program of
    // unknown origin. Whether to update is decided by comparing the published archive hash with
    // the stored one, not by looking at the program file.
    void denoIsInstalledAndKeptCurrent()
    {
        QSettings settings;
        const QString key = QLatin1String(SettingsKeys::denoInstalledZipSha256);
        const QByteArray first = zipBytes({{QStringLiteral("deno"), "DENO-1"}});
        publishDeno(server, first);
        bool updated = false;
        QString error;
        QVERIFY2(manager.updateDeno(&updated, error), qPrintable(error));
        QVERIFY(updated);
        QCOMPARE(readFile(YtdlpManager::denoPath()), QByteArray("DENO-1"));
        // The hash belongs to the zip, not to the unpacked program, because that is what the
        // publisher lists.
        QCOMPARE(settings.value(key).toString(), sha256Hex(first));
        QVERIFY(!QFile::exists(YtdlpManager::toolsFolder() + QStringLiteral("/deno-download.zip")));

        TestSupport::LogCapture log;
        // Taken after the install, so the next check can be shown to read the checksum file
        // without fetching the archive again.
        const int downloads = server.hits(QStringLiteral("/deno/") + denoAsset);
        QVERIFY(manager.updateDeno(&updated, error));
        QVERIFY(!updated);
        QVERIFY(log.contains(QStringLiteral("[YtdlpManager] Deno is already up to date")));
        QCOMPARE(server.hits(QStringLiteral("/deno/") + denoAsset), downloads);

        const QByteArray second = zipBytes({{QStringLiteral("deno"), "DENO-2"}});
        publishDeno(server, second);
        QVERIFY(manager.updateDeno(&updated, error));
        QVERIFY(updated);
        QCOMPARE(readFile(YtdlpManager::denoPath()), QByteArray("DENO-2"));
        // The stored hash moves on with the program; if it stayed behind, the next check would
        // download the same archive again.
        QCOMPARE(settings.value(key).toString(), sha256Hex(second));

        // Deno put there by other means (no stored hash) is replaced on the first check.
        settings.remove(key);
        QVERIFY(writeFile(YtdlpManager::denoPath(), "FOREIGN"));
        QVERIFY(manager.updateDeno(&updated, error));
        QVERIFY(updated);
        // The second archive is still the published one, so its program replaces the foreign file.
        QCOMPARE(readFile(YtdlpManager::denoPath()), QByteArray("DENO-2"));
    }

    void denoInUseKeepsItsCopyAndHash()
    {
        QSettings settings;
        const QString key = QLatin1String(SettingsKeys::denoInstalledZipSha256);
        QVERIFY(writeFile(YtdlpManager::denoPath(), "RUNNING"));
        // Differs from the hash of the archive published below, so the check finds an update and
        // tries to install it.
        settings.setValue(key, sha256Hex("old archive"));
        // Blocks the move to ".old", as in programThatCannotBeMovedAsideStays.
        QVERIFY(writeFile(YtdlpManager::denoPath() + QStringLiteral(".old/keep"), "x"));
        publishDeno(server, zipBytes({{QStringLiteral("deno"), "NEW"}}));
        TestSupport::LogCapture log;
        // Starts at true, so the check further down proves that a failed update sets it to false.
        bool updated = true;
        QString error;
        QVERIFY(!manager.updateDeno(&updated, error));
        QVERIFY(!updated);
        QCOMPARE(error, QStringLiteral("Could not replace deno - it may be in use right now."));
        QCOMPARE(readFile(YtdlpManager::denoPath()), QByteArray("RUNNING"));
        // Keeping the old hash means the next check still sees a difference and can try the update
        // again.
        QCOMPARE(settings.value(key).toString(), sha256Hex("old archive"));
        QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[YtdlpManager] Failed to extract Deno: ")));
        QVERIFY(!QFile::exists(YtdlpManager::toolsFolder() + QStringLiteral("/deno-download.zip")));
    }

    void denoCheckThatCannotReachThePublisherFails()
    {
        QVERIFY(writeFile(YtdlpManager::denoPath(), "INSTALLED"));
        // Earlier tests may have published this file and routes carry over, so it has to be
        // removed here.
        server.remove(QStringLiteral("/deno/") + denoAsset + QStringLiteral(".sha256sum"));
        TestSupport::LogCapture log;
        bool updated = true;
        QString error;
        QVERIFY(!manager.updateDeno(&updated, error));
        QVERIFY(!updated);
        QVERIFY(error.startsWith(QStringLiteral("Couldn't get the checksum list to verify the download (")));
        // Logged as a warning, while a failed extraction is logged as an error.
        QVERIFY(log.contains(spdlog::level::warn, QStringLiteral("[YtdlpManager] Couldn't check for a Deno update: ")));
        // Without a hash to compare, the installed program stays in use.
        QCOMPARE(readFile(YtdlpManager::denoPath()), QByteArray("INSTALLED"));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestYtdlpInstaller)
#include "tst_ytdlpinstaller.moc"
