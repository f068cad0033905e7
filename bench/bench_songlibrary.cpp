// Song library speed on a generated library: bulk insert, the library list and the singers'
// search, each beside the same statement run by the sqlite3 command-line tool on the same file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "core/Logging.h"
#include "db/Database.h"
#include "db/DatabaseRows.h"

namespace {

using namespace BenchSupport;

// Runs `statement` `runs` times in the sqlite3 tool with its rows thrown away; the median of the
// tool's own "Run Time: real" figures in milliseconds (which it gives to the millisecond), or -1
// when the tool cannot run.
double sqliteCliMedian(const QString &path, const QString &statement, const QStringList &parameters, int runs)
{
    QString script = QStringLiteral(".timer on\n.output /dev/null\n");
    for (const QString &p : parameters)
        script += QStringLiteral(".parameter set %1\n").arg(p);
    for (int i = 0; i < runs; ++i)
        script += statement + QStringLiteral(";\n");
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {path});
    if (!sqlite.waitForStarted())
        return -1;
    sqlite.write(script.toUtf8());
    sqlite.closeWriteChannel();
    sqlite.waitForFinished(-1);
    QList<double> times;
    static const QRegularExpression runTime(QStringLiteral("Run Time: real ([0-9.]+)"));
    auto it = runTime.globalMatch(QString::fromUtf8(sqlite.readAllStandardOutput()));
    while (it.hasNext())
        times.append(it.next().captured(1).toDouble() * 1000.0);
    return times.size() == runs ? median(times) : -1;
}

void printRow(const char *what, double ours, double cli)
{
    if (cli > 0)
        std::printf("%-28s %10.1f ms %10.1f ms %8.2fx\n", what, ours, cli, ours / cli);
    else if (cli == 0)
        std::printf("%-28s %10.1f ms %13s %9s\n", what, ours, "< 1 ms", "");
    else
        std::printf("%-28s %10.1f ms %13s %9s\n", what, ours, "n/a", "");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Song library benchmark"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("songs"), QStringLiteral("Songs in the generated library."), QStringLiteral("n"),
                      QStringLiteral("100000")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each query (median shown)."), QStringLiteral("n"),
                      QStringLiteral("7")});
    parser.process(app);
    const int songCount = std::max(1, parser.value(QStringLiteral("songs")).toInt());
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());

    Logging::ensureDefaultLogger()->set_level(spdlog::level::warn);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.db"));
    Database db;
    if (!db.open(path)) {
        std::fprintf(stderr, "could not open %s\n", qPrintable(path));
        return 1;
    }

    const QList<Song> songs = generatedLibrary(songCount);
    bool inserted = true;
    const double insertMs = millisecondsOf([&] {
        inserted = db.beginBulkOperation();
        for (const Song &s : songs)
            inserted = db.addSong(s).has_value() && inserted;
        inserted = db.commitBulkOperation() && inserted;
    });
    if (!inserted) {
        std::fprintf(stderr, "bulk insert failed\n");
        return 1;
    }

    const int limit = 50;
    const QString hitWord = QStringLiteral("love");
    const QString missWord = QStringLiteral("zzqx");
    qsizetype listed = 0;
    qsizetype hits = 0;
    qsizetype misses = 0;
    const double listMs = medianOfRuns(runs, [&] { listed = db.karaokeSongList().size(); });
    const double hitMs = medianOfRuns(runs, [&] { hits = db.searchKaraokeSongs({hitWord}, limit).size(); });
    const double missMs = medianOfRuns(runs, [&] { misses = db.searchKaraokeSongs({missWord}, limit).size(); });
    // A phone may send a search of any length; only the first words are used. Every word but the
    // last matches nearly every song.
    const QStringList longSearch = QStringList(99, QStringLiteral("a")) << missWord;
    qsizetype longHits = 0;
    const double longMs = medianOfRuns(runs, [&] { longHits = db.searchKaraokeSongs(longSearch, limit).size(); });

    const QString columns = QLatin1String(DatabaseRows::songListColumns);
    const QString listSql =
        QStringLiteral("SELECT %1 FROM songs WHERE category = 'karaoke' ORDER BY artist, title").arg(columns);
    const QString searchSql = QStringLiteral("SELECT %1 FROM songs WHERE category = 'karaoke' AND is_bad = 0 AND "
                                             "(artist || ' ' || title) LIKE :w0 ESCAPE '\\' ORDER BY artist, title "
                                             "LIMIT :limit")
                                  .arg(columns);
    const QString limitParameter = QStringLiteral(":limit %1").arg(limit);
    const double listCli = sqliteCliMedian(path, listSql, {}, runs);
    const double hitCli =
        sqliteCliMedian(path, searchSql, {QStringLiteral(":w0 '%%1%'").arg(hitWord), limitParameter}, runs);
    const double missCli =
        sqliteCliMedian(path, searchSql, {QStringLiteral(":w0 '%%1%'").arg(missWord), limitParameter}, runs);

    std::printf("Generated library: %d songs, median of %d runs (sqlite3 %s)\n", songCount, runs,
                listCli > 0 ? "command-line tool" : "tool not found");
    std::printf("%-28s %13s %13s %9s\n", "", "Tunemill", "sqlite3", "ratio");
    std::printf("%-28s %10.1f ms %13s %9s   (target under 2000 ms for 100000)\n", "bulk insert (addSong)", insertMs, "",
                "");
    printRow(qPrintable(QStringLiteral("karaokeSongList (%1 rows)").arg(listed)), listMs, listCli);
    printRow(qPrintable(QStringLiteral("search \"%1\" (%2 rows)").arg(hitWord).arg(hits)), hitMs, hitCli);
    printRow(qPrintable(QStringLiteral("search \"%1\" (%2 rows)").arg(missWord).arg(misses)), missMs, missCli);
    std::printf("%-28s %10.1f ms   (first %d words used)\n",
                qPrintable(QStringLiteral("search of 100 words (%1 rows)").arg(longHits)), longMs,
                Database::maxSearchWords);
    std::printf("Target: each ratio within 1.20x of the command-line tool.\n");
    return 0;
}
