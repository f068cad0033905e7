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
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "core/Logging.h"
#include "db/Database.h"
#include "db/DatabaseRows.h"
#include "db/SongSearchIndex.h"

namespace {

using namespace BenchSupport;

// Runs `statement` `runs` times in the sqlite3 tool with its rows thrown away; the median of the
// tool's own "Run Time: real" figures in milliseconds (which it gives to the millisecond), or -1
// when the tool cannot run.
double sqliteCliMedian(const QString &path, const QString &statement, const QStringList &parameters, int runs)
{
    // The timer lines still reach standard output while the rows go to /dev/null, so the text read
    // back below stays small however many rows a statement gives.
    QString script = QStringLiteral(".timer on\n.output /dev/null\n");
    for (const QString &p : parameters)
        script += QStringLiteral(".parameter set %1\n").arg(p);
    // The statement is repeated inside one session, so each run prints its own timer line and
    // starting the tool is not part of any figure.
    for (int i = 0; i < runs; ++i)
        script += statement + QStringLiteral(";\n");
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {path});
    if (!sqlite.waitForStarted())
        return -1;
    sqlite.write(script.toUtf8());
    // Closing the input is what makes the tool finish. Without it the tool would go on waiting for
    // more commands, and the wait below, which has no time limit, would never return.
    sqlite.closeWriteChannel();
    sqlite.waitForFinished(-1);
    QList<double> times;
    static const QRegularExpression runTime(QStringLiteral("Run Time: real ([0-9.]+)"));
    auto it = runTime.globalMatch(QString::fromUtf8(sqlite.readAllStandardOutput()));
    // The tool reports seconds, so 0.042 becomes 42 ms.
    while (it.hasNext())
        times.append(it.next().captured(1).toDouble() * 1000.0);
    // There must be exactly one time per run. If the tool stopped early or rejected the script,
    // the count differs and the answer is -1 and not a median of what happened to arrive.
    return times.size() == runs ? median(times) : -1;
}

// Tells apart the three answers of sqliteCliMedian. A positive time gives a ratio, such as 60 ms
// against 50 ms as 1.20x. Zero means the run was too short for the tool's clock, so there is
// nothing to divide by. A negative one prints as n/a.
void printRow(const char *what, double ours, double cli)
{
    if (cli > 0)
        std::printf("%-28s %10.1f ms %10.1f ms %8.2fx\n", what, ours, cli, ours / cli);
    else if (cli == 0)
        std::printf("%-28s %10.1f ms %13s %9s\n", what, ours, "< 1 ms", "");
    else
        std::printf("%-28s %10.1f ms %13s %9s\n", what, ours, "n/a", "");
}

// The search exactly as one LIKE statement over the table answers it, on a connection of its own.
qsizetype statementSearch(const QString &connection, const QStringList &words, int limit)
{
    QStringList conditions;
    // Each word gets a condition and a numbered placeholder of its own, and AND joins them: two
    // words use :w0 and :w1, and a song must contain both, in any order. At least one word is
    // needed, because the fixed text before the conditions already ends in AND.
    for (qsizetype i = 0; i < words.size(); ++i)
        conditions.append(QStringLiteral("(artist || ' ' || title) LIKE :w%1 ESCAPE '\\'").arg(i));
    QSqlQuery q(QSqlDatabase::database(connection));
    // Forward-only reading lets Qt drop each row once it has been passed, so the figure is not
    // burdened with caching a result that is read once.
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM songs WHERE category = 'karaoke' AND is_bad = 0 AND ")
                  .arg(QLatin1String(DatabaseRows::songListColumns)) +
              conditions.join(QLatin1String(" AND ")) + QStringLiteral(" ORDER BY artist, title LIMIT :limit"));
    for (qsizetype i = 0; i < words.size(); ++i)
        q.bindValue(QStringLiteral(":w%1").arg(i), QLatin1Char('%') + words.at(i) + QLatin1Char('%'));
    q.bindValue(QStringLiteral(":limit"), limit);
    qsizetype rows = 0;
    if (q.exec()) {
        while (q.next()) {
            // The item is built and thrown away on purpose, so that the time includes turning rows
            // into list items and not just stepping over them.
            DatabaseRows::songListItemFromQuery(q);
            ++rows;
        }
    }
    return rows;
}

// The singers' search from the index beside the statement it replaces, on a library of `count`
// songs: a word with no hits, a rare pair of words and a word with many hits.
void compareSearch(int count, int runs)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("search.db"));
    const QList<Song> songs = generatedLibrary(count);
    {
        // The block closes the filling connection before the open below is timed, so that open
        // meets a finished file already holding all the songs.
        Database filler;
        if (!filler.open(path) || !filler.beginBulkOperation())
            return;
        for (const Song &s : songs)
            filler.addSong(s);
        filler.commitBulkOperation();
    }
    Database db;
    double openMs = millisecondsOf([&] { db.open(path); });
    const QString connection = QStringLiteral("statement-%1").arg(count);
    {
        // The handle goes out of scope here while the connection stays registered under its name,
        // which is how statementSearch finds it. A handle still alive at removeDatabase at the end
        // would make Qt warn that the connection is in use.
        QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        plain.setDatabaseName(path);
        plain.open();
    }
    // Memory of the index against the text it holds, built apart from the library's own.
    SongSearchIndex index;
    qsizetype textBytes = 0;
    for (int i = 0; i < songs.size(); ++i) {
        // Bad songs are left out because the search statement excludes them too. Counting them
        // would make the index look larger than the one the search needs.
        if (songs.at(i).isBad)
            continue;
        const QByteArray artist = songs.at(i).artist.toUtf8();
        const QByteArray title = songs.at(i).title.toUtf8();
        index.add(i + 1, artist, title);
        // The extra byte stands for the space that the statement puts between artist and title:
        // "Abba" and "Waterloo" count as 4 + 1 + 8 = 13 bytes.
        textBytes += artist.size() + 1 + title.size();
    }
    // The index is completed before its memory is read for the heading below.
    index.finishRebuild();

    const Song &rare = songs.at(count / 2 + 1);
    const struct {
        const char *kind;
        QStringList words;
    } searches[] = {
        {"no hits", {QStringLiteral("zzqx")}},
        {"rare (artist + title word)", {rare.artist, rare.title.section(QLatin1Char(' '), -1)}},
        {"many hits", {QStringLiteral("love")}},
    };
    std::printf("\n%d songs (open with index %.0f ms; index %.1f MB for %.1f MB of text, %.2fx)\n", count, openMs,
                index.memoryBytes() / 1048576.0, textBytes / 1048576.0, double(index.memoryBytes()) / textBytes);
    std::printf("%-34s %12s %14s %9s\n", "search, limit 50", "index", "statement", "ratio");
    for (const auto &s : searches) {
        qsizetype ours = 0;
        qsizetype theirs = 0;
        const double indexMs = medianOfRuns(runs, [&] { ours = db.searchKaraokeSongs(s.words, 50).size(); });
        // The statement gets half the runs, 3 for the default 7, but never fewer than one. Both
        // searches use the same limit of 50, so their row counts can be compared.
        const double statementMs =
            medianOfRuns(std::max(1, runs / 2), [&] { theirs = statementSearch(connection, s.words, 50); });
        // The floor of 0.001 ms keeps the ratio finite when the index answers faster than the
        // clock can tell: 20 ms against 0 prints as 20000x. The warning at the end compares the
        // number of rows, not which rows they are.
        std::printf("%-34s %9.2f ms %11.2f ms %8.0fx%s\n",
                    qPrintable(QStringLiteral("%1 (%2 rows)").arg(QLatin1String(s.kind)).arg(ours)), indexMs,
                    statementMs, statementMs / std::max(indexMs, 0.001), ours == theirs ? "" : "  ROWS DIFFER");
    }
    // Removing the connection frees its name and closes the file before the temporary folder is
    // deleted.
    QSqlDatabase::removeDatabase(connection);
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
    parser.addOption({QStringLiteral("search-sizes"),
                      QStringLiteral("Library sizes for the index against the statement (comma-separated)."),
                      QStringLiteral("list"), QStringLiteral("10000,100000,1000000")});
    parser.process(app);
    // Text that is not a number converts to 0, and the lower bound turns that into 1, so later
    // code can rely on at least one song and one run.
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
    // The time covers the whole bulk operation including the commit, while the songs were
    // generated beforehand and are not counted.
    const double insertMs = millisecondsOf([&] {
        inserted = db.beginBulkOperation();
        // The call stands to the left of && so that it is made for every song, even after one has
        // failed. With the flag first, a failure would skip the remaining inserts and make the
        // time meaningless.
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
    // Each lambda also stores its row count, which later goes into the row's label, so a fast time
    // with the wrong number of rows can be noticed in the report.
    const double listMs = medianOfRuns(runs, [&] { listed = db.karaokeSongList().size(); });
    const double hitMs = medianOfRuns(runs, [&] { hits = db.searchKaraokeSongs({hitWord}, limit).size(); });
    const double missMs = medianOfRuns(runs, [&] { misses = db.searchKaraokeSongs({missWord}, limit).size(); });
    // A phone may send a search of any length; only the first words are used. Every word but the
    // last matches nearly every song.
    const QStringList longSearch = QStringList(99, QStringLiteral("a")) << missWord;
    qsizetype longHits = 0;
    const double longMs = medianOfRuns(runs, [&] { longHits = db.searchKaraokeSongs(longSearch, limit).size(); });

    const QString columns = QLatin1String(DatabaseRows::songListColumns);
    // The statements sent to the tool select the same columns as the library's own code, so both
    // sides fetch the same data. The list keeps bad songs, whereas the search below leaves them
    // out.
    const QString listSql =
        QStringLiteral("SELECT %1 FROM songs WHERE category = 'karaoke' ORDER BY artist, title").arg(columns);
    const QString searchSql = QStringLiteral("SELECT %1 FROM songs WHERE category = 'karaoke' AND is_bad = 0 AND "
                                             "(artist || ' ' || title) LIKE :w0 ESCAPE '\\' ORDER BY artist, title "
                                             "LIMIT :limit")
                                  .arg(columns);
    // A line for the tool's parameter command, name first and value after it, so the script reads
    // ".parameter set :limit 50".
    const QString limitParameter = QStringLiteral(":limit %1").arg(limit);
    const double listCli = sqliteCliMedian(path, listSql, {}, runs);
    // Only %1 is replaced here and the percent signs around it stay, so the parameter becomes
    // '%love%', a match anywhere in the text. The single quotes make the tool take it as text.
    const double hitCli =
        sqliteCliMedian(path, searchSql, {QStringLiteral(":w0 '%%1%'").arg(hitWord), limitParameter}, runs);
    const double missCli =
        sqliteCliMedian(path, searchSql, {QStringLiteral(":w0 '%%1%'").arg(missWord), limitParameter}, runs);

    std::printf("Generated library: %d songs, median of %d runs (sqlite3 %s)\n", songCount, runs,
                listCli > 0 ? "command-line tool" : "tool not found");
    std::printf("%-28s %13s %13s %9s\n", "", "Tunemill", "sqlite3", "ratio");
    // The insert has no counterpart in the command-line tool, so its two columns stay empty and it
    // is set against a fixed target.
    std::printf("%-28s %10.1f ms %13s %9s   (target under 2000 ms for 100000)\n", "bulk insert (addSong)", insertMs, "",
                "");
    printRow(qPrintable(QStringLiteral("karaokeSongList (%1 rows)").arg(listed)), listMs, listCli);
    printRow(qPrintable(QStringLiteral("search \"%1\" (%2 rows)").arg(hitWord).arg(hits)), hitMs, hitCli);
    printRow(qPrintable(QStringLiteral("search \"%1\" (%2 rows)").arg(missWord).arg(misses)), missMs, missCli);
    std::printf("%-28s %10.1f ms   (first %d words used)\n",
                qPrintable(QStringLiteral("search of 100 words (%1 rows)").arg(longHits)), longMs,
                Database::maxSearchWords);
    std::printf("Target: each ratio within 1.20x of the command-line tool.\n");

    // Each size builds a library, file and index of its own and drops them before the next. Empty
    // entries are skipped, so "10000,,100000" runs two sizes. The largest default, a million
    // songs, takes far more time and memory than the rest of the benchmark.
    for (const QString &size : parser.value(QStringLiteral("search-sizes")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        compareSearch(std::max(1, size.toInt()), runs);
    std::printf("Targets: every search under 5 ms at 100000 songs (at least 10x the statement for no-hit and rare "
                "ones), under 50 ms at 1000000; the index under 2x its text.\n");
    return 0;
}
