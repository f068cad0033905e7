// Imports a folder of generated break-music files into an empty library, then again with nothing
// new, and prints files/s and MB/s next to sha256sum over the same files in the same run.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include "core/Logging.h"
#include "db/Database.h"
#include "library/BackgroundMusicImporter.h"

namespace {

// Writes one tagged sine-wave MP3 to `path` and blocks until ffmpeg ends. The result is false if
// ffmpeg can't start, runs longer than two minutes or exits with an error.
bool makeBase(const QString &path, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-b:a", "128k", "-metadata",
                  "title=Bench Tune", "-metadata", "artist=Bench Band", path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

// Hashes all the files with a single sha256sum process and returns the wall time, process start
// included. There is no time limit, since the run grows with the number of files.
double sha256sumSeconds(const QStringList &files)
{
    QElapsedTimer clock;
    clock.start();
    QProcess tool;
    // The hashes aren't needed, and sending them to the null device keeps QProcess from collecting
    // them in memory.
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(QStringLiteral("sha256sum"), files);
    tool.waitForFinished(-1);
    return clock.elapsed() / 1000.0;
}

// The last column is the time relative to `reference`: 3 s against a reference of 2 s prints
// 1.50x, so a lower figure is faster.
void print(const char *name, double seconds, int files, double megabytes, double reference)
{
    std::printf("%-28s %8.2f s %9.0f files/s %8.0f MB/s   %.2fx sha256sum\n", name, seconds, files / seconds,
                megabytes / seconds, seconds / reference);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Logging::ensureDefaultLogger()->set_level(spdlog::level::warn);
    int fileCount = 2000;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--files"));
    // Index 0 is the program's own name, so a real option is found at 1 or later, and a value has
    // to follow it.
    if (at > 0 && at + 1 < args.size())
        fileCount = args.at(at + 1).toInt();

    // Declared before the database, so the directory is removed only after the database object has
    // been destroyed.
    QTemporaryDir temp;
    const QString folder = temp.path() + QStringLiteral("/music");
    QDir().mkpath(folder);
    const QString base = temp.path() + QStringLiteral("/base.mp3");
    // 64 s at 128 kbit/s: about 1 MB.
    if (!makeBase(base, 64)) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    QFile baseFile(base);
    baseFile.open(QIODevice::ReadOnly);
    const QByteArray bytes = baseFile.readAll();
    QStringList files;
    for (int i = 0; i < fileCount; ++i) {
        // The track number is the plain index, which keeps file names unique while the artists
        // repeat after 97: file 100 is "Artist 3 - Track 100.mp3".
        const QString path = folder + QStringLiteral("/Artist %1 - Track %2.mp3").arg(i % 97).arg(i);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        // A different tail for each file, so every one is new to the library.
        out.write(QByteArray::number(i).rightJustified(16, '0'));
        files.append(path);
    }
    // The 16 is the tail appended to each copy, for example 0000000000000042 for file 42.
    const double megabytes = double(bytes.size() + 16) * fileCount / (1024.0 * 1024.0);
    std::printf("%d files of %.2f MB (%.0f MB), page cache warm\n", fileCount, megabytes / fileCount, megabytes);

    sha256sumSeconds(files); // warms the cache
    const double shaFirst = sha256sumSeconds(files);
    print("sha256sum", shaFirst, fileCount, megabytes, shaFirst);

    Database db;
    if (!db.open(temp.path() + QStringLiteral("/tunemill.db"))) {
        std::fprintf(stderr, "database failed\n");
        return 1;
    }
    BackgroundMusicImporter importer(&db);
    // The folder is listed before the clock starts, so the import times don't include finding the
    // files.
    const QStringList listed = BackgroundMusicImporter::listAudioFiles(folder);
    QElapsedTimer clock;
    clock.start();
    const ImportResult first = importer.importFiles(listed);
    const double firstSeconds = clock.elapsed() / 1000.0;
    clock.restart();
    // The same list goes to the same importer and database, so this run measures how fast files
    // already in the library are dealt with.
    const ImportResult again = importer.importFiles(listed);
    const double againSeconds = clock.elapsed() / 1000.0;
    const double shaSecond = sha256sumSeconds(files);
    // One sha256sum run comes before the imports and one after. Their mean evens out a change in
    // machine speed meanwhile: 2.0 s and 2.2 s give a reference of 2.1 s.
    const double reference = (shaFirst + shaSecond) / 2;
    print("import into empty library", firstSeconds, fileCount, megabytes, reference);
    print("import again, nothing new", againSeconds, fileCount, megabytes, reference);
    std::printf("sha256sum again: %.2f s; imported %d, skipped %d; then imported %d, skipped %d\n", shaSecond,
                first.imported, first.skipped, again.imported, again.skipped);
    return 0;
}
