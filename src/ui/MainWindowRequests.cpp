#include "ui/MainWindow.h"

#include <QAction>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "playback/PlaybackController.h"
#include "requests/IncomingRequestsWindow.h"
#include "requests/RequestServer.h"
#include "singer/SingerWindow.h"
#include "ui/RotationPanel.h"
#include "widgets/PlainMessageBox.h"

namespace {

const char *const flashStyleSheet = "background-color: #f5c518; color: black; font-weight: bold;";

// Falls back to 8080 when no port was ever saved. onRequestServerToggled checks for the key itself
// where that difference matters.
int storedPort()
{
    return QSettings().value(SettingsKeys::requestServerPort, 8080).toInt();
}

bool storedAccepting()
{
    return QSettings().value(SettingsKeys::requestServerAccepting, true).toBool();
}

} // namespace

// Switching on either restarts quietly with the saved port, when restoring at startup, or asks for
// a port. The stored enabled flag and the menu tick are put back to off if the server fails to
// start.
void MainWindow::onRequestServerToggled(bool enabled)
{
    QSettings settings;
    if (!enabled) {
        // Stored first, so the server stays off at the next launch; the link is refreshed after
        // the stop because it is empty only once the server no longer runs.
        settings.setValue(SettingsKeys::requestServerEnabled, false);
        requestServer->stop();
        updateQrOverlayUrl();
        return;
    }
    // Without this, a repeated switch-on would ask for a port while the server is already up.
    if (requestServer->isRunning())
        return;
    int port = storedPort();
    // Needs a port the user once confirmed: on a first run the 8080 default goes to the prompt
    // instead of being used unasked.
    if (restoringRequestServer && settings.contains(SettingsKeys::requestServerPort)) {
        // Set before start, so the very first visitor already meets the saved choice.
        requestServer->setAcceptingRequests(storedAccepting());
        QString error;
        if (requestServer->start(quint16(port), &error)) {
            updateQrOverlayUrl();
            return;
        }
        spdlog::warn("[MainWindow] Saved request server port {} didn't work on startup, asking instead: {}", port, error);
    }
    bool ok = false;
    // The saved port is the suggestion, also after a failed quiet start. The upper limit of 65535
    // is the largest value the later cast to quint16 can hold.
    port = QInputDialog::getInt(this, tr("Start Request Server"),
                                tr("Port number:\n\n(1024-65535 - if the server won't start, something else on this "
                                   "computer is probably already using that port. Try a different one, e.g. 8090.)"),
                                port, 1024, 65535, 1, &ok);
    if (!ok) {
        // Unblocked, unticking would run the switch-off branch and store enabled as false. As it
        // is, cancelling leaves the stored flag alone.
        const QSignalBlocker blocker(enableRequestServerAction);
        enableRequestServerAction->setChecked(false);
        return;
    }
    settings.setValue(SettingsKeys::requestServerPort, port);
    settings.setValue(SettingsKeys::requestServerEnabled, true);
    requestServer->setAcceptingRequests(storedAccepting());
    QString error;
    if (!requestServer->start(quint16(port), &error)) {
        PlainMessageBox::warning(this, tr("Couldn't Start Request Server"), error);
        // Takes back the flag written before the attempt. The port stays stored, so the next
        // prompt offers it again.
        settings.setValue(SettingsKeys::requestServerEnabled, false);
        const QSignalBlocker blocker(enableRequestServerAction);
        enableRequestServerAction->setChecked(false);
    }
    updateQrOverlayUrl();
}

// Expects the new port to be in the settings already. With 8080 passed in and 8090 stored, a
// running server is stopped and started on 8090; a stopped one needs nothing, since its next start
// reads the setting.
void MainWindow::applyRequestServerPort(int previousPort)
{
    const int port = storedPort();
    if (port == previousPort || !requestServer->isRunning())
        return;
    requestServer->stop();
    QString error;
    if (requestServer->start(quint16(port), &error)) {
        updateQrOverlayUrl();
        return;
    }
    // The old server is already gone at this point, so flag, tick and link must all say off before
    // the warning opens.
    QSettings().setValue(SettingsKeys::requestServerEnabled, false);
    {
        const QSignalBlocker blocker(enableRequestServerAction);
        enableRequestServerAction->setChecked(false);
    }
    updateQrOverlayUrl();
    PlainMessageBox::warning(this, tr("Couldn't Restart Request Server"),
                             tr("The request server was stopped so the new port could be applied, but it couldn't "
                                "start back up on port %1:\n\n%2")
                                 .arg(port)
                                 .arg(error));
}

// Empty when the server is stopped or no network address is known; callers take that as having no
// link.
QString MainWindow::requestServerUrl() const
{
    if (!requestServer->isRunning())
        return {};
    const QString address = RequestServer::effectiveAddress();
    if (address.isEmpty())
        return {};
    return QStringLiteral("http://%1:%2").arg(address).arg(requestServer->port());
}

void MainWindow::updateQrOverlayUrl()
{
    // Makes sure singerWindow exists, even if nothing has been played yet.
    ensurePlaybackController();
    singerWindow->setQrUrl(requestServerUrl());
}

void MainWindow::onAcceptingRequestsToggled(bool accepting)
{
    // Stored as well as applied, because each start of the server reads the choice back through
    // storedAccepting.
    QSettings().setValue(SettingsKeys::requestServerAccepting, accepting);
    requestServer->setAcceptingRequests(accepting);
}

void MainWindow::onKjRemoteSignedIn()
{
    showTimedMessage(tr("Someone signed in to the KJ Remote just now."), 15000);
}

// The remote may have changed the rotation, requests or chat, and this isn't told which, so it
// refreshes them all.
void MainWindow::onShowChangedByRemote()
{
    refreshRotationPanel();
    if (incomingRequestsWindow) {
        incomingRequestsWindow->refreshRequests();
        incomingRequestsWindow->refreshChat();
    }
    updateIncomingRequestsButton();
    updateIncomingChatButton();
}

void MainWindow::onSongRequestReceived()
{
    if (incomingRequestsWindow)
        incomingRequestsWindow->refreshRequests();
    updateIncomingRequestsButton();
}

void MainWindow::onChatMessageReceived()
{
    if (incomingRequestsWindow)
        incomingRequestsWindow->refreshChat();
    updateIncomingChatButton();
}

// Creates the window on first use. The early return also keeps the connections from being made
// twice, which would run each slot twice.
void MainWindow::ensureIncomingRequestsWindow()
{
    if (incomingRequestsWindow)
        return;
    incomingRequestsWindow = new IncomingRequestsWindow(database, this);
    connect(incomingRequestsWindow, &IncomingRequestsWindow::requestAddedToQueue, rotationPanel, &RotationPanel::refresh);
    // A singer added or removed on the panel changes whom the window's requests match.
    connect(rotationPanel, &RotationPanel::rotationChanged, incomingRequestsWindow,
            &IncomingRequestsWindow::refreshRequests);
    connect(incomingRequestsWindow, &IncomingRequestsWindow::pendingCountChanged, this,
            &MainWindow::updateIncomingRequestsButton);
    // Closing matters to the button because an open window suppresses flashing: with requests
    // still waiting, it has to start again now.
    connect(incomingRequestsWindow, &IncomingRequestsWindow::windowClosed, this, &MainWindow::updateIncomingRequestsButton);
    connect(incomingRequestsWindow, &IncomingRequestsWindow::unansweredChatCountChanged, this,
            &MainWindow::updateIncomingChatButton);
    connect(incomingRequestsWindow, &IncomingRequestsWindow::windowClosed, this, &MainWindow::updateIncomingChatButton);
    connect(incomingRequestsWindow, &IncomingRequestsWindow::songAdded, this, &MainWindow::refreshLibrary);
}

void MainWindow::onShowIncomingRequestsClicked()
{
    ensureIncomingRequestsWindow();
    incomingRequestsWindow->refreshRequests();
    incomingRequestsWindow->show();
    incomingRequestsWindow->raise();
    incomingRequestsWindow->activateWindow();
    // Must follow show(), since the flashing stops only if the window counts as visible.
    updateIncomingRequestsButton();
}

void MainWindow::onShowIncomingChatClicked()
{
    ensureIncomingRequestsWindow();
    incomingRequestsWindow->refreshChat();
    // Comes after the refresh, so the unanswered chat is looked for in current data.
    incomingRequestsWindow->focusUnansweredChat();
    incomingRequestsWindow->show();
    incomingRequestsWindow->raise();
    incomingRequestsWindow->activateWindow();
    // Requests and chat share one window, so opening it for chat quiets both buttons.
    updateIncomingRequestsButton();
    updateIncomingChatButton();
}

namespace {

// With a count of 3 and the window hidden, the text becomes "Incoming Requests (3)" and the timer
// runs. With the window open the number stays but nothing flashes; at 0 the plain text returns.
void updateIncomingButton(QPushButton *button, QTimer *timer, bool &flashOn, int count, const QString &plain,
                          const QString &counted, bool windowVisible)
{
    button->setText(count <= 0 ? plain : counted.arg(count));
    if (count <= 0 || windowVisible) {
        if (timer->isActive()) {
            timer->stop();
            flashOn = false;
            // The timer may stop in the highlighted half of a flash, so the colour has to be
            // removed by hand.
            button->setStyleSheet(QString());
        }
    } else if (!timer->isActive()) {
        // Started only when idle: restarting on every update would put off the next tick each
        // time.
        timer->start();
    }
}

// Each tick flips the shared flag, so a button set back to false by updateIncomingButton lights up
// on its next first tick.
void flashTick(QPushButton *button, bool &flashOn)
{
    flashOn = !flashOn;
    button->setStyleSheet(flashOn ? QString::fromLatin1(flashStyleSheet) : QString());
}

} // namespace

void MainWindow::updateIncomingRequestsButton()
{
    // The count comes from the database, so it is right even if the incoming window was never
    // opened.
    updateIncomingButton(incomingRequestsButton, incomingRequestsFlashTimer, incomingRequestsFlashOn,
                         int(database->pendingRequests().size()), tr("Incoming Requests"), tr("Incoming Requests (%1)"),
                         incomingRequestsWindow && incomingRequestsWindow->isVisible());
}

void MainWindow::updateIncomingChatButton()
{
    updateIncomingButton(incomingChatButton, incomingChatFlashTimer, incomingChatFlashOn,
                         database->unansweredChatThreadCount(), tr("Incoming Chat"), tr("Incoming Chat (%1)"),
                         incomingRequestsWindow && incomingRequestsWindow->isVisible());
}

void MainWindow::onIncomingRequestsFlashTick()
{
    flashTick(incomingRequestsButton, incomingRequestsFlashOn);
}

void MainWindow::onIncomingChatFlashTick()
{
    flashTick(incomingChatButton, incomingChatFlashOn);
}
