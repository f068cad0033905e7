#pragma once

#include <QRegularExpression>
#include <QSettings>
#include <QString>

#include "singer/SingerWindow.h"
#include "singer/TickerWidget.h"
#include "ui/MainWindow.h"
#include "support/TestEnvironment.h"

namespace MainWindowFixture {

// The ticker's text without the direction isolates it sets around each outside part.
inline QString tickerText(SingerWindow *screen)
{
    QString text = screen->ticker()->text();
    text.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
    return text;
}

// A fresh data folder and an empty settings store for one window.
inline QString freshStart()
{
    QSettings settings;
    settings.clear();
    settings.sync();
    return TestSupport::freshFolder(QStringLiteral("data"));
}

// Window options over the given data folder.
inline MainWindowOptions inFolder(const QString &folder)
{
    MainWindowOptions options;
    options.dataFolder = folder;
    return options;
}

} // namespace MainWindowFixture
