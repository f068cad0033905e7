/*
 * Builds the window's menu bar and handles its download, theme and About entries; the other
 * entries lead to further slots of the same class. buildMenus creates the actions, connects them
 * and puts back states saved in QSettings; for checkable entries the order of setChecked and
 * connect decides whether a slot already runs while the menus are built. The theme slots write the
 * setting that buildMenus reads on the next start. onAboutClicked gets its text from the two local
 * helpers, one of which writes a page beside the database, so databasePath must be set by then.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>
#include <QTextDocument>
#include <QUrl>

#include <gst/gst.h>
#include <spdlog/version.h>
#include <taglib/taglib.h>
#include <zip.h>

#include "program/ProgramStartup.h"
#include "program/Theme.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "download/DownloadCommands.h"
#include "requests/KjRemoteAuth.h"
#include "ui/MainWindowForm.h"

namespace {

// The Qt, GStreamer and libzip numbers are asked of the libraries while the program runs. The
// spdlog and TagLib numbers are macros, fixed when the program was built, so they tell which
// headers were used.
QString builtWithLine()
{
    const QString middleDot = QStringLiteral(" \u00b7 ");
    QStringList names;
    names << QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()));
    // gst_version_string() gives name and number together, as in "GStreamer x.y.z". Taking the
    // fields from 1 onward leaves "x.y.z", so the name isn't printed twice.
    names << QStringLiteral("GStreamer %1").arg(QString::fromUtf8(gst_version_string()).section(QLatin1Char(' '), 1));
    names << QStringLiteral("spdlog %1.%2.%3").arg(SPDLOG_VER_MAJOR).arg(SPDLOG_VER_MINOR).arg(SPDLOG_VER_PATCH);
    names << QStringLiteral("TagLib %1.%2.%3").arg(TAGLIB_MAJOR_VERSION).arg(TAGLIB_MINOR_VERSION).arg(TAGLIB_PATCH_VERSION);
    names << QStringLiteral("libzip %1").arg(QString::fromLatin1(zip_libzip_version()));
    names << QStringLiteral("qrcodegen");
    names << QStringLiteral("yt-dlp");
    return names.join(middleDot);
}

// The README the program carries, written as a web page into `folder` (again only when it
// changed), so the About box can link to a file that exists on this computer. Returns its path.
QString writeReadmePage(const QString &folder)
{
    const QString path = folder + QStringLiteral("/README.html");
    QFile source(QStringLiteral(":/README.md"));
    // Without the resource nothing is written, yet the caller still gets the path, where a page
    // from an earlier run may exist.
    if (!source.open(QIODevice::ReadOnly)) {
        spdlog::warn("[MainWindow] The README is missing from the program's resources");
        return path;
    }
    QTextDocument document;
    document.setMarkdown(QString::fromUtf8(source.readAll()));
    // Has to come before toHtml(), which writes the title into the head of the page.
    document.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Tunemill"));
    const QByteArray page = document.toHtml().toUtf8();
    // Whole contents are compared, so a changed README replaces the page and an unchanged one
    // costs a read but no write. A page that can't be opened, as on a first run, counts as
    // different.
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == page)
        return path;
    // Closed before saving, because on Windows a file that is still open can keep commit() from
    // replacing it.
    existing.close();
    QSaveFile out(path);
    // The tests run left to right, so commit() is reached only after the file opened and took
    // every byte. QSaveFile works on a temporary file until then, so a failed write leaves an
    // earlier page whole.
    if (!out.open(QIODevice::WriteOnly) || out.write(page) != page.size() || !out.commit())
        spdlog::warn("[MainWindow] Couldn't write the README to {}: {}", path, out.errorString());
    return path;
}

} // namespace

// Meant to run once per window: a second call would add the same menus to the bar again and point
// the action members at the new copies. The menus own the actions they create, so those members
// are valid only as long as their menu.
void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();

    QMenu *file = bar->addMenu(tr("&File"));
    QAction *importSongs = file->addAction(tr("&Import Songs..."));
    connect(importSongs, &QAction::triggered, this, &MainWindow::onImportSongs);
    file->addSeparator();
    QAction *manageFolders = file->addAction(tr("&Manage Song Folders..."));
    connect(manageFolders, &QAction::triggered, this, &MainWindow::openSongFoldersDialog);
    QAction *scan = file->addAction(tr("&Scan for New Songs"));
    connect(scan, &QAction::triggered, this, &MainWindow::onScanForNewSongs);
    file->addSeparator();
    connect(file->addAction(tr("&Reclaim Space from Zip Imports...")), &QAction::triggered, this,
            &MainWindow::onReclaimZipSpaceClicked);
    connect(file->addAction(tr("Find Missing Song &Files...")), &QAction::triggered, this,
            &MainWindow::onFindMissingFilesClicked);
    file->addSeparator();
    connect(file->addAction(tr("Remove &All Songs...")), &QAction::triggered, this, &MainWindow::onRemoveAllSongsClicked);

    QMenu *download = bar->addMenu(tr("&Download"));
    QAction *youtube = download->addAction(tr("From &YouTube..."));
    connect(youtube, &QAction::triggered, this, &MainWindow::onDownloadFromYoutube);
    connect(download->addAction(tr("Check for yt-dlp &Update...")), &QAction::triggered, this,
            &MainWindow::onCheckYtdlpUpdate);
    download->addSeparator();
    connect(download->addAction(tr("Set Download &Folder...")), &QAction::triggered, this,
            &MainWindow::openDownloadFolderDialog);
    // Groups the entries for bringing songs in; the yt-dlp update check and the download folder
    // entry stay outside the group.
    intakeActions = {importSongs, manageFolders, scan, youtube};

    QMenu *ticker = bar->addMenu(tr("&Ticker"));
    connect(ticker->addAction(tr("Set &Message...")), &QAction::triggered, this, &MainWindow::promptTickerMessage);
    connect(ticker->addAction(tr("Set &Speed...")), &QAction::triggered, this, &MainWindow::promptTickerSpeed);

    QMenu *singer = bar->addMenu(tr("Singer &Window"));
    connect(singer->addAction(tr("Set &Background...")), &QAction::triggered, this, &MainWindow::onSetBackgroundClicked);

    QSettings settings;
    QMenu *rotation = bar->addMenu(tr("Ro&tation"));
    autoRotateAction = rotation->addAction(tr("&Auto-Rotate After Song"));
    autoRotateAction->setCheckable(true);
    // The member is filled by hand because the slot isn't connected yet and so won't run for the
    // restored state. With nothing saved, auto-rotate is on.
    autoRotate = settings.value(SettingsKeys::rotationAutoRotate, true).toBool();
    autoRotateAction->setChecked(autoRotate);
    connect(autoRotateAction, &QAction::toggled, this, &MainWindow::onAutoRotateToggled);
    connect(rotation->addAction(tr("Remove &All Singers...")), &QAction::triggered, this,
            &MainWindow::onRemoveAllSingersClicked);

    QMenu *requests = bar->addMenu(tr("Re&quests"));
    enableRequestServerAction = requests->addAction(tr("&Enable Request Server"));
    enableRequestServerAction->setCheckable(true);
    acceptingRequestsAction = requests->addAction(tr("&Accepting New Requests"));
    acceptingRequestsAction->setCheckable(true);
    // Set before the connect below, so putting the saved state back isn't handled as a change made
    // by the host.
    acceptingRequestsAction->setChecked(settings.value(SettingsKeys::requestServerAccepting, true).toBool());
    connect(acceptingRequestsAction, &QAction::toggled, this, &MainWindow::onAcceptingRequestsToggled);
    // Connected while the action is still unchecked, so the setChecked call further down reaches
    // the slot.
    connect(enableRequestServerAction, &QAction::toggled, this, &MainWindow::onRequestServerToggled);
    connect(requests->addAction(tr("Show Server &Address...")), &QAction::triggered, this,
            &MainWindow::onShowRequestServerAddressClicked);
    connect(requests->addAction(tr("Set Server Add&ress...")), &QAction::triggered, this,
            &MainWindow::onSetServerAddressClicked);
    connect(requests->addAction(tr("Show &Incoming Requests...")), &QAction::triggered, this,
            &MainWindow::onShowIncomingRequestsClicked);
    requests->addSeparator();
    enableKjRemoteAction = requests->addAction(tr("Enable KJ &Remote"));
    enableKjRemoteAction->setCheckable(true);
    // This state comes from KjRemoteAuth, not from a settings key read here, and it too is set
    // before the slot is connected.
    enableKjRemoteAction->setChecked(KjRemoteAuth::isEnabled());
    connect(enableKjRemoteAction, &QAction::toggled, this, &MainWindow::onKjRemoteToggled);
    connect(requests->addAction(tr("Set Remote &Password...")), &QAction::triggered, this,
            &MainWindow::onSetKjRemotePasswordClicked);
    connect(requests->addAction(tr("Set &Venue Name...")), &QAction::triggered, this,
            &MainWindow::onSetVenueNameClicked);
    qrOverlayAction = requests->addAction(tr("Show &QR Code on Singer Screen"));
    qrOverlayAction->setCheckable(true);
    connect(qrOverlayAction, &QAction::toggled, this, &MainWindow::onQrOverlayToggled);
    // The order is reversed here: the slot is already connected, so a saved true runs
    // onQrOverlayToggled at once. A saved false changes nothing on a new action and sends no
    // signal.
    qrOverlayAction->setChecked(settings.value(SettingsKeys::qrOverlayMenuVisible, false).toBool());
    connect(requests->addAction(tr("&Save QR Code Image...")), &QAction::triggered, this,
            &MainWindow::onSaveQrCodeImageClicked);
    // The saved server state is applied last: a saved "on" starts the server right here.
    restoringRequestServer = true;
    // The slot runs inside setChecked, so restoringRequestServer is true for just that call and
    // sets a restored state apart from a click. Moving either assignment would lose that
    // difference.
    enableRequestServerAction->setChecked(settings.value(SettingsKeys::requestServerEnabled, false).toBool());
    restoringRequestServer = false;

    QMenu *spotify = bar->addMenu(tr("&Spotify"));
    connect(spotify->addAction(tr("Set &Client ID...")), &QAction::triggered, this, &MainWindow::promptSpotifyClientId);

    QMenu *theme = bar->addMenu(tr("Th&eme"));
    auto *themeGroup = new QActionGroup(this);
    themeGroup->setExclusive(true);
    lightThemeAction = theme->addAction(tr("&Light"));
    darkThemeAction = theme->addAction(tr("&Dark"));
    for (QAction *action : {lightThemeAction, darkThemeAction}) {
        action->setCheckable(true);
        themeGroup->addAction(action);
    }
    // A user's choice sends triggered, but setChecked doesn't, so the tick restored below neither
    // applies a theme nor writes the setting.
    connect(lightThemeAction, &QAction::triggered, this, &MainWindow::applyLightTheme);
    connect(darkThemeAction, &QAction::triggered, this, &MainWindow::applyDarkTheme);
    // Whatever doesn't come back as Dark ticks Light, so the exclusive group starts with one entry
    // checked.
    const Theme::Mode saved = Theme::fromName(settings.value(SettingsKeys::themeName, QStringLiteral("light")).toString());
    (saved == Theme::Mode::Dark ? darkThemeAction : lightThemeAction)->setChecked(true);

    QMenu *startup = bar->addMenu(tr("Startu&p"));
    connect(startup->addAction(tr("&Startup Checklist...")), &QAction::triggered, this, &MainWindow::runStartupChecklist);

    QMenu *help = bar->addMenu(tr("&Help"));
    connect(help->addAction(tr("&About Tunemill...")), &QAction::triggered, this, &MainWindow::onAboutClicked);
}

void MainWindow::onDownloadFromYoutube()
{
    // The callback holds a pointer to this window, so it may run only while the window exists.
    DownloadCommands::downloadFromYoutube(this, database, [this] { refreshLibrary(); });
}

void MainWindow::onCheckYtdlpUpdate()
{
    DownloadCommands::checkYtdlpUpdate(this);
}

void MainWindow::openDownloadFolderDialog()
{
    DownloadCommands::chooseDownloadFolder(this);
}

// The name saved here is read back through Theme::fromName in buildMenus, so nameOf and fromName
// must agree on the spelling.
void MainWindow::applyLightTheme()
{
    Theme::apply(Theme::Mode::Light);
    QSettings().setValue(SettingsKeys::themeName, Theme::nameOf(Theme::Mode::Light));
}

void MainWindow::applyDarkTheme()
{
    Theme::apply(Theme::Mode::Dark);
    QSettings().setValue(SettingsKeys::themeName, Theme::nameOf(Theme::Mode::Dark));
}

void MainWindow::onAboutClicked()
{
    QMessageBox box(this);
    box.setWindowTitle(tr("About Tunemill"));
    box.setTextFormat(Qt::RichText);
    // This form of arg() fills all three markers in one pass, so text inside one value isn't taken
    // for a marker. That matters for the link: a folder with a space in its name is encoded with
    // "%20". Escaping afterwards keeps characters such as "&" from breaking the HTML.
    box.setText(tr("<h3>Tunemill</h3>"
                   "<p>Version %1</p>"
                   "<p><a href=\"%3\">Tunemill's README</a></p>"
                   "<p><b>Built with:</b><br>%2<br>Each of those tools keeps its own separate open-source license.</p>")
                    .arg(QString::fromLatin1(ProgramStartup::programVersion), builtWithLine().toHtmlEscaped(),
                         QUrl::fromLocalFile(writeReadmePage(QFileInfo(databasePath).absolutePath()))
                             .toString(QUrl::FullyEncoded)
                             .toHtmlEscaped()));
    box.setStandardButtons(QMessageBox::Ok);
    // The text label is found by the object name Qt gives it inside the message box. If no label
    // has that name, the box still opens, just without this setting.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        label->setOpenExternalLinks(true);
    box.exec();
}
