#pragma once

#include <QtTest>

#include "core/Logging.h"
#include "support/TestEnvironment.h"

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif

// Test entry points: isolate the home folder and fix the display scale first, then make the
// application object with the program's own names so settings and data folders resolve as they
// do in the program.
#define TUNEMILL_TEST_MAIN_IMPL(AppClass, TestClass)                                                     \
    int main(int argc, char **argv)                                                                     \
    {                                                                                                   \
        TestSupport::isolateHome();                                                                     \
        TestSupport::fixDisplayScale();                                                                 \
        AppClass app(argc, argv);                                                                       \
        app.setOrganizationName(QStringLiteral("Tunemill"));                                            \
        app.setApplicationName(QStringLiteral("Tunemill"));                                             \
        Logging::ensureDefaultLogger();                                                                 \
        TestClass tc;                                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return QTest::qExec(&tc, argc, argv);                                                           \
    }

#define TUNEMILL_TEST_GUILESS_MAIN(TestClass) TUNEMILL_TEST_MAIN_IMPL(QCoreApplication, TestClass)
#ifdef QT_WIDGETS_LIB
#define TUNEMILL_TEST_MAIN(TestClass) TUNEMILL_TEST_MAIN_IMPL(QApplication, TestClass)
#endif
