/*
 * Caps the number of malloc heaps, then lets two rounds of twelve threads allocate at the same
 * time and checks that the count has not grown past the cap.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <QtTest>

#include "platform/AllocatorArenas.h"

// Threads that each allocate at the same moment, the way a song's streaming threads do.
static void allocateFromThreads(int threads)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&ready, threads] {
            std::vector<void *> blocks;
            for (int i = 0; i < 200; ++i)
                blocks.push_back(std::malloc(1024));
            ++ready;
            // No thread frees or ends until all of them hold their 200 blocks. One that ended
            // early could pass its heap on to a later thread, and the count would stay low even
            // without a cap.
            while (ready.load() < threads)
                std::this_thread::yield();
            for (void *block : blocks)
                std::free(block);
        });
    }
    for (std::thread &thread : running)
        thread.join();
}

class TestAllocatorArenas : public QObject {
    Q_OBJECT

private slots:
    void newThreadsShareTheCappedHeaps()
    {
        const int before = AllocatorArenas::count();
        QVERIFY(before >= 1);
        QVERIFY(AllocatorArenas::limit(2));
        allocateFromThreads(12);
        allocateFromThreads(12);
        // Heaps that exist before the call stay, so with 3 before, the bound is 3; with 1 it is 2.
        QVERIFY2(AllocatorArenas::count() <= std::max(before, 2),
                 qPrintable(QStringLiteral("%1 heaps before, %2 after").arg(before).arg(AllocatorArenas::count())));
    }

    void refusesNoHeaps() { QVERIFY(!AllocatorArenas::limit(0)); }
};

QTEST_GUILESS_MAIN(TestAllocatorArenas)
#include "tst_allocatorarenas.moc"
