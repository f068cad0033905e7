// Typing into the library's search box over a large library: the time from each key to the table
// showing its result while a CD+G song plays in the singer window (its 40 ms poll ticks are timed
// against their schedule), and, after the typing, the window's filter alone and the library's own
// search query timed over the same texts, so that neither holds back the poll being timed.
#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "BenchSupport.h"
#include "PlaybackFixtures.h"
#include "core/Logging.h"
#include "db/Database.h"
#include "playback/PlaybackController.h"
#include "ui/LibraryFilter.h"
#include "ui/MainWindow.h"

namespace {

// The list is taken by value, so sorting it leaves the caller's samples in the order they were
// measured. With no samples the answer is 0, which keeps the report printable.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // The rank is cut down to a whole index and held to the last element. With 50 values, p 50
    // reads index 25 and p 99 reads index 49, while p 100 works out as 50 and is held to 49, which
    // is how the callers get the maximum.
    const qsizetype index = std::min<qsizetype>(values.size() - 1, qsizetype(p / 100.0 * double(values.size())));
    return values.at(index);
}

struct Typing {
    // The box's text after each key, in the order typed.
    QStringList texts;
    QList<double> keyMs;
    QList<double> queryMs;
    QList<double> filterMs;
    int lastRows = 0;
};

// Types the word one key at a time, then clears the box; each key is timed until the table has
// painted. The show goes on in between, and nothing but the program runs on its thread.
Typing typeWord(QLineEdit *edit, QTableView *table, const QString &word, int rounds)
{
    Typing result;
    for (int round = 0; round < rounds; ++round) {
        edit->clear();
        QTest::qWait(100);
        for (const QChar key : word) {
            QElapsedTimer clock;
            clock.start();
            QTest::keyClick(edit, key.toLatin1());
            table->viewport()->repaint();
            result.keyMs << clock.nsecsElapsed() / 1e6;
            result.texts << edit->text();
            if (qEnvironmentVariableIsSet("BENCH_KEYS"))
                std::printf("    %-12s %6.1f ms\n", qPrintable(edit->text()), result.keyMs.last());
            result.lastRows = table->model()->rowCount();
            // A host types about five keys a second.
            QTest::qWait(120);
        }
    }
    return result;
}

// Runs the window's filter alone and the library's search query over the texts typed, in the same
// order (the filter narrows from its previous search), timing each.
void compareTyping(Database *db, LibraryFilter &filter, Typing &typing)
{
    for (const QString &text : std::as_const(typing.texts)) {
        const QStringList words = text.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        QElapsedTimer clock;
        clock.start();
        db->searchKaraokeSongs(words, 100000);
        typing.queryMs << clock.nsecsElapsed() / 1e6;
        clock.restart();
        if (text.trimmed().size() >= 2)
            filter.matching(words);
        typing.filterMs << clock.nsecsElapsed() / 1e6;
    }
}

// Prints one line for a word: the whole path from key to painted table first, then the two parts
// measured on their own, so it shows how much of the delay the filter or the query could explain.
void printTyping(const char *name, const Typing &typing)
{
    std::printf("  %-22s key to table p50 %5.1f ms  p99 %5.1f ms  max %5.1f ms | filter alone p50 %5.1f  p99 %5.1f ms"
                " | database search p50 %5.1f  p99 %5.1f ms | %d rows\n",
                name, percentile(typing.keyMs, 50), percentile(typing.keyMs, 99), percentile(typing.keyMs, 100),
                percentile(typing.filterMs, 50), percentile(typing.filterMs, 99), percentile(typing.queryMs, 50),
                percentile(typing.queryMs, 99), typing.lastRows);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("GST_PLUGIN_FEATURE_RANK", "dfbvideosink:none,fakeaudiosink:max");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tunemill"));
    QApplication::setApplicationName(QStringLiteral("TunemillBench"));
    Logging::ensureDefaultLogger()->set_level(spdlog::level::warn);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Library search-box benchmark"));
    parser.addHelpOption();
    QCommandLineOption songsOption(QStringLiteral("songs"), QStringLiteral("Songs in the library."), QStringLiteral("n"),
                                   QStringLiteral("100000"));
    QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Times each word is typed."),
                                    QStringLiteral("n"), QStringLiteral("5"));
    parser.addOptions({songsOption, roundsOption});
    parser.process(app);
    const int songCount = parser.value(songsOption).toInt();
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QTemporaryDir folder;
    PlaybackFixtures::useFakeVideoSinks();
    const QString media = folder.path() + QStringLiteral("/media");
    QDir().mkpath(media);
    if (!PlaybackFixtures::writeFile(media + QStringLiteral("/song.cdg"), PlaybackFixtures::secondsCdg(120))
        || !PlaybackFixtures::makeTone(media + QStringLiteral("/song.mp3"), 120000)) {
        std::fprintf(stderr, "Couldn't make the CD+G song\n");
        return 1;
    }

    MainWindowOptions options;
    options.dataFolder = folder.path() + QStringLiteral("/data");
    MainWindow window(options);
    Database *db = window.songDatabase();
    {
        const QList<Song> songs = BenchSupport::generatedLibrary(songCount);
        db->beginBulkOperation();
        for (const Song &s : songs)
            db->addSong(s);
        db->commitBulkOperation();
    }
    Song song;
    song.artist = QStringLiteral("Bench");
    song.title = QStringLiteral("Poll");
    song.mediaType = MediaType::Cdg;
    song.filePath = media + QStringLiteral("/song.mp3");
    song.cdgPath = media + QStringLiteral("/song.cdg");
    song.id = db->addSong(song).value_or(-1);
    window.refreshLibrary();
    window.resize(1600, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    auto *table = window.findChild<QTableView *>(QStringLiteral("tableViewLibrary"));
    QLineEdit *edit = nullptr;
    for (QLineEdit *candidate : window.findChildren<QLineEdit *>()) {
        if (candidate->placeholderText() == QStringLiteral("Type an artist or title..."))
            edit = candidate;
    }
    if (!table || !edit)
        return 1;

    QString error;
    if (!window.startSong(song, -1, false, &error)) {
        std::fprintf(stderr, "Couldn't start the CD+G song: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer wall;
    wall.start();
    QList<qint64> tickNs;
    QObject::connect(window.player(), &PlaybackController::positionChanged, &window,
                     [&](qlonglong) { tickNs.append(wall.nsecsElapsed()); });
    QTest::qWait(1000);
    const qsizetype ticksBefore = tickNs.size();
    Typing many = typeWord(edit, table, QStringLiteral("love night"), rounds);
    Typing none = typeWord(edit, table, QStringLiteral("zqxjv"), rounds);
    const qsizetype ticksAfter = tickNs.size();

    QList<double> offInterval;
    for (qsizetype k = std::max<qsizetype>(1, ticksBefore); k < ticksAfter; ++k)
        offInterval << std::abs(double(tickNs[k] - tickNs[k - 1]) / 1e6 - 40.0);

    LibraryFilter filter;
    filter.setSongs(db->karaokeSongList());
    compareTyping(db, filter, many);
    compareTyping(db, filter, none);

    std::printf("Library search box over %d songs, %d rounds of each word, CD+G song playing\n", songCount, rounds);
    printTyping("\"love night\" (many)", many);
    printTyping("\"zqxjv\" (none)", none);
    std::printf("  poll ticks while typing (filter and database search timed afterwards): %lld, off the 40 ms "
                "interval p50 %.1f ms  p99 %.1f ms  max %.1f ms\n",
                qint64(offInterval.size()), percentile(offInterval, 50), percentile(offInterval, 99),
                percentile(offInterval, 100));
    window.onStopClicked();
    return 0;
}
