// Rotation panel speed: a full refresh and a drag reorder of a large rotation, each beside the
// database reads (and writes) it needs, run alone in the same process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QCommandLineParser>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>

#include "BenchTiming.h"
#include "core/Logging.h"
#include "db/Database.h"
#include "ui/RotationPanel.h"

namespace {

using BenchTiming::millisecondsOf;

// Both values are in milliseconds and come from the same sorted list of runs.
struct Figures {
    double best = 0;
    double median = 0;
};

// Sorts the times, so the best is the first and the median the one at size / 2. With 50 runs that
// is index 25, the upper of the two middle values. The count must be at least 1, since first()
// needs an element; main sees to that when it reads the option.
Figures runs(int count, const std::function<void()> &work)
{
    QList<double> times;
    for (int i = 0; i < count; ++i)
        times.append(millisecondsOf(work));
    std::sort(times.begin(), times.end());
    return {times.first(), times.at(times.size() / 2)};
}

void print(const char *what, Figures f, Figures reads)
{
    // The ratio compares medians, so 6 ms against reads of 4 ms prints 1.50x. A reads figure of
    // zero prints 0.00x in place of a division by zero.
    std::printf("%-34s best %7.3f ms  median %7.3f ms   reads alone: median %7.3f ms   ratio %.2fx\n", what, f.best,
                f.median, reads.median, reads.median > 0 ? f.median / reads.median : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform is only the default: a value already in the environment wins, so the
    // panel can also be measured on a real display. This has to come before QApplication, which
    // loads the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"singers", "Singers in the rotation.", "n", "200"});
    parser.addOption({"songs", "Songs queued for each singer.", "n", "20"});
    parser.addOption({"runs", "Runs of each measurement.", "n", "50"});
    parser.process(app);
    const int singerCount = parser.value("singers").toInt();
    const int songsEach = parser.value("songs").toInt();
    const int runCount = std::max(1, parser.value("runs").toInt());
    Logging::ensureDefaultLogger();

    QTemporaryDir dir;
    Database db;
    if (!db.open(dir.filePath("tunemill.db"))) {
        std::fprintf(stderr, "could not open the library\n");
        return 1;
    }
    db.beginBulkOperation();
    QList<int> songIds;
    for (int i = 0; i < 2000; ++i) {
        Song s;
        // The 2000 songs share 300 artists, so artists 0 to 199 get seven songs each and the
        // others six.
        s.artist = QStringLiteral("Artist %1").arg(i % 300);
        s.title = QStringLiteral("Title number %1").arg(i);
        s.filePath = QStringLiteral("/songs/%1.mp4").arg(i);
        songIds.append(db.addSong(s).value_or(-1));
    }
    for (int i = 0; i < singerCount; ++i) {
        const int rotationId = db.addSingerToRotation(QStringLiteral("Singer %1").arg(i), false, QString()).value();
        Q_UNUSED(rotationId);
    }
    // The rotation is read back because queueing needs each entry's singerId, while the loop above
    // only received the value returned for the rotation.
    const QList<RotationEntry> rotation = db.activeRotation();
    for (int i = 0; i < rotation.size(); ++i) {
        for (int k = 0; k < songsEach; ++k) {
            // Each singer starts 37 songs after the one before and wraps at 2000: singer 0 gets
            // songs 0 to 19, singer 1 gets 37 to 56, and singer 60 starts at 2220 % 2000 = 220.
            // The 2000 must match the number of songs made above, or the index runs outside
            // songIds.
            const int queueId = db.addToSingerQueue(rotation.at(i).singerId, songIds.at((i * 37 + k) % 2000)).value();
            // With 20 songs each, k = 0, 4, 8, 12 and 16 are marked as played, which is the
            // quarter named in the heading printed later.
            if (k % 4 == 0)
                db.markQueueEntryPlayed(queueId);
        }
    }
    db.commitBulkOperation();

    RotationPanel panel(&db);
    panel.resize(420, 900);
    panel.show();
    panel.refresh();
    auto *tabs = panel.findChild<QTabWidget *>();
    QListWidget *rotationList = nullptr;
    for (QListWidget *list : panel.findChildren<QListWidget *>()) {
        // The rotation list is found by elimination: the lists that are the first two tab pages
        // are passed over and what is left is taken. If the panel gains another QListWidget, the
        // last one found wins, so this test would have to be narrowed.
        if (list != tabs->widget(0) && list != tabs->widget(1))
            rotationList = list;
    }
    // Picking the middle singer gives the panel a queue to show, so a refresh has both reads to
    // do. The events are handled before the singer's id is asked for, and that id is then used in
    // both sets of plain reads.
    rotationList->setCurrentRow(singerCount / 2);
    QCoreApplication::processEvents();
    const int singerId = panel.selectedSingerId();

    std::printf("Rotation of %d singers, %d songs queued for each (a quarter of them sung)\n", singerCount, songsEach);

    // What a refresh reads: the rotation and the picked singer's queue.
    const Figures refreshReads = runs(runCount, [&] {
        db.activeRotation();
        db.singerQueue(singerId);
    });
    const Figures refresh = runs(runCount, [&] { panel.refresh(); });
    print("full refresh", refresh, refreshReads);

    // A drag of the last singer to the top: the drop's row move, then the zero-time shot that
    // stores the order and refreshes (delivered alone, so a repaint queued meanwhile is not counted).
    const int from = singerCount - 1;
    const Figures drag = runs(runCount, [&] {
        // Each run moves whichever singer is last at that moment, so the order differs every time:
        // A B C becomes C A B, then B C A. No run stores an order that is already there.
        rotationList->model()->moveRow(QModelIndex(), from, QModelIndex(), 0);
        // Queued calls reach an object as MetaCall events. The figure therefore includes the store
        // and refresh only as long as the panel itself is the receiver of that zero-time shot.
        QCoreApplication::sendPostedEvents(&panel, QEvent::MetaCall);
    });
    QList<int> order;
    // The order is read again here because the drags above have changed it since the rotation was
    // first loaded.
    for (const RotationEntry &e : db.activeRotation())
        order.append(e.id);
    const Figures dragReads = runs(runCount, [&] {
        // The same move as the drag, made on the plain list of ids, so that each run here writes a
        // changed order too.
        order.prepend(order.takeLast());
        db.reorderRotation(order);
        db.activeRotation();
        db.singerQueue(singerId);
    });
    print("drag reorder (store + refresh)", drag, dragReads);
    // Handles what the drags left queued, so that the paint figure does not include it.
    QCoreApplication::processEvents();
    // repaint draws at once, so the whole paint falls inside the measured call. Ten runs at most
    // are enough for a figure given only for scale.
    const Figures paint = runs(std::min(runCount, 10), [&] { rotationList->viewport()->repaint(); });
    std::printf("%-34s best %7.3f ms  median %7.3f ms\n", "for scale: one paint of the list", paint.best,
                paint.median);
    return 0;
}
