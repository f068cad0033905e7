#pragma once

#include <QString>

namespace TestSupport {

// Points HOME, the XDG folders and TMPDIR at a fresh temporary folder for this test process, so
// that the data folder, the settings store and temporary files never touch the real home folder.
// Call before the application object is made (TestMain.h does). Removed at exit unless the
// environment variable TUNEMILL_KEEP_TEST_HOME is set.
void isolateHome();

// Takes the display scale and font DPI settings out of this process's environment, so that every
// widget is laid out and grabbed at one device pixel a logical pixel, whatever the machine sets.
// Call before the application object is made (TestMain.h does).
void fixDisplayScale();

// The temporary home made by isolateHome().
QString testHome();

// A new, empty folder under the test home, unique for each call.
QString freshFolder(const QString &hint = QStringLiteral("case"));

} // namespace TestSupport
