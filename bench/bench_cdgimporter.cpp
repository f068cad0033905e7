// Imports a generated song tree the way a song-folder scan does (one run per directory, one
// importer and one known-path session for the whole scan, committed on the session's time
// budget), then scans it again with nothing
// new, and prints the figures. Driven by import_tree.py, which builds the trees.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

#include "core/Logging.h"
#include "db/Database.h"
#include "library/CdgImporter.h"

namespace {

// The kernel's high-water mark for this process, which Linux reports in KiB. It doesn't fall when
// memory is freed, so the value read after the second scan also covers the first.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// KindCount must stay last: it sizes the arrays indexed by kind. kindNames has to follow the same
// order.
enum Kind { Pair, Zip, Video, Other, KindCount };
const char *kindNames[KindCount] = {"cdg+audio", "zip", "mp4", "other"};

// Sorts a file by its suffix alone, ignoring case, so "Song.CDG" counts as Pair. The audio file
// beside it isn't looked for here.
Kind kindOf(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("cdg"))
        return Pair;
    if (suffix == QLatin1String("zip"))
        return Zip;
    if (suffix == QLatin1String("mp4"))
        return Video;
    return Other;
}

// The figures of one scan, filled by scan and read by print. Times are in seconds, and
// knownPathSeconds and scanSeconds are both part of totalSeconds.
struct Pass {
    double knownPathSeconds = 0;
    double scanSeconds = 0;
    double totalSeconds = 0;
    // Counts the callbacks received, so it covers only files given to the importer, not everything
    // on disk.
    int handed = 0;
    ImportResult result;
    double kindSeconds[KindCount] = {};
    int kindCount[KindCount] = {};
    // The tenths stay at zero or empty when fewer than ten files are listed, and print then leaves
    // those lines out.
    double firstTenthSeconds = 0;
    double lastTenthSeconds = 0;
    std::vector<double> tenthSeconds;
};

// One whole scan of `tree`. Time between two callbacks is charged to the earlier file's kind.
Pass scan(Database &db, const QString &tree)
{
    Pass pass;
    ImportPattern pattern;
    pattern.delimiter = QStringLiteral("-");
    pattern.fieldOrder = {QStringLiteral("song_id"), QStringLiteral("artist"), QStringLiteral("title")};

    // The clock starts before the importer and session are built, so their construction is what
    // knownPathSeconds measures.
    QElapsedTimer clock;
    clock.start();
    CdgImporter importer(&db);
    // The session is built on the importer and so must come after it; it is also destroyed first.
    CdgImporter::ScanSession session(importer);
    pass.knownPathSeconds = clock.nsecsElapsed() / 1e9;
    const QMap<QString, QStringList> dirs = session.scanFolder(tree);
    pass.scanSeconds = clock.nsecsElapsed() / 1e9 - pass.knownPathSeconds;

    qsizetype total = 0;
    for (const QStringList &files : dirs)
        total += files.size();
    const qsizetype tenth = qMax<qsizetype>(1, total / 10);

    // Holds one time for each callback plus a closing one, so every file has a gap that ends at
    // the next entry.
    std::vector<double> stamps;
    stamps.reserve(size_t(total) + 1);
    std::vector<Kind> kinds;
    kinds.reserve(size_t(total));
    auto onFile = [&](const QString &name) {
        stamps.push_back(clock.nsecsElapsed() / 1e9);
        kinds.push_back(kindOf(name));
        return true;
    };
    // A directory's commit falls into the gap after its last file and is charged to that file.
    for (auto it = dirs.cbegin(); it != dirs.cend(); ++it)
        importer.importFolderFiles(it.value(), pattern, pass.result, onFile);
    // Has to run before the closing stamp, so that the session's last work counts in the total and
    // in the last file's gap.
    session.finish(pass.result);
    stamps.push_back(clock.nsecsElapsed() / 1e9);
    pass.totalSeconds = stamps.back();
    pass.handed = int(kinds.size());

    for (size_t i = 0; i < kinds.size(); ++i) {
        // With stamps 1.0, 1.3 and 1.4 for a Pair and then a Zip, Pair is charged 0.3 s and Zip
        // 0.1 s.
        pass.kindSeconds[kinds[i]] += stamps[i + 1] - stamps[i];
        pass.kindCount[kinds[i]] += 1;
    }
    // The indexes below count listed files, so they rely on onFile being called once for each of
    // them, which gives `stamps` total + 1 entries.
    if (total >= 10) {
        pass.firstTenthSeconds = stamps[size_t(tenth)] - stamps[0];
        pass.lastTenthSeconds = stamps[size_t(total)] - stamps[size_t(total - tenth)];
        // Multiplying before dividing spreads the remainder over the slices: 25 files are cut at
        // 0, 2, 5, 7 and so on up to 25, so no file is left out.
        for (int t = 0; t < 10; ++t)
            pass.tenthSeconds.push_back(stamps[size_t(total * (t + 1) / 10)] - stamps[size_t(total * t / 10)]);
    }
    return pass;
}

// `diskFiles` is the caller's count of the whole tree, used only for the files-on-disk rate. The
// other rates use the files handed to the importer.
void print(const char *label, const Pass &pass, qsizetype diskFiles)
{
    const qsizetype tenth = qMax(1, pass.handed / 10);
    std::printf("%s: %.3f s (library paths %.3f s, directory listing %.3f s), %d karaoke files handed in, "
                "%d imported, %d skipped, %d problems\n",
                label, pass.totalSeconds, pass.knownPathSeconds, pass.scanSeconds, pass.handed, pass.result.imported,
                pass.result.skipped, int(pass.result.problems.size()));
    if (pass.totalSeconds > 0)
        std::printf("  whole tree: %.0f files on disk per second\n", double(diskFiles) / pass.totalSeconds);
    for (int k = 0; k < KindCount; ++k) {
        if (pass.kindCount[k] == 0)
            continue;
        const double perSecond = pass.kindSeconds[k] > 0 ? pass.kindCount[k] / pass.kindSeconds[k] : 0;
        std::printf("  %-9s %6d songs in %.3f s: %.0f songs/s", kindNames[k], pass.kindCount[k], pass.kindSeconds[k],
                    perSecond);
        // A pair is one callback but two files on disk, so 40 songs/s is also shown as 80 files/s.
        if (k == Pair)
            std::printf(" (%.0f files/s, two files a song)", 2 * perSecond);
        std::printf("\n");
    }
    if (pass.firstTenthSeconds > 0 && pass.lastTenthSeconds > 0)
        std::printf("  first tenth %.0f files/s, last tenth %.0f files/s\n", tenth / pass.firstTenthSeconds,
                    tenth / pass.lastTenthSeconds);
    if (!pass.tenthSeconds.empty()) {
        std::printf("  each tenth, files/s:");
        for (double seconds : pass.tenthSeconds)
            std::printf(" %.0f", seconds > 0 ? pass.handed / 10.0 / seconds : 0.0);
        std::printf("\n");
    }
}

} // namespace

// Exits with 2 for missing arguments and 1 if the database can't be opened.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <song tree> <new database file> <files on disk>\n", argv[0]);
        return 2;
    }
    Logging::ensureDefaultLogger();
    spdlog::set_level(spdlog::level::warn);
    const QString tree = QString::fromLocal8Bit(argv[1]);
    const qsizetype diskFiles = QString::fromLatin1(argv[3]).toLongLong();

    Database db;
    if (!db.open(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "could not open the database\n");
        return 1;
    }
    // Both scans share the database but build their own importer and session, so the second one
    // learns the known paths afresh from what the first stored.
    const Pass first = scan(db, tree);
    print("first import", first, diskFiles);
    std::printf("  peak memory after first import: %.1f MiB\n", peakRssKiB() / 1024.0);
    const Pass again = scan(db, tree);
    print("re-scan, nothing new", again, diskFiles);
    std::printf("  peak memory: %.1f MiB\n", peakRssKiB() / 1024.0);
    return 0;
}
