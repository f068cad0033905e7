/*
 * Lets the user pick how the request page's address is found and keeps the choice in one setting,
 * where an empty text stands for automatic. The constructor fills the widgets from that setting
 * and from what RequestServer detects, and onModeChanged ties the address box to the chosen mode.
 * runAndApply is the way in: it runs the dialog, checks the entry, stores it and reports the
 * address now in effect. Nothing is written before the dialog is accepted and the entry has passed
 * the check.
 */
#include "requests/ServerAddressDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include "core/SettingsKeys.h"
#include "requests/RequestServer.h"

namespace {

// A missing setting and one with only spaces both come back empty, which callers read as automatic
// mode.
QString storedManualAddress()
{
    return QSettings().value(SettingsKeys::requestServerManualAddress).toString().trimmed();
}

// Plain text format stops Qt from guessing that a text is rich text and rendering it as markup.
QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

ServerAddressDialog::ServerAddressDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Set Server Address"));
    setMinimumWidth(520);
    auto *layout = new QVBoxLayout(this);

    layout->addWidget(wrappedLabel(tr("This is the address singers' phones use to reach your request page - it's "
                                      "what the QR code on the singer screen points at."),
                                   this));

    // Looked up once, so the label and the suggested entry below show the same address.
    const QString detected = RequestServer::localNetworkAddress();

    automaticButton = new QRadioButton(tr("Work it out automatically (recommended)"), this);
    layout->addWidget(automaticButton);

    detectedLabel = new QLabel(this);
    detectedLabel->setTextFormat(Qt::PlainText);
    detectedLabel->setForegroundRole(QPalette::PlaceholderText);
    detectedLabel->setText(detected.isEmpty()
                               ? tr("        Nothing detected right now - this machine may not be on a network.")
                               : tr("        Currently detected: %1").arg(detected));
    layout->addWidget(detectedLabel);

    fixedButton = new QRadioButton(tr("Always use this address:"), this);
    layout->addWidget(fixedButton);

    addressCombo = new QComboBox(this);
    addressCombo->setEditable(true);
    addressCombo->addItems(RequestServer::candidateAddresses());
    layout->addWidget(addressCombo);

    auto *help = wrappedLabel(
        tr("Only change this if the QR code isn't working. The addresses listed are the ones found on this "
           "computer, best guess first - if singers can't reach the page, the right one is usually another entry "
           "in that list.\n\nA KJ computer often has more network connections than it appears to: VPNs, virtual "
           "machines, and some of Windows' own built-in adapters all look much like a real one. Picking here "
           "removes the guesswork."),
        this);
    help->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(help);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Radio buttons with the same parent exclude each other, so this one signal reports a switch
    // in either direction.
    connect(automaticButton, &QRadioButton::toggled, this, &ServerAddressDialog::onModeChanged);

    const QString manual = storedManualAddress();
    if (manual.isEmpty()) {
        automaticButton->setChecked(true);
        // With nothing detected, the box keeps whatever the candidate list put there.
        if (!detected.isEmpty())
            addressCombo->setEditText(detected);
    } else {
        fixedButton->setChecked(true);
        // The box is editable, so a saved address shows up even if it is no longer among the
        // candidates.
        addressCombo->setEditText(manual);
    }
    // Checking fixedButton doesn't toggle automaticButton, which starts unchecked, so no signal
    // arrives in that case. This call sets the box's state for both modes.
    onModeChanged();
}

void ServerAddressDialog::onModeChanged()
{
    // A disabled box keeps its text, so switching to automatic and back doesn't lose the entry.
    addressCombo->setEnabled(fixedButton->isChecked());
}

bool ServerAddressDialog::runAndApply(QWidget *parent)
{
    ServerAddressDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;

    const bool automatic = dialog.automaticButton->isChecked();
    // The text in the box is ignored in automatic mode, even though it usually still holds an
    // address.
    const QString value = automatic ? QString() : dialog.addressCombo->currentText().trimmed();
    if (!value.isEmpty()) {
        QHostAddress address;
        // QHostAddress also accepts IPv6, so ::1 gets through setAddress and is refused by the
        // protocol test.
        if (!address.setAddress(value) || address.protocol() != QAbstractSocket::IPv4Protocol) {
            QMessageBox box(QMessageBox::Warning, tr("That Doesn't Look Like an Address"),
                            tr("\"%1\" isn't a valid address.\n\nIt should look like 192.168.1.50 - four numbers "
                               "separated by dots.")
                                .arg(value),
                            QMessageBox::Ok, parent);
            // The message quotes what the user typed, so it has to be shown literally and not as
            // markup.
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return false;
        }
    }
    // Confirming the same choice again counts as no change: nothing is written and no message
    // appears.
    if (value == storedManualAddress())
        return false;

    QSettings().setValue(SettingsKeys::requestServerManualAddress, value);
    // Asked for after the write, so that the answer can reflect the new setting.
    const QString effective = RequestServer::effectiveAddress();
    const QString text = automatic
        ? tr("Back to working the address out automatically.\n\nSingers will be sent to: %1")
              .arg(effective.isEmpty() ? tr("(none detected)") : effective)
        : tr("Singers will now be sent to: %1\n\nThe QR code on the singer screen has been updated to match.")
              .arg(effective);
    QMessageBox box(QMessageBox::Information, tr("Server Address"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return true;
}
