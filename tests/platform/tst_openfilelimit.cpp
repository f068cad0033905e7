/*
 * Lowers the soft limit on open files to 256, has it raised again, and compares the returned value
 * with what the system reports.
 */
#include <sys/resource.h>

#include <QtTest>

#include "platform/OpenFileLimit.h"

class TestOpenFileLimit : public QObject {
    Q_OBJECT

private slots:
    void softLimitIsRaisedToTheHardLimit()
    {
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_max <= 256)
            QSKIP("The hard limit leaves nothing to raise");
        // The hard limit stays as it was: a process without privileges could not raise it again
        // afterwards.
        limit.rlim_cur = 256;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(OpenFileLimit::current(), qint64(256));

        const qint64 raised = OpenFileLimit::raiseToHardLimit();
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(limit.rlim_cur, limit.rlim_max);
        QCOMPARE(raised, qint64(limit.rlim_max));
        QCOMPARE(OpenFileLimit::current(), raised);
    }
};

QTEST_GUILESS_MAIN(TestOpenFileLimit)
#include "tst_openfilelimit.moc"
