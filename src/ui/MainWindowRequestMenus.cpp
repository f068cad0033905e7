/*
 * Handles the Requests menu: showing and setting the server's address, switching the KJ Remote and
 * its password, naming the venue, and showing or saving the QR code. Choices go to QSettings or
 * KjRemoteAuth, and the running server or singer window is then brought into line with them. Both
 * the overlay and the saved image take their link from requestServerUrl, which is empty when there
 * is no server or address to point to. Menu ticks are corrected with signals blocked, so that a
 * correction isn't handled as another click.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>

#include "core/SettingsKeys.h"
#include "widgets/PickerFolder.h"
#include "widgets/PlainMessageBox.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "requests/ServerAddressDialog.h"
#include "singer/QrCode.h"
#include "singer/SingerWindow.h"

namespace {

// Used in the texts only. KjRemoteAuth::setPassword decides what is accepted, so a change of this
// number has to go together with the rule applied there.
constexpr int minimumRemotePasswordLength = 6;

} // namespace

void MainWindow::onShowRequestServerAddressClicked()
{
    if (!requestServer->isRunning()) {
        PlainMessageBox::information(this, tr("Request Server"),
                                     tr("The request server isn't running - turn it on first from the Requests menu."));
        return;
    }
    // The address can be missing even while the server runs, so this case gets its own advice
    // instead of a link without a host.
    const QString address = RequestServer::effectiveAddress();
    if (address.isEmpty()) {
        PlainMessageBox::warning(this, tr("Request Server"),
                                 tr("Couldn't detect a network address - make sure this computer is connected to the "
                                    "venue's Wi-Fi or a network cable.\n\nIf it definitely is connected, you can set "
                                    "the address yourself with \"Set Server Address...\" in this menu."));
        return;
    }
    const QString url = QStringLiteral("http://%1:%2").arg(address).arg(requestServer->port());
    PlainMessageBox::information(this, tr("Request Server Address"),
                                 tr("Singers on the venue's Wi-Fi can request songs at:\n\n%1\n\n(Or turn on \"Show QR "
                                    "Code on Singer Screen\" in this menu so they can just scan it instead of typing the "
                                    "address in.)\n\nIf singers can't reach that address, \"Set Server Address...\" in "
                                    "this menu lets you pick a different one.")
                                     .arg(url));
}

void MainWindow::onSetServerAddressClicked()
{
    // A false result leaves the QR code's link as it is. On true it is rebuilt, since it contains
    // the address.
    if (ServerAddressDialog::runAndApply(this))
        updateQrOverlayUrl();
}

// Without a password the switch never reaches setEnabled here: the user is offered the password
// prompt, and the tick is then set from what KjRemoteAuth reports.
void MainWindow::onKjRemoteToggled(bool enabled)
{
    if (enabled && !KjRemoteAuth::hasPassword()) {
        if (PlainMessageBox::show(this, QMessageBox::Question, tr("Set a Password First"),
                                  tr("The KJ Remote needs a password before it can be turned on - it can see your show "
                                     "from any phone on the venue's network.\n\nSet one now?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            == QMessageBox::Yes)
            onSetKjRemotePasswordClicked();
        // setChecked emits toggled when the state changes, which would run this slot again from
        // inside itself.
        const QSignalBlocker blocker(enableKjRemoteAction);
        // The click has already ticked the action. Reading the stored state back covers each
        // outcome alike: No, a cancelled prompt, a rejected password or a saved one.
        enableKjRemoteAction->setChecked(KjRemoteAuth::isEnabled());
        return;
    }
    // The new state is stored before the sessions are ended, so a phone that comes back at once
    // already meets the switched-off remote.
    KjRemoteAuth::setEnabled(enabled);
    if (!enabled) {
        // Off means off: every phone signed in to the remote loses its session now.
        requestServer->signOutKjRemoteSessions();
        return;
    }
    const QString url = requestServer->kjRemoteUrl();
    QString text;
    // The remote's switch and the server are independent, so the remote can be on with no link to
    // show yet.
    if (url.isEmpty()) {
        text = tr("The KJ Remote is on, but the request server isn't running - turn it on in this menu so your phone "
                  "can reach it.");
    } else if (requestServer->isKjRemoteSecure()) {
        text = tr("Open this on your phone or tablet:\n\n%1\n\nThe remote uses a secure (encrypted) connection. The "
                  "first time on each phone, the browser will warn that the connection \"is not private\" - that's "
                  "expected, because Tunemill made its own security certificate. Tap \"Advanced\" (or \"Show "
                  "Details\"), then \"Proceed\" (or \"visit this website\"). You'll then be asked for your remote "
                  "password.")
                   .arg(url);
    } else {
        text = tr("Open this on your phone or tablet:\n\n%1\n\nYou'll be asked for your remote password.").arg(url);
    }
    PlainMessageBox::information(this, tr("KJ Remote Enabled"), text);
}

// Three outcomes: Cancel changes nothing, blank removes the password and turns the remote off, and
// other text is offered to KjRemoteAuth as the new password.
void MainWindow::onSetKjRemotePasswordClicked()
{
    bool ok = false;
    const QString password =
        QInputDialog::getText(this, tr("KJ Remote Password"),
                              tr("Password for signing in to the KJ Remote from your phone.\n\nAt least %1 characters. "
                                 "Leave blank to remove the password, which also turns the remote off.")
                                  .arg(minimumRemotePasswordLength),
                              QLineEdit::Password, QString(), &ok);
    // Cancel also returns an empty string, so ok must be tested before the blank case or
    // cancelling would remove the password.
    if (!ok)
        return;
    if (password.isEmpty()) {
        KjRemoteAuth::clearPassword();
        requestServer->signOutKjRemoteSessions();
        {
            // The extra braces end the blocking before the message box opens, because its event
            // loop would otherwise run with the action's signals still off. Blocking keeps
            // onKjRemoteToggled from repeating the sign-out.
            const QSignalBlocker blocker(enableKjRemoteAction);
            enableKjRemoteAction->setChecked(false);
        }
        PlainMessageBox::information(this, tr("KJ Remote"), tr("Password removed, and the remote has been turned off."));
        return;
    }
    // A rejected password ends here, before the sign-out, so phones already signed in stay signed
    // in.
    if (!KjRemoteAuth::setPassword(password)) {
        PlainMessageBox::warning(this, tr("Password Too Short"),
                                 tr("Please use at least %1 characters.").arg(minimumRemotePasswordLength));
        return;
    }
    // Sessions opened with the old password end only once the new one is stored, so signing in
    // again takes the new password.
    requestServer->signOutKjRemoteSessions();
    PlainMessageBox::information(this, tr("KJ Remote"),
                                 tr("Password saved. Anyone currently signed in to the remote has been signed out."));
}

void MainWindow::onSetVenueNameClicked()
{
    bool ok = false;
    const QString name = QInputDialog::getText(
        this, tr("Venue Name"),
        tr("Shown at the top of every screen on singers' phones - tapping it takes them back to the song search.\n\n"
           "Leave this blank to not show a venue name at all."),
        QLineEdit::Normal, QSettings().value(SettingsKeys::requestServerVenueName).toString(), &ok);
    // Trimming turns "  Blue Room " into "Blue Room", and a name of spaces only into an empty one,
    // the same as leaving it blank.
    if (ok)
        QSettings().setValue(SettingsKeys::requestServerVenueName, name.trimmed());
}

void MainWindow::onQrOverlayToggled(bool visible)
{
    QSettings().setValue(SettingsKeys::qrOverlayMenuVisible, visible);
    // singerWindow is created in there, so this call must come before the two lines that use it.
    ensurePlaybackController();
    // The link is set before the overlay is switched, so it never appears with an outdated one. It
    // may be empty if the server is off.
    singerWindow->setQrUrl(requestServerUrl());
    singerWindow->setQrOverlayEnabled(visible);
}

void MainWindow::onSaveQrCodeImageClicked()
{
    const QString url = requestServerUrl();
    if (url.isEmpty()) {
        PlainMessageBox::information(this, tr("Save QR Code Image"),
                                     tr("The request server isn't running - turn it on first from the Requests menu, "
                                        "then come back here."));
        return;
    }
    // The picture is made before the file dialog opens, so it holds the link as it was at the
    // click.
    const QImage image = QrCode::render(url, 8, 4);
    if (image.isNull()) {
        PlainMessageBox::warning(this, tr("Save QR Code Image"),
                                 tr("Something went wrong generating the QR code - check the log for details."));
        return;
    }
    const QString folder =
        PickerFolder::startFolder(SettingsKeys::qrOverlayLastSaveDir, QStandardPaths::PicturesLocation);
    // Only a suggestion: the dialog lets the user change both folder and name.
    const QString offered = QDir(folder).filePath(QStringLiteral("tunemill-request-qr-code.png"));
    const QString chosen =
        QFileDialog::getSaveFileName(this, tr("Save QR Code Image"), offered, tr("PNG Image (*.png)"));
    if (chosen.isEmpty())
        return;
    // The format is named outright, so the content is PNG even if the user types a name ending in
    // .jpg.
    if (!image.save(chosen, "PNG")) {
        PlainMessageBox::warning(this, tr("Save QR Code Image"), tr("Couldn't save the image to that location."));
        return;
    }
    // Done only after a successful save, so a folder that couldn't be written to isn't offered
    // next time.
    PickerFolder::rememberPick(SettingsKeys::qrOverlayLastSaveDir, chosen);
    PlainMessageBox::information(this, tr("QR Code Saved"), tr("Saved to:\n\n%1").arg(chosen));
}
