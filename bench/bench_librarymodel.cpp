// The library table and the missing-file check on a generated library: filling SongTableModel
// beside the query alone, sorting it by artist and by title, the memory of its rows, and the
// missing-file check over songs whose files are on the local disk.
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "core/Logging.h"
#include "db/Database.h"
#include "library/MissingFileCheck.h"
#include "library/SongTableModel.h"

using namespace BenchSupport;

namespace {

// Resident memory of this process in bytes, from the kernel's statm.
qint64 residentBytes()
{
    // The second field of statm is the resident page count, turned into bytes here with 4 KiB
    // pages. An unreadable or short file gives 0.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
}

// What the rows hold: the records and the text of their strings.
qint64 rowBytes(const SongTableModel &model)
{
    // Starts with the fixed size of the records; the loop then adds the text that each non-empty
    // string holds outside its record.
    qint64 bytes = qint64(model.rowCount()) * qint64(sizeof(SongListItem));
    for (int r = 0; r < model.rowCount(); ++r) {
        const SongListItem &s = model.songAt(r);
        // Each string counts its capacity and terminator at two bytes a character, plus 16 bytes:
        // a capacity of 10 adds 16 + 22 = 38. Text shared between rows is counted once for each
        // row.
        for (const QString *text : {&s.artist, &s.title, &s.songId})
            if (!text->isEmpty())
                bytes += 16 + (text->capacity() + 1) * 2;
    }
    return bytes;
}

// Creates an empty file, or empties an existing one. The folder must already exist, because
// opening a file for writing doesn't create it.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Library table and missing-file check benchmark"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("songs"), QStringLiteral("Songs in the generated library."), QStringLiteral("n"),
                      QStringLiteral("100000")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each step (median shown)."), QStringLiteral("n"),
                      QStringLiteral("7")});
    parser.process(app);
    const int songCount = std::max(1, parser.value(QStringLiteral("songs")).toInt());
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    Logging::ensureDefaultLogger()->set_level(spdlog::level::warn);

    QTemporaryDir work;
    const QString mediaRoot = work.path() + QStringLiteral("/media");
    QList<Song> songs = generatedLibrary(songCount);
    // Real files on the local disk for the missing-file check: 100 folders, one song in 50 lost.
    int lost = 0;
    for (int i = 0; i < songs.size(); ++i) {
        Song &s = songs[i];
        const QString folder = QStringLiteral("%1/%2").arg(mediaRoot).arg(i % 100);
        const QString base = QStringLiteral("%1/%2").arg(folder).arg(i);
        s.filePath = base + (s.mediaType == MediaType::Cdg ? QStringLiteral(".mp3") : QStringLiteral(".mp4"));
        s.cdgPath = s.mediaType == MediaType::Cdg ? base + QStringLiteral(".cdg") : QString();
        if (i < 100)
            QDir().mkpath(folder);
        if (i % 50 == 0) {
            ++lost;
            continue;
        }
        touch(s.filePath);
        if (!s.cdgPath.isEmpty())
            touch(s.cdgPath);
    }

    Database db;
    if (!db.open(work.path() + QStringLiteral("/tunemill.db")))
        return 1;
    db.beginBulkOperation();
    for (const Song &s : songs)
        db.addSong(s);
    db.commitBulkOperation();
    songs.clear();
    std::printf("Library of %d songs (%d with a lost file), median of %d runs\n\n", songCount, lost, runs);

    const double query = medianOfRuns(runs, [&] { (void)db.karaokeSongList(); });
    SongTableModel model;
    const double fill = medianOfRuns(runs, [&] { model.setSongs(db.karaokeSongList()); });
    std::printf("%-34s %10.1f ms\n", "karaokeSongList alone", query);
    std::printf("%-34s %10.1f ms  (%+.1f%% over the query; target at most +25%%)\n", "karaokeSongList + setSongs", fill,
                query > 0 ? (fill / query - 1) * 100 : 0.0);

    QList<double> byTitle;
    QList<double> byArtist;
    for (int i = 0; i < runs; ++i) {
        model.setSongs(db.karaokeSongList());
        byTitle.append(millisecondsOf([&] { model.sort(SongTableModel::TitleColumn); }));
        byArtist.append(millisecondsOf([&] { model.sort(SongTableModel::ArtistColumn); }));
    }
    std::printf("%-34s %10.1f ms  (target under 200 ms)\n", "sort by title (from artist order)", median(byTitle));
    std::printf("%-34s %10.1f ms  (target under 200 ms)\n", "sort by artist (from title order)", median(byArtist));

    // As the window does them: clearing the search box hands the whole list back to the table
    // under the sort the header shows, and "Mark as Bad" or an edit hands one changed row.
    const QList<SongListItem> list = db.karaokeSongList();
    SongTableModel unsortedModel;
    const double unsortedFill = medianOfRuns(runs, [&] { unsortedModel.setSongs(list); });
    std::printf("%-34s %10.1f ms\n", "setSongs, no sort kept", unsortedFill);
    for (const int column : {int(SongTableModel::ArtistColumn), int(SongTableModel::TitleColumn)}) {
        const char *name = column == SongTableModel::ArtistColumn ? "artist" : "title";
        model.sort(column);
        const double sortedFill = medianOfRuns(runs, [&] { model.setSongs(list); });
        std::printf("setSongs, sort by %-16s %10.1f ms  (target at 100,000 songs: under %.1f ms, 2x unsorted + 20 ms)\n",
                    name, sortedFill, 2 * unsortedFill + 20);
        // A row from the middle of the table: marked bad (it keeps its place), then renamed (it
        // moves), each change undone by the next run.
        SongListItem row = model.songAt(model.rowCount() / 2);
        QList<double> marked;
        QList<double> renamed;
        for (int i = 0; i < runs; ++i) {
            row.isBad = !row.isBad;
            marked.append(millisecondsOf([&] { model.updateSong(row); }));
            row.artist = i % 2 ? QStringLiteral("Aaa") : QStringLiteral("Zzz");
            row.title = row.artist;
            renamed.append(millisecondsOf([&] { model.updateSong(row); }));
        }
        std::printf("updateSong, sort by %-14s %10.2f ms marked bad, %.2f ms renamed  (target at 1,000,000 songs: "
                    "under %.1f ms, 5%% of the sorted setSongs)\n",
                    name, median(marked), median(renamed), sortedFill * 0.05);
    }
    std::printf("\n");

    model.setSongs({});
    const qint64 before = residentBytes();
    model.setSongs(db.karaokeSongList());
    const qint64 after = residentBytes();
    std::printf("%-34s %10.1f MB resident growth, %.1f MB in the rows (target under 60 MB)\n\n", "model rows",
                double(after - before) / (1024 * 1024), double(rowBytes(model)) / (1024 * 1024));

    const QList<Song> all = db.allSongs();
    for (const char *pass : {"first pass", "second pass"}) {
        int missing = 0;
        const double ms = millisecondsOf([&] {
            for (const Song &s : all)
                if (MissingFileCheck::checkSong(s))
                    ++missing;
        });
        std::printf("missing-file check, %-13s %10.1f ms  %9.0f songs/s, %d missing (target at least 50,000/s)\n", pass,
                    ms, ms > 0 ? all.size() / (ms / 1000) : 0.0, missing);
    }
    return 0;
}
