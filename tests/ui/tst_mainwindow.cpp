#include <memory>
#include <optional>

#include <QtTest>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTcpServer>
#include <QInputDialog>
#include <QRegularExpression>
#include <QUrl>

#include "HttpClient.h"
#include "MainWindowFixture.h"
#include "PlaybackFixtures.h"
#include "program/Theme.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/SongTableModel.h"
#include "requests/RequestServer.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowForm.h"
#include "support/FullDisk.h"
#include "support/LogCapture.h"
#include "support/ModalScript.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

using MainWindowFixture::freshStart;
using TestSupport::ModalScript;
using TestSupport::pressButton;
using TestSupport::LogCapture;

namespace {

// The texts keep their "&" marks, so comparing them also checks the keyboard letters of the menus.
QStringList menuTitles(QMenuBar *bar)
{
    QStringList titles;
    for (QAction *action : bar->actions())
        titles << action->text();
    return titles;
}

// Looks through the entries directly in each top-level menu, not in submenus. The text must match
// exactly, with its "&" and dots; without a match the result is null, which callers must not use.
QAction *findAction(QMainWindow &window, const QString &text)
{
    for (QAction *menu : window.menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction *action : menu->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
    }
    return nullptr;
}

// True when the host can read text in the status bar: as its message, or in a label shown there.
bool shownInStatusBar(QMainWindow &window, const QString &text)
{
    if (window.statusBar()->currentMessage() == text)
        return true;
    // Labels count just while visible, because QStatusBar hides its ordinary widgets while a
    // message shows. The window must therefore be on screen before this search can find a label.
    const QList<QLabel *> labels = window.statusBar()->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(),
                       [&text](QLabel *label) { return label->isVisible() && label->text() == text; });
}

// The status-bar label that shows `text`, whole or cut short with the whole text as its tip.
QLabel *statusLabelFor(QMainWindow &window, const QString &text)
{
    const QList<QLabel *> labels = window.statusBar()->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->isVisible() && (label->text() == text || label->toolTip() == text))
            return label;
    }
    return nullptr;
}

// The columns of a grabbed widget that hold anything but its background (its commonest colour).
QList<bool> inkColumns(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(background))
            background = it.key();
    }
    const qreal ratio = image.devicePixelRatio();
    QList<bool> columns(widget->width(), false);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                columns[std::min(int(x / ratio), int(columns.size()) - 1)] = true;
        }
    }
    return columns;
}

// A fresh data folder down a path long enough that the library's failed-open text is wider than
// a 1366-pixel screen, with a folder where the library file should be.
QString folderOfALibraryThatFailsAtALongPath()
{
    QString folder = freshStart();
    while (folder.size() < 177)
        folder += QStringLiteral("/Karaoke Songs From The Old Drive");
    return QDir().mkpath(folder + QStringLiteral("/tunemill.db")) ? folder : QString();
}

MainWindowOptions inFolder(const QString &folder)
{
    MainWindowOptions options;
    options.dataFolder = folder;
    return options;
}

// Makes the window on `folder`. A library that can't open brings a box while the window is made;
// it is answered, and `boxAnswered` says whether it came when expected (always true otherwise).
std::unique_ptr<MainWindow> windowOn(const QString &folder, bool libraryOpens, bool *boxAnswered)
{
    std::optional<TestSupport::ModalScript> script;
    if (!libraryOpens)
        script.emplace().then(TestSupport::acceptDialog());
    auto window = std::make_unique<MainWindow>(inFolder(folder));
    *boxAnswered = !script || script->pending() == 0;
    return window;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this once before the first test, so both steps are done before any window
    // exists.
    void initTestCase()
    {
        PlaybackFixtures::useFakeVideoSinks();
        Theme::captureDefaults();
    }

    // Pins down the state of a window with no stored settings and no library. A changed default
    // has to be changed here as well.
    void firstRunDefaults()
    {
        const QString folder = freshStart();
        MainWindow window(inFolder(folder));
        QCOMPARE(menuTitles(window.menuBar()),
                 (QStringList{"&File", "&Download", "&Ticker", "Singer &Window", "Ro&tation", "Re&quests", "&Spotify",
                              "Th&eme", "Startu&p", "&Help"}));
        QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Tunemill"));
        QCOMPARE(window.volumeSlider->value(), 80);
        QCOMPARE(window.tempoSlider->value(), 100);
        QCOMPARE(window.tempoLabel->text(), QStringLiteral("Tempo: 100%"));
        QCOMPARE(window.keySlider->value(), 0);
        QCOMPARE(window.keyLabel->text(), QStringLiteral("Key: 0"));
        QCOMPARE(window.equalizerSliders.size(), 5);
        for (QLabel *label : std::as_const(window.equalizerValueLabels))
            QCOMPARE(label->text(), QStringLiteral("0"));
        QCOMPARE(window.backgroundMusicVolumeSlider->value(), 50);
        QCOMPARE(window.spotifyVolumeSlider->value(), 50);
        QVERIFY(!window.spotifyPlaylistCombo->isEnabled());
        QVERIFY(!window.spotifyDeviceCombo->isEnabled());
        QVERIFY(!window.spotifyToggle->isEnabled());
        QVERIFY(window.spotifyLoginButton->isEnabled());
        QVERIFY(window.openSpotifyAppButton->isEnabled());
        QVERIFY(!window.playPauseButton->isEnabled());
        QVERIFY(!window.stopButton->isEnabled());
        QCOMPARE(window.nowPlayingLabel->text(), QStringLiteral("Nothing playing"));
        QCOMPARE(window.timeLabel->text(), QStringLiteral("0:00 / 0:00"));
        QVERIFY(window.lightThemeAction->isChecked());
        QVERIFY(window.autoRotateAction->isChecked());
        QVERIFY(window.acceptingRequestsAction->isChecked());
        QVERIFY(!window.enableRequestServerAction->isChecked());
        QVERIFY(!window.server()->isRunning());
        QCOMPARE(window.libraryStatus(), QStringLiteral("0 song(s) in library."));
        // Constructing the window is enough to create the library file; nothing has been shown or
        // imported yet.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/tunemill.db")));
        // Made once, hidden until a song starts or the host asks for it.
        QVERIFY(window.singerScreen());
        QVERIFY(window.player());
        QVERIFY(!window.singerScreen()->isVisible());
        QCOMPARE(window.columnSplitter->count(), 3);
        QCOMPARE(window.ui->tableViewLibrary->model(), window.songTableModel);
    }

    void libraryShowsAndFiltersSongs()
    {
        const QString folder = freshStart();
        {
            // The block closes this connection before the window opens the same file.
            Database db;
            QVERIFY(db.open(folder + QStringLiteral("/tunemill.db")));
            // "Queen" is an artist in one song and part of a title in another, so a search has to
            // look at both columns to find two rows.
            for (const auto &[artist, title] : QList<QPair<QString, QString>>{
                     {"ABBA", "Waterloo"}, {"Queen", "Bohemian Rhapsody"}, {"<b>Bold</b>", "Queen of Tags"}}) {
                Song song;
                song.artist = artist;
                song.title = title;
                song.filePath = QStringLiteral("/songs/%1.mp4").arg(title);
                QVERIFY(db.addSong(song));
            }
        }
        MainWindow window(inFolder(folder));
        QCOMPARE(window.songTableModel->rowCount(), 3);
        QCOMPARE(window.libraryStatus(), QStringLiteral("3 song(s) in library."));
        // A single letter does not filter: "ABBA Waterloo" has no q, yet the three rows stay.
        window.searchEdit->setText(QStringLiteral("q"));
        QCOMPARE(window.songTableModel->rowCount(), 3);
        // Spaces around the text are ignored, and so is case. Both songs with "Queen" in artist or
        // title remain.
        window.searchEdit->setText(QStringLiteral("  queen  "));
        QCOMPARE(window.songTableModel->rowCount(), 2);
        // Runs of spaces separate words, and a row must contain all of them. "rhap" rules out
        // "Queen of Tags".
        window.searchEdit->setText(QStringLiteral("QUEEN   rhap"));
        QCOMPARE(window.songTableModel->rowCount(), 1);
        QCOMPARE(window.songTableModel->songAt(0).title, QStringLiteral("Bohemian Rhapsody"));
        window.searchEdit->clear();
        QCOMPARE(window.songTableModel->rowCount(), 3);
        QCOMPARE(window.songTableModel->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Artist"));
    }

    void savedEqualizerGainsComeBack()
    {
        const QString folder = freshStart();
        const QList<int> gains{3, 0, -2, 0, 12};
        QSettings settings;
        // The gains are stored before the window is built, since it sets its sliders from them
        // during construction.
        for (int band = 0; band < gains.size(); ++band)
            settings.setValue(MainWindow::equalizerSettingsKey(band), gains.at(band));
        settings.sync();
        MainWindow window(inFolder(folder));
        QStringList labels;
        for (QLabel *label : std::as_const(window.equalizerValueLabels))
            labels << label->text();
        // Gains above zero carry a plus sign, while zero has no sign.
        QCOMPARE(labels, (QStringList{"+3", "0", "-2", "0", "+12"}));
        QCOMPARE(window.equalizerSliders.at(4)->value(), 12);
        QCOMPARE(MainWindow::equalizerSettingsKey(2), QStringLiteral("equalizer/band2"));

        window.equalizerSliders.at(1)->setValue(1);
        QCOMPARE(window.equalizerValueLabels.at(1)->text(), QStringLiteral("+1"));
        window.equalizerSliders.at(2)->setValue(-12);
        QCOMPARE(window.equalizerValueLabels.at(2)->text(), QStringLiteral("-12"));
        // A new QSettings object reads the value back, which shows that moving the slider stored
        // it without the window being closed.
        QCOMPARE(QSettings().value(MainWindow::equalizerSettingsKey(2)).toInt(), -12);
        // Bands 0, 1, 2 and 4 are not at zero by now, so the loop shows that the reset changes
        // both the sliders and the stored values.
        window.onEqualizerResetClicked();
        for (int band = 0; band < 5; ++band) {
            QCOMPARE(window.equalizerSliders.at(band)->value(), 0);
            QCOMPARE(QSettings().value(MainWindow::equalizerSettingsKey(band)).toInt(), 0);
        }
    }

    void transportLabels()
    {
        MainWindow window(inFolder(freshStart()));
        window.keySlider->setValue(-3);
        QCOMPARE(window.keyLabel->text(), QStringLiteral("Key: -3"));
        // The key label shows a positive value without a plus sign, unlike the equalizer labels.
        window.keySlider->setValue(2);
        QCOMPARE(window.keyLabel->text(), QStringLiteral("Key: 2"));
        window.tempoSlider->setValue(85);
        QCOMPARE(window.tempoLabel->text(), QStringLiteral("Tempo: 85%"));
        // Durations and positions are in milliseconds: 125000 is 125 seconds, shown as 2:05, and
        // 61000 is shown as 1:01. The slots are called directly, so no media has to play.
        window.onPlaybackDurationChanged(125000);
        QCOMPARE(window.positionSlider->maximum(), 125000);
        window.onPlaybackPositionChanged(61000);
        QCOMPARE(window.positionSlider->value(), 61000);
        QCOMPARE(window.timeLabel->text(), QStringLiteral("1:01 / 2:05"));
        // While the host holds the slider, position reports leave it where the host put it.
        window.positionSlider->setSliderDown(true);
        // The time label still follows the report, 70000 becoming 1:10, while the slider stays at
        // 61000. Moving it would pull the handle away from the host in the middle of a drag.
        window.onPlaybackPositionChanged(70000);
        QCOMPARE(window.positionSlider->value(), 61000);
        QCOMPARE(window.timeLabel->text(), QStringLiteral("1:10 / 2:05"));
    }

    void libraryThatFailsToOpen()
    {
        const QString folder = freshStart();
        // A folder where the library file should be; the host is told in a box.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/tunemill.db")));
        TestSupport::ModalScript script;
        script.then(TestSupport::acceptDialog());
        MainWindow window(inFolder(folder));
        QCOMPARE(script.pending(), 0);
        QCOMPARE(window.libraryStatus(),
                 QStringLiteral("Database failed to open at %1 - check the log for details.")
                     .arg(folder + QStringLiteral("/tunemill.db")));
        QCOMPARE(window.intakeActions.size(), 4);
        for (QAction *action : std::as_const(window.intakeActions))
            QVERIFY(!action->isEnabled());
        QCOMPARE(window.intakeActions.at(0)->text(), QStringLiteral("&Import Songs..."));
        QCOMPARE(window.intakeActions.at(3)->text(), QStringLiteral("From &YouTube..."));
        // The playback controls still come up.
        QVERIFY(window.player());
        QCOMPARE(window.songTableModel->rowCount(), 0);
    }

    void longStatusTextsFitASmallScreen_data()
    {
        QTest::addColumn<bool>("libraryOpens");
        QTest::newRow("song count") << true;
        QTest::newRow("library that failed to open down a long path") << false;
    }

    // On a 1366x768 screen a long timed message shares the status bar with the library's lasting
    // text: neither makes the window wider than the screen, a text that does not fit is cut short
    // with its whole text as its tip, and a gap parts the two.
    void longStatusTextsFitASmallScreen()
    {
        QFETCH(bool, libraryOpens);
        const QString folder = libraryOpens ? freshStart() : folderOfALibraryThatFailsAtALongPath();
        QVERIFY(!folder.isEmpty());
        const QString lasting = libraryOpens ? QStringLiteral("0 song(s) in library.")
                                             : QStringLiteral("Database failed to open at %1 - check the log for details.")
                                                   .arg(folder + QStringLiteral("/tunemill.db"));
        const QString timed =
            QStringLiteral("This song stopped and couldn't keep playing. Most often this means the file itself uses a "
                           "video/audio format Tunemill can't play, even though the file isn't damaged - try "
                           "downloading it again, since a re-download sometimes grabs a different, playable format.");
        bool boxAnswered = false;
        const std::unique_ptr<MainWindow> shown = windowOn(folder, libraryOpens, &boxAnswered);
        QVERIFY(boxAnswered);
        MainWindow &window = *shown;
        window.resize(1366, 768);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Q_EMIT window.player()->playbackError(timed);
        QCoreApplication::processEvents();

        QVERIFY2(window.minimumSizeHint().width() <= 1366, qPrintable(QString::number(window.minimumSizeHint().width())));
        QCOMPARE(window.width(), 1366);
        QLabel *lastingLabel = statusLabelFor(window, lasting);
        QVERIFY(lastingLabel);
        // The message is wider than the bar: the lasting text gives it all but its "…".
        QCOMPARE(lastingLabel->text(), QString(QChar(0x2026)));
        QLabel *timedLabel = statusLabelFor(window, timed);
        QVERIFY(timedLabel || window.statusBar()->currentMessage() == timed);
        for (QLabel *label : {lastingLabel, timedLabel}) {
            if (!label)
                continue;
            const QString whole = label == timedLabel ? timed : lasting;
            if (label->text() != whole) {
                QVERIFY2(label->text().endsWith(QChar(0x2026)) && whole.startsWith(label->text().chopped(1)),
                         qPrintable(label->text()));
                QCOMPARE(label->toolTip(), whole);
            }
            QVERIFY(label->geometry().right() < window.statusBar()->width());
        }

        // Between the timed message's last ink and the lasting text's first lies a clear gap.
        const QList<bool> ink = inkColumns(window.statusBar());
        int lastingStart = lastingLabel->x();
        while (lastingStart < ink.size() && !ink.at(lastingStart))
            ++lastingStart;
        int timedEnd = lastingLabel->x() - 1;
        while (timedEnd > 0 && !ink.at(timedEnd))
            --timedEnd;
        QVERIFY2(lastingStart - timedEnd > 12, qPrintable(QStringLiteral("%1 to %2").arg(timedEnd).arg(lastingStart)));
    }

    void timedMessageGetsTheRoomFirst_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("fromPlayback");
        QTest::newRow("KJ Remote sign-in, 900 px") << 900 << false;
        QTest::newRow("KJ Remote sign-in, 1366 px") << 1366 << false;
        QTest::newRow("playback error, 900 px") << 900 << true;
        QTest::newRow("playback error, 1366 px") << 1366 << true;
    }

    // Beside a library text wider than the window, a timed message is shown whole where the
    // status bar has room for it once the library text is cut down to "…"; the library text gives
    // up its room first, and has it back once the message is gone.
    void timedMessageGetsTheRoomFirst()
    {
        QFETCH(int, width);
        QFETCH(bool, fromPlayback);
        const QString folder = folderOfALibraryThatFailsAtALongPath();
        QVERIFY(!folder.isEmpty());
        const QString lasting = QStringLiteral("Database failed to open at %1 - check the log for details.")
                                    .arg(folder + QStringLiteral("/tunemill.db"));
        bool boxAnswered = false;
        const std::unique_ptr<MainWindow> shown = windowOn(folder, false, &boxAnswered);
        QVERIFY(boxAnswered);
        MainWindow &window = *shown;
        window.resize(width, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.width(), width);
        QLabel *lastingLabel = statusLabelFor(window, lasting);
        QVERIFY(lastingLabel);
        const QString lastingBefore = lastingLabel->text();
        QVERIFY2(lastingBefore.size() > 20, qPrintable(lastingBefore));

        QString timed = QStringLiteral("Someone signed in to the KJ Remote just now.");
        if (fromPlayback) {
            timed = QStringLiteral("This song stopped and couldn't keep playing. Most often this means the file itself "
                                   "uses a video/audio format Tunemill can't play, even though the file isn't damaged - "
                                   "try downloading it again, since a re-download sometimes grabs a different, "
                                   "playable format.");
            Q_EMIT window.player()->playbackError(timed);
        } else {
            Q_EMIT window.server()->kjRemoteSignedIn();
        }
        QTRY_VERIFY(statusLabelFor(window, timed));
        QLabel *timedLabel = statusLabelFor(window, timed);
        const QString ellipsis(QChar(0x2026));
        // The library text yields all it can before the message loses a character.
        const int timedWhole = timedLabel->fontMetrics().horizontalAdvance(timed);
        const bool roomForWhole = timedWhole + lastingLabel->minimumSizeHint().width()
                                  <= lastingLabel->geometry().right() - timedLabel->x() - 6;
        QCOMPARE(roomForWhole, !fromPlayback);
        if (roomForWhole) {
            QTRY_COMPARE(timedLabel->text(), timed);
            QVERIFY2(lastingLabel->text().endsWith(ellipsis) && lastingLabel->text().size() < lastingBefore.size(),
                     qPrintable(lastingLabel->text()));
            QCOMPARE(lastingLabel->toolTip(), lasting);
        } else {
            QTRY_COMPARE(lastingLabel->text(), ellipsis);
            QVERIFY2(timed.startsWith(timedLabel->text().chopped(1)) && timedLabel->text().size() > 60,
                     qPrintable(timedLabel->text()));
            QCOMPARE(timedLabel->toolTip(), timed);
        }
        // What each label holds is what it paints: the text fits inside it, and it inside the bar.
        for (QLabel *label : {timedLabel, lastingLabel}) {
            QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width() - label->indent());
            QVERIFY(label->geometry().right() < window.statusBar()->width());
        }
        QVERIFY(window.minimumSizeHint().width() <= width);

        window.showTimedMessage(timed, 50);
        QTRY_VERIFY(!statusLabelFor(window, timed));
        QTRY_COMPARE(lastingLabel->text(), lastingBefore);
    }

    // Both rows run the same steps, because the song count and the error text must stay visible in
    // the same way.
    void libraryStatusOutlastsTimedMessagesAndMenuTips_data()
    {
        QTest::addColumn<bool>("libraryOpens");
        QTest::newRow("song count") << true;
        QTest::newRow("library that failed to open") << false;
    }

    void libraryStatusOutlastsTimedMessagesAndMenuTips()
    {
        QFETCH(bool, libraryOpens);
        const QString folder = freshStart();
        if (!libraryOpens)
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/tunemill.db")));
        const QString lasting = libraryOpens ? QStringLiteral("0 song(s) in library.")
                                             : QStringLiteral("Database failed to open at %1 - check the log for details.")
                                                   .arg(folder + QStringLiteral("/tunemill.db"));
        bool boxAnswered = false;
        const std::unique_ptr<MainWindow> shown = windowOn(folder, libraryOpens, &boxAnswered);
        QVERIFY(boxAnswered);
        MainWindow &window = *shown;
        window.resize(1400, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(shownInStatusBar(window, lasting));

        // A timed message shows beside it and goes; the lasting text stays.
        window.statusBar()->showMessage(QStringLiteral("Someone signed in to the KJ Remote just now."), 100);
        QVERIFY(shownInStatusBar(window, QStringLiteral("Someone signed in to the KJ Remote just now.")));
        QVERIFY(shownInStatusBar(window, lasting));
        QTRY_VERIFY(window.statusBar()->currentMessage().isEmpty());
        QVERIFY(shownInStatusBar(window, lasting));
        window.showTimedMessage(QStringLiteral("Someone signed in to the KJ Remote just now."), 100);
        QVERIFY(shownInStatusBar(window, QStringLiteral("Someone signed in to the KJ Remote just now.")));
        QVERIFY(shownInStatusBar(window, lasting));
        QTRY_VERIFY(!shownInStatusBar(window, QStringLiteral("Someone signed in to the KJ Remote just now.")));
        QVERIFY(shownInStatusBar(window, lasting));

        // The pointer passing over a menu entry shows that entry's (empty) tip.
        QAction *file = window.menuBar()->actions().constFirst();
        QMenu *menu = file->menu();
        QTest::mouseClick(window.menuBar(), Qt::LeftButton, {}, window.menuBar()->actionGeometry(file).center());
        QTRY_VERIFY(menu->isVisible());
        const QList<QAction *> entries = menu->actions();
        QAction *entry = *std::find_if(entries.begin(), entries.end(),
                                       [](QAction *action) { return action->isEnabled() && !action->isSeparator(); });
        QTest::mouseMove(menu, menu->actionGeometry(entry).center());
        QTRY_COMPARE(menu->activeAction(), entry);
        menu->close();
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(shownInStatusBar(window, lasting));
    }

    // A damaged library, one a newer version made, a folder in the library file's place, or a
    // library on a full disk is explained to the host and left as it is.
    void libraryFileRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("damaged") << "damaged" << "is damaged";
        QTest::newRow("newer version") << "newer" << "was made by a newer version of Tunemill";
        QTest::newRow("a folder") << "folder" << "there is a folder where the library file should be";
        QTest::newRow("full disk") << "full" << "because the disk that holds it is full";
    }
    void libraryFileRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, told);
        const QString folder = freshStart();
        const QString path = folder + QStringLiteral("/tunemill.db");
        std::optional<TestSupport::FullDisk> disk;
        if (kind == "full") {
            disk.emplace(folder, 4 * 1024 * 1024);
            if (!disk->active())
                QSKIP(qPrintable("A full disk can't be made here: " + disk->reason()));
            QVERIFY(Database().open(path));
            QVERIFY(disk->fill());
        } else if (kind == "newer") {
            TestSupport::SqlFixture sql(path);
            QVERIFY(sql.exec("CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT)"));
            QVERIFY(sql.exec(QStringLiteral("PRAGMA user_version = %1").arg(Database::libraryVersion + 1)));
        } else if (kind == "damaged") {
            QFile file(path);
            const QByteArray content(8192, char(0x5a));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        } else {
            QVERIFY(QDir().mkpath(path + QStringLiteral("/kept")));
        }
        // What is at the path: the file's bytes, or what the folder holds.
        const auto contents = [&path] {
            if (QFileInfo(path).isDir())
                return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join('/').toUtf8();
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
        };
        const QByteArray before = contents();

        TestSupport::ModalScript script;
        script.then(TestSupport::acceptDialog());
        MainWindow window(inFolder(folder));
        QCOMPARE(script.pending(), 0);
        QCOMPARE(script.titles, QStringList{"Song Library Not Opened"});
        QVERIFY(script.seen.value(0).contains(told));
        QVERIFY(script.seen.value(0).contains(QDir::toNativeSeparators(path)));
        if (kind == "damaged" || kind == "newer")
            QVERIFY(script.seen.value(0).contains("keep a copy", Qt::CaseInsensitive));
        if (kind == "full")
            QVERIFY(script.seen.value(0).contains("Free some space on that disk"));
        QCOMPARE(window.libraryStatus(),
                 QStringLiteral("Database failed to open at %1 - check the log for details.").arg(path));
        QVERIFY(!window.songDatabase()->isOpen());
        for (QAction *action : std::as_const(window.intakeActions))
            QVERIFY(!action->isEnabled());
        QVERIFY(contents() == before);
    }

    void libraryKeptClosed()
    {
        const QString folder = freshStart();
        MainWindowOptions options = inFolder(folder);
        // With this off, the constructor must not create the library file, as it does in
        // firstRunDefaults. The reason given here takes the place of the song count in the status.
        options.openDatabase = false;
        options.databaseClosedReason = QStringLiteral("kept closed");
        MainWindow window(options);
        QVERIFY(!window.songDatabase()->isOpen());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/tunemill.db")));
        QCOMPARE(window.libraryStatus(), QStringLiteral("kept closed"));
        for (QAction *action : std::as_const(window.intakeActions))
            QVERIFY(!action->isEnabled());
    }

    // Uses two windows over the same settings: the first stores its layout when it closes, and the
    // second must come up with the same widths.
    void layoutSavedOnCloseAndRestored()
    {
        const QString folder = freshStart();
        QList<int> sizes;
        int artistWidth = 0;
        {
            MainWindow window(inFolder(folder));
            window.resize(1200, 700);
            window.show();
            // Sizes settle once the window is really shown, so nothing is measured or set before
            // that.
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.columnSplitter->setSizes({500, 300, 400});
            // The widths asked for add up to 1200, the full width of the window, which leaves no
            // room for the splitter's handles. The splitter adjusts them, so the sizes it really
            // took are kept for the comparison.
            sizes = window.columnSplitter->sizes();
            window.ui->tableViewLibrary->horizontalHeader()->resizeSection(0, 173);
            // Read back for the same reason: the header may not accept the exact width asked for.
            artistWidth = window.ui->tableViewLibrary->horizontalHeader()->sectionSize(0);
            window.showSingerWindow();
            QVERIFY(window.singerScreen()->isVisible());
            window.close();
            // Both keys are written, and the singer window closes with the main window.
            QVERIFY(!window.singerScreen()->isVisible());
            QVERIFY(!QSettings().value(SettingsKeys::mainWindowColumnSplitter).toByteArray().isEmpty());
            QVERIFY(!QSettings().value(SettingsKeys::mainWindowLibraryColumns).toByteArray().isEmpty());
        }
        // The first window is gone by now, so the layout can come from the settings alone. The
        // same outer size is set again below, because a splitter of another width would share out
        // its columns differently.
        MainWindow again(inFolder(folder));
        again.resize(1200, 700);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.columnSplitter->sizes(), sizes);
        QCOMPARE(again.ui->tableViewLibrary->horizontalHeader()->sectionSize(0), artistWidth);
    }

    void themeSwitchesBothWaysAndIsRestored()
    {
        const QString folder = freshStart();
        // The light look a fresh start shows.
        Theme::apply(Theme::Mode::Light);
        // Kept as the measure for the light theme: switching back must restore this whole palette,
        // not just the window colour.
        const QPalette startPalette = QGuiApplication::palette();
        // Stored before the window is built, so the first window has to start dark without anyone
        // choosing it.
        QSettings().setValue(SettingsKeys::themeName, QStringLiteral("dark"));
        {
            MainWindow window(inFolder(folder));
            QVERIFY(window.darkThemeAction->isChecked());
            QVERIFY(!window.lightThemeAction->isChecked());
            QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(45, 45, 45));
            window.lightThemeAction->trigger();
            QCOMPARE(QSettings().value(SettingsKeys::themeName).toString(), QStringLiteral("light"));
            QCOMPARE(QGuiApplication::palette(), startPalette);
            // The palette alone is not enough, as a style sheet left over from the dark theme
            // would still colour the widgets.
            QCOMPARE(qApp->styleSheet(), QString());
            QVERIFY(window.lightThemeAction->isChecked());
            // Ends this block with dark stored again. The next window has to start dark from that,
            // and it stores light for the third one.
            window.darkThemeAction->trigger();
            QCOMPARE(QSettings().value(SettingsKeys::themeName).toString(), QStringLiteral("dark"));
            QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(45, 45, 45));
        }
        {
            MainWindow window(inFolder(folder));
            QVERIFY(window.darkThemeAction->isChecked());
            window.lightThemeAction->trigger();
        }
        MainWindow light(inFolder(folder));
        QVERIFY(light.lightThemeAction->isChecked());
        QCOMPARE(QGuiApplication::palette(), startPalette);
    }

    void savedRequestServerStartsWithTheWindow()
    {
        const QString folder = freshStart();
        const quint16 port = TestSupport::freePort();
        QSettings settings;
        // The values are the opposite of the first-run defaults, where the server is off and
        // requests are accepted, so the checks below can't pass on defaults.
        settings.setValue(SettingsKeys::requestServerEnabled, true);
        settings.setValue(SettingsKeys::requestServerPort, port);
        settings.setValue(SettingsKeys::requestServerAccepting, false);
        settings.sync();
        MainWindow window(inFolder(folder));
        QVERIFY(window.server()->isRunning());
        QCOMPARE(window.server()->port(), port);
        QVERIFY(window.enableRequestServerAction->isChecked());
        QVERIFY(!window.acceptingRequestsAction->isChecked());
        // Unchecking the action must do two things: stop the server at once and store the choice
        // for the next start.
        window.enableRequestServerAction->setChecked(false);
        QVERIFY(!window.server()->isRunning());
        QCOMPARE(QSettings().value(SettingsKeys::requestServerEnabled).toBool(), false);
    }

    void savedPortInUseAsksForAnother()
    {
        const QString folder = freshStart();
        QTcpServer squatter;
        // Port 0 lets the system pick a free port. The socket holds it until the end of the test,
        // so the window's server can't bind to it.
        QVERIFY(squatter.listen(QHostAddress::AnyIPv4, 0));
        QSettings settings;
        settings.setValue(SettingsKeys::requestServerEnabled, true);
        settings.setValue(SettingsKeys::requestServerPort, squatter.serverPort());
        settings.sync();
        // The log capture and the dialog's answer both have to be ready before the window is
        // built, since the failed start, the warning and the question all happen in its
        // constructor.
        LogCapture log;
        ModalScript seen;
        int offered = 0;
        seen.then([&offered](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            // The offered port is noted before the dialog is dismissed, because the dialog may be
            // gone once the constructor returns.
            offered = dialog->intValue();
            dialog->reject();
        });
        MainWindow window(inFolder(folder));
        QVERIFY(log.contains(spdlog::level::warn,
                             QStringLiteral("[MainWindow] Saved request server port %1 didn't work on startup, asking instead")
                                 .arg(squatter.serverPort())));
        QCOMPARE(seen.last().title, QStringLiteral("Start Request Server"));
        QCOMPARE(offered, int(squatter.serverPort()));
        // Cancelled: off, and the saved state is left for the next start.
        QVERIFY(!window.server()->isRunning());
        QVERIFY(!window.enableRequestServerAction->isChecked());
        // Cancelling turns the server off for this run without overwriting the stored wish to have
        // it on, so the next start tries again.
        QCOMPARE(QSettings().value(SettingsKeys::requestServerEnabled).toBool(), true);

        // Turning it on from the menu asks for the port and stores it.
        const quint16 port = TestSupport::freePort();
        // `port` is captured by value and typed into the dialog, which the next setChecked(true)
        // opens. The socket above still holds the old port, so a different one is needed.
        seen.then([port](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            dialog->setIntValue(port);
            dialog->accept();
        });
        window.enableRequestServerAction->setChecked(true);
        QVERIFY(window.server()->isRunning());
        QCOMPARE(window.server()->port(), port);
        QCOMPARE(QSettings().value(SettingsKeys::requestServerPort).toInt(), int(port));
        window.acceptingRequestsAction->setChecked(false);
        QCOMPARE(QSettings().value(SettingsKeys::requestServerAccepting).toBool(), false);
        // With accepting switched off, the server still runs and answers. The test asks just that
        // the reply reports no success, and leaves its status and wording open.
        const TestSupport::HttpReply refused = TestSupport::httpRequest(
            port, "POST", "/api/requests", R"({"singerName":"Ann","songId":1,"keyChange":0})");
        QVERIFY(!refused.body.contains("\"success\":true"));
    }

    void aboutBox()
    {
        const QString folder = freshStart();
        MainWindow window(inFolder(folder));
        ModalScript seen;
        bool opensLinks = false;
        // Queued before the action is triggered, because trigger() does not return until the box
        // is closed.
        seen.then([&opensLinks](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            // Qt gives this object name to the text label inside a QMessageBox. The label's link
            // setting has to be read while the box is open, so it is copied into a local variable
            // for the check below.
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                opensLinks = label->openExternalLinks();
            box->button(QMessageBox::Ok)->click();
        });
        findAction(window, QStringLiteral("&About Tunemill..."))->trigger();
        QCOMPARE(seen.last().title, QStringLiteral("About Tunemill"));
        QCOMPARE(seen.last().buttons, int(QMessageBox::Ok));
        QVERIFY(opensLinks);
        // The version is written out here, so this line has to change together with the program's
        // version.
        QVERIFY(seen.last().text.contains(QStringLiteral("<p>Version 0.3.6</p>")));
        QVERIFY(seen.last().text.contains(QStringLiteral("<b>Built with:</b>")));
        // "Qt 6" and "GStreamer 1." stop before the rest of the version, so minor updates don't
        // break the test. QVERIFY2 prints the name that is absent.
        for (const char *name : {"Qt 6", "GStreamer 1.", "spdlog", "TagLib", "libzip", "qrcodegen", "yt-dlp"})
            QVERIFY2(seen.last().text.contains(QLatin1String(name)), name);
        QVERIFY(seen.last().text.contains(QStringLiteral("Each of those tools keeps its own separate open-source license.")));

        // The link opens the README the program carries, written out as a page beside the library.
        const QRegularExpressionMatch link =
            QRegularExpression(QStringLiteral("<a href=\"([^\"]+)\">")).match(seen.last().text);
        QVERIFY(link.hasMatch());
        // The first link in the text is the one followed. It must be a local file in the data
        // folder, so that the page opens without a network.
        const QUrl target(link.captured(1));
        QVERIFY2(target.isLocalFile(), qPrintable(target.toString()));
        QCOMPARE(target.toLocalFile(), folder + QStringLiteral("/README.html"));
        QFile page(target.toLocalFile());
        QVERIFY(page.open(QIODevice::ReadOnly));
        // Looks for one sentence of the README to show that the page was really filled, since an
        // empty file would also exist and open.
        QVERIFY(QString::fromUtf8(page.readAll()).contains(QStringLiteral("Tunemill is a desktop program for the karaoke host")));
    }

    void windowLooksRight()
    {
        MainWindow window(inFolder(freshStart()));
        window.resize(1400, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage shot = window.grab().toImage();
        // The picture is measured in device pixels: at a ratio of 2 it is 2800 by 1600. Its
        // content is not compared with anything.
        QCOMPARE(shot.size(), QSize(1400, 800) * window.devicePixelRatio());
        // Set the variable to a file path to keep the picture for looking at by eye. The result of
        // saving does not affect the test.
        if (qEnvironmentVariableIsSet("TUNEMILL_SHOT"))
            shot.save(qEnvironmentVariable("TUNEMILL_SHOT"));
    }
};

TUNEMILL_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
