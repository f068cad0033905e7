// Song-folder scans of files the program can't reach: names that are no text, paths longer than
// the system allows, and trees deep enough that the walk must hold folders open, or run out of
// descriptors trying.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "ImportFixture.h"
#include "db/Database.h"
#include "library/CdgImporter.h"
#include "support/RawFiles.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

using ImportFixture::pattern;
using ImportFixture::touch;
using TestSupport::SqlFixture;

namespace {

// A song-folder scan as the window runs it: one session, the folder listed through it, one run
// per directory with the pattern "artist - title".
ImportResult scanSongFolder(CdgImporter &importer, const QString &folder)
{
    ImportResult result;
    CdgImporter::ScanSession session(importer);
    const QMap<QString, QStringList> dirs = session.scanFolder(folder);
    for (auto it = dirs.cbegin(); it != dirs.cend(); ++it) {
        QStringList files = it.value();
        files.sort();
        importer.importFolderFiles(files, pattern(" - ", {"artist", "title"}), result);
    }
    session.finish(result);
    return result;
}

const QString badName = QStringLiteral(": the name of this file, or of a folder on its way, is not valid text (UTF-8), "
                                       "so the file can't be read; rename it to import it.");
const QString tooLong = QStringLiteral(": the path is longer than the system allows, so the file can't be read; move "
                                       "it to a shorter path to import it.");

// What the scan of a deep tree gave in a child process: its problem lines and songs imported,
// one a line; empty when the child did not finish.
struct DeepScan {
    QStringList problems;
    int imported = -1;
};

struct DeepScanJob {
    QString folder;
    int spareDescriptors = 0;
    int fd = -1;
};

// Run on a thread of 1 MB stack, with the child's open-file limit set so that `spareDescriptors`
// descriptors are free (as many as the hard limit allows, past a thousand).
void *runDeepScan(void *argument)
{
    const DeepScanJob &job = *static_cast<DeepScanJob *>(argument);
    Database db;
    if (!db.open(job.folder + "/tunemill.db"))
        return nullptr;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return nullptr;
    if (job.spareDescriptors <= 1000) {
        // Descriptors in use may lie above free ones: the free ones are counted one by one.
        rlim_t end = 0;
        for (int free = 0; free < job.spareDescriptors && end < limit.rlim_max; ++end) {
            if (fcntl(int(end), F_GETFD) < 0 && errno == EBADF)
                ++free;
        }
        limit.rlim_cur = end;
    } else {
        limit.rlim_cur = limit.rlim_max;
    }
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return nullptr;
    CdgImporter importer(&db);
    const ImportResult result = scanSongFolder(importer, job.folder + "/songs");
    const QByteArray out = (QString::number(result.imported) + '\n' + result.problems.join('\n')).toUtf8();
    qsizetype written = 0;
    while (written < out.size()) {
        const ssize_t n = ::write(job.fd, out.constData() + written, size_t(out.size() - written));
        if (n <= 0)
            return nullptr;
        written += n;
    }
    return argument;
}

// Scans `folder`/songs in a child process, so the limits it sets end with it.
DeepScan scanInChild(const QString &folder, int spareDescriptors)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        DeepScanJob job{folder, spareDescriptors, pipeFds[1]};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 1024 * 1024);
        pthread_t thread;
        void *done = nullptr;
        if (pthread_create(&thread, &attributes, runDeepScan, &job) != 0 || pthread_join(thread, &done) != 0)
            _exit(2);
        _exit(done ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray out;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        qWarning("The scan's child process ended with status %d", status);
        return {};
    }
    QStringList lines = QString::fromUtf8(out).split('\n');
    DeepScan scan;
    scan.imported = lines.takeFirst().toInt();
    scan.problems = lines.size() == 1 && lines.first().isEmpty() ? QStringList{} : lines;
    return scan;
}

// A collection copied down a long way: a trunk of folders of 250 letters under `parent`, and, at
// the first eight of its levels whose path is longer than the system allows, five songs beside
// three disc folders of ten songs each. Made one step at a time; answers the songs' paths, empty
// on failure.
QStringList makeLongBranchingTree(const QString &parent)
{
    QStringList songs;
    int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY);
    QString trunk = parent;
    for (int level = 0, branched = 0; branched < 8 && fd >= 0; ++level) {
        const QByteArray name(250, char('a' + level % 26));
        fd = TestSupport::makeFolderIn(fd, name);
        trunk += QLatin1Char('/') + QString::fromLatin1(name);
        if (QFile::encodeName(trunk).size() < PATH_MAX)
            continue;
        ++branched;
        for (int disc = -1; disc < 3 && fd >= 0; ++disc) {
            const QByteArray discName = "Disc " + QByteArray::number(disc);
            const int discFd = disc < 0 ? ::dup(fd) : TestSupport::makeFolderIn(::dup(fd), discName);
            const QString where = disc < 0 ? trunk : trunk + QLatin1Char('/') + QString::fromLatin1(discName);
            for (int song = 0; song < (disc < 0 ? 5 : 10); ++song) {
                const QByteArray songName = "Artist " + QByteArray::number(level) + " - Song "
                    + QByteArray::number(song) + ".mp4";
                if (!TestSupport::makeFileIn(::dup(discFd), songName))
                    return {};
                songs.append(where + QLatin1Char('/') + QString::fromLatin1(songName));
            }
            ::close(discFd);
        }
    }
    if (fd < 0)
        return {};
    ::close(fd);
    return songs;
}

} // namespace

class TestUnreachableFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A scan passes over no file without a word: files whose name, or a folder's on the way, is
    // no UTF-8 text, and files under a path longer than the system allows, each get a problem
    // line; control characters in names become spaces.
    void unreachableFilesAreProblems()
    {
        const QString folder = TestSupport::freshFolder();
        const QString songs = folder + "/songs";
        // Qt's own removal sees neither kind of file.
        const auto removeTree = qScopeGuard([&] { QProcess::execute("rm", {"-rf", songs}); });
        touch(songs, {"Fine - One.mp4", QStringLiteral("Line\nBreak - Tab\tHere.mp4")});
        const QByteArray raw = QFile::encodeName(songs);
        QVERIFY(TestSupport::writeRawFile(raw + "/Bad\xff - Name.cdg"));
        QVERIFY(TestSupport::writeRawFile(raw + "/Bad\xff - Name.mp3"));
        QVERIFY(TestSupport::writeRawFile(raw + "/Bad\xfe.mp4"));
        QVERIFY(TestSupport::writeRawFile(raw + "/notes\xff.txt")); // no karaoke file: passed over in silence
        QCOMPARE(::mkdir((raw + "/disc\xff").constData(), 0755), 0);
        QVERIFY(TestSupport::writeRawFile(raw + "/disc\xff/Good - Song.mp4"));
        const QString deepSong = TestSupport::makeDeepFile(songs, "Deep - Song.mp4");
        QVERIFY(!deepSong.isEmpty());

        Database db;
        QVERIFY(db.open(folder + "/tunemill.db"));
        CdgImporter importer(&db);
        const ImportResult result = scanSongFolder(importer, songs);
        QStringList problems = result.problems;
        problems.sort();
        QStringList expected{songs + QStringLiteral("/Bad\uFFFD - Name.cdg") + badName,
                                        songs + QStringLiteral("/Bad\uFFFD.mp4") + badName,
                                        songs + QStringLiteral("/disc\uFFFD/Good - Song.mp4") + badName,
                                        deepSong + tooLong};
        expected.sort();
        QCOMPARE(problems, expected);
        QCOMPARE(result.imported, 2);
        SqlFixture sql(folder + "/tunemill.db");
        QCOMPARE(sql.rows("SELECT artist, title FROM songs ORDER BY artist"),
                 (QList<QVariantList>{{"Fine", "One"}, {"Line Break", "Tab Here"}}));

        // A path that long picked by hand is refused the same way.
        const ImportResult picked = importer.importFiles({deepSong});
        QCOMPARE(picked.problems, QStringList{deepSong + tooLong});
        QCOMPARE(picked.imported, 0);
    }

    // A name that holds U+FFFD is a name like any other, though a name with a byte that is no text
    // shows the same: the files are told apart by their bytes, and only the one that can't be
    // read gets a problem line.
    void nameShownLikeAnUnreadableOneIsImported()
    {
        const QString folder = TestSupport::freshFolder();
        const QString songs = folder + "/songs";
        const auto removeTree = qScopeGuard([&] { QProcess::execute("rm", {"-rf", songs}); });
        touch(songs, {QStringLiteral("Jos\uFFFD - Halo.cdg"), QStringLiteral("Jos\uFFFD - Halo.mp3")});
        const QByteArray raw = QFile::encodeName(songs);
        QVERIFY(TestSupport::writeRawFile(raw + "/Jos\xe9 - Halo.cdg"));
        QVERIFY(TestSupport::writeRawFile(raw + "/Jos\xe9 - Halo.mp3"));

        Database db;
        QVERIFY(db.open(folder + "/tunemill.db"));
        CdgImporter importer(&db);
        const ImportResult result = scanSongFolder(importer, songs);
        QCOMPARE(result.problems, QStringList{songs + QStringLiteral("/Jos\uFFFD - Halo.cdg") + badName});
        QCOMPARE(result.imported, 1);
        SqlFixture sql(folder + "/tunemill.db");
        QCOMPARE(sql.rows("SELECT artist, title, file_path FROM songs"),
                 (QList<QVariantList>{{QStringLiteral("Jos\uFFFD"), "Halo", songs + QStringLiteral("/Jos\uFFFD - Halo.mp3")}}));
    }

    // However deep a tree is, the walk neither runs out of stack nor of descriptors, and passes
    // over nothing in silence: with two descriptors to spare or more it names the song at the
    // bottom of 30,000 folders; with one, it names the folder it could not open, and the true
    // reason.
    void deepTreeIsWalkedToTheEnd()
    {
        const QString folder = TestSupport::freshFolder();
        const QString songs = folder + "/songs";
        QVERIFY(QDir().mkpath(songs));
        const auto removeTree = qScopeGuard([&] { QVERIFY(TestSupport::removeFolderChain(songs, "d")); });
        const QString deepSong = TestSupport::makeFolderChain(songs, 30000, "d", "Deep - Song.mp4");
        QVERIFY(!deepSong.isEmpty());

        for (const int spare : {1 << 20, 8, 2}) {
            const DeepScan scan = scanInChild(folder, spare);
            QCOMPARE(scan.imported, 0);
            QCOMPARE(scan.problems, QStringList{deepSong + tooLong});
        }
        // With one descriptor, folders are opened by their whole path, up to the first whose path
        // is too long for one call: its steps need a second descriptor.
        QString unread = songs;
        while (QFile::encodeName(unread).size() < PATH_MAX)
            unread += "/d";
        const DeepScan scan = scanInChild(folder, 1);
        QCOMPARE(scan.imported, 0);
        QCOMPARE(scan.problems, QStringList{unread + QStringLiteral(": this folder can't be read (%1), so nothing in "
                                                                    "it can be imported.")
                                                              .arg(QString::fromLocal8Bit(strerror(EMFILE)))});
    }

    // When the descriptors run out, the walk goes on by whole paths and still names every song
    // of a wide tree below the system's path limit; with too few to do even that, the folders it
    // could not open say so, never that their names are too long.
    void walkGoesOnWhenDescriptorsRunOut()
    {
        const QString folder = TestSupport::freshFolder();
        const QString songs = folder + "/songs";
        QVERIFY(QDir().mkpath(songs));
        const auto removeTree = qScopeGuard([&] { QProcess::execute("rm", {"-rf", songs}); });
        const QStringList deepSongs = makeLongBranchingTree(songs);
        QCOMPARE(deepSongs.size(), 8 * 35);
        QStringList expected;
        for (const QString &song : deepSongs)
            expected.append(song + tooLong);
        expected.sort();

        for (const int spare : {2, 3, 4, 6, 1 << 20}) {
            DeepScan scan = scanInChild(folder, spare);
            QCOMPARE(scan.imported, 0);
            scan.problems.sort();
            QVERIFY2(scan.problems == expected, qPrintable(QStringLiteral("%1 spare: %2 of %3 lines, first %4")
                                                               .arg(spare)
                                                               .arg(scan.problems.size())
                                                               .arg(expected.size())
                                                               .arg(scan.problems.value(0).right(160))));
        }
        const QString notOpened = QStringLiteral(": this folder can't be read (%1), so nothing in it can be imported.")
                                      .arg(QString::fromLocal8Bit(strerror(EMFILE)));
        const DeepScan scan = scanInChild(folder, 1);
        QCOMPARE(scan.imported, 0);
        QVERIFY(!scan.problems.isEmpty());
        for (const QString &line : scan.problems)
            QVERIFY2(expected.contains(line) || line.endsWith(notOpened), qPrintable(line.right(160)));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestUnreachableFiles)
#include "tst_unreachablefiles.moc"
