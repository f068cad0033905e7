// What checking the library file's pages costs when the library is opened, on generated libraries
// of 100,000 and 1,000,000 songs: the whole open, the page check alone on a connection of its own,
// and the library list that start-up reads right after the open, for scale.
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "core/Logging.h"
#include "db/Database.h"

namespace {

using namespace BenchSupport;

// PRAGMA quick_check on a plain connection of its own; false unless the answer is "ok".
bool quickCheck(const QString &path)
{
    bool ok = false;
    {
        QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        plain.setDatabaseName(path);
        if (plain.open()) {
            QSqlQuery q(plain);
            ok = q.exec(QStringLiteral("PRAGMA quick_check")) && q.next()
                 && q.value(0).toString() == QLatin1String("ok") && !q.next();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return ok;
}

void measure(int count, int runs)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tunemill.db"));
    {
        Database filler;
        if (!filler.open(path) || !filler.beginBulkOperation())
            return;
        for (const Song &s : generatedLibrary(count))
            filler.addSong(s);
        filler.commitBulkOperation();
    }
    bool checked = true;
    const double checkMs = medianOfRuns(runs, [&] { checked = quickCheck(path) && checked; });
    bool opened = true;
    const double openMs = medianOfRuns(runs, [&] {
        Database db;
        opened = db.open(path) && opened;
    });
    Database db;
    db.open(path);
    qsizetype rows = 0;
    const double listMs = medianOfRuns(runs, [&] { rows = db.karaokeSongList().size(); });
    std::printf("%9d songs, %6.1f MB: open %8.1f ms, of it the page check %8.1f ms (%4.1f%%); "
                "karaokeSongList %8.1f ms (%lld rows); check / list %.2fx%s\n",
                count, QFileInfo(path).size() / 1048576.0, openMs, checkMs, 100.0 * checkMs / openMs, listMs,
                static_cast<long long>(rows), checkMs / listMs, checked && opened ? "" : "  CHECK OR OPEN FAILED");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("songs"), QStringLiteral("Library sizes, comma-separated."), QStringLiteral("n"),
                      QStringLiteral("100000,1000000")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each figure (median)."), QStringLiteral("n"),
                      QStringLiteral("5")});
    parser.process(app);
    spdlog::set_level(spdlog::level::warn);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    std::printf("Opening the library, page cache warm, median of %d runs\n", runs);
    for (const QString &songs : parser.value(QStringLiteral("songs")).split(QLatin1Char(',')))
        measure(songs.toInt(), runs);
    return 0;
}
