#include <QtTest>
#include "support/TestMain.h"
class T : public QObject { Q_OBJECT };
TUNEMILL_TEST_GUILESS_MAIN(T)
#include "tst_networkaddress.moc"
