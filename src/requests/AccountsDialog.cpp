/*
 * Lets the host search the singers' accounts, set a new PIN, mute or unmute chat and delete an
 * account. reload() reads the accounts from the database into a list kept in memory, and
 * fillList() shows those that match the search, storing each account's id in its row. The button
 * handlers go from the selected row's id back to the account in memory, act on the database and,
 * when a change affects the list, reload. The database is used for as long as the dialog is, so it
 * must outlive it.
 */
#include "requests/AccountsDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "db/Database.h"
#include "requests/PlainInputDialog.h"
#include "widgets/ListSelection.h"
#include "widgets/PlainMessageBox.h"

AccountsDialog::AccountsDialog(Database *database, QWidget *parent) : QDialog(parent), database(database)
{
    setWindowTitle(tr("Accounts"));
    setMinimumSize(420, 420);
    auto *layout = new QVBoxLayout(this);
    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText(tr("Search accounts..."));
    layout->addWidget(searchEdit);
    list = new QListWidget(this);
    layout->addWidget(list, 1);
    auto *note = new QLabel(
        tr("These are accounts singers created themselves from the request page, so they can be recognized next time "
           "they visit. There's no self-service password reset - Reset Password sets a new one directly, for when a "
           "singer forgets theirs and asks you."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto *row = new QHBoxLayout;
    resetButton = new QPushButton(tr("Reset Password..."), this);
    muteButton = new QPushButton(tr("Mute Chat"), this);
    deleteButton = new QPushButton(tr("Delete Account"), this);
    row->addWidget(resetButton);
    row->addWidget(muteButton);
    row->addWidget(deleteButton);
    layout->addLayout(row);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so the box reports it through rejected() rather than
    // accepted().
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    connect(searchEdit, &QLineEdit::textChanged, this, &AccountsDialog::onSearchTextChanged);
    connect(list, &QListWidget::itemSelectionChanged, this, &AccountsDialog::onSelectionChanged);
    connect(resetButton, &QPushButton::clicked, this, &AccountsDialog::onResetPasswordClicked);
    connect(muteButton, &QPushButton::clicked, this, &AccountsDialog::onMuteToggleClicked);
    connect(deleteButton, &QPushButton::clicked, this, &AccountsDialog::onDeleteClicked);
    // Has to come last: filling the list reads the search field and updates all three buttons.
    reload();
}

AccountsDialog::~AccountsDialog() = default;

// Reads the accounts afresh but keeps the search text, so the host stays in the same filtered view
// after a change.
void AccountsDialog::reload()
{
    accounts = database->allAccounts();
    fillList(searchEdit->text());
}

void AccountsDialog::onSearchTextChanged(const QString &text)
{
    fillList(text);
}

void AccountsDialog::fillList(const QString &filter)
{
    // Read before clear(), which destroys the rows and the selection with them. The id, unlike a
    // row number, still finds the account when the filter or the data has changed.
    const int remembered = selectedAccountId();
    list->clear();
    // Blanks around the search don't count, and a blank search shows all accounts: "  KAR "
    // becomes "KAR" and finds the display name "Karaoke Fan".
    const QString needle = filter.trimmed();
    QListWidgetItem *restored = nullptr;
    for (const SingerAccount &account : accounts) {
        if (!needle.isEmpty() && !account.displayName.contains(needle, Qt::CaseInsensitive)
            && !account.email.contains(needle, Qt::CaseInsensitive))
            continue;
        const QString text = account.muted ? tr("%1 (%2) - muted").arg(account.displayName, account.email)
                                           : tr("%1 (%2)").arg(account.displayName, account.email);
        auto *item = new QListWidgetItem(text, list);
        item->setData(Qt::UserRole, account.id);
        if (account.id == remembered)
            restored = item;
    }
    // Tests the accounts, not the rows shown, so a search without a match leaves the list empty
    // instead of claiming that there are no accounts.
    if (accounts.isEmpty()) {
        auto *notice = new QListWidgetItem(tr("No accounts yet - singers create these themselves from the request page."),
                                           list);
        // The notice is a row like the others, so it is made unselectable, and its id of -1 counts
        // as no account in the checks for a negative id.
        notice->setFlags(notice->flags() & ~Qt::ItemIsSelectable);
        notice->setData(Qt::UserRole, -1);
    }
    if (restored)
        list->setCurrentItem(restored);
    // Called directly because the selection signal doesn't come when nothing was selected before
    // or after, as on the first fill, and the buttons would then stay enabled.
    onSelectionChanged();
}

int AccountsDialog::selectedAccountId() const
{
    return ListSelection::selectedId(list);
}

// Gives a copy, so a handler can go on using it after its message boxes close or reload() replaces
// the list. Empty when no row is selected or the id isn't among the accounts in memory.
std::optional<SingerAccount> AccountsDialog::selectedAccount() const
{
    const int id = selectedAccountId();
    if (id < 0)
        return std::nullopt;
    for (const SingerAccount &account : accounts) {
        if (account.id == id)
            return account;
    }
    return std::nullopt;
}

void AccountsDialog::onSelectionChanged()
{
    const bool selected = selectedAccountId() >= 0;
    resetButton->setEnabled(selected);
    muteButton->setEnabled(selected);
    deleteButton->setEnabled(selected);
    const std::optional<SingerAccount> account = selectedAccount();
    // The text names what a click will do, not the present state; with no account selected it
    // falls back to "Mute Chat".
    muteButton->setText(account && account->muted ? tr("Unmute Chat") : tr("Mute Chat"));
}

// Asks for the PIN twice and writes it only when both entries agree. Cancelling either prompt or
// failing a check ends the attempt with the old password unchanged, and the host has to click the
// button again.
void AccountsDialog::onResetPasswordClicked()
{
    const std::optional<SingerAccount> account = selectedAccount();
    if (!account)
        return;
    const std::optional<QString> pin = PlainInputDialog::getText(
        this, tr("Reset Password"),
        tr("New password for %1 (%2):\n\nA 6-digit PIN, numbers only. Tell them the new PIN directly - there's no way "
           "to look it up again once this closes.")
            .arg(account->displayName, account->email),
        QLineEdit::Password);
    if (!pin)
        return;
    // Checked before the second prompt, so a malformed PIN needn't be typed twice.
    if (!pinPattern.match(*pin).hasMatch()) {
        PlainMessageBox::warning(this, tr("Invalid Password"), tr("Password must be a 6-digit PIN (numbers only)."));
        return;
    }
    const std::optional<QString> confirm =
        PlainInputDialog::getText(this, tr("Reset Password"), tr("Confirm the new password:"), QLineEdit::Password);
    if (!confirm)
        return;
    if (*confirm != *pin) {
        PlainMessageBox::warning(this, tr("Passwords Don't Match"), tr("Those two passwords didn't match - try again."));
        return;
    }
    // No reload follows, since the rows show just name, email and mute state, none of which a new
    // password alters.
    if (database->resetAccountPassword(account->id, *pin)) {
        PlainMessageBox::information(
            this, tr("Password Reset"),
            tr("%1's password has been reset. Let them know their new password.").arg(account->displayName));
    } else {
        PlainMessageBox::warning(this, tr("Couldn't Reset Password"),
                                 tr("Something went wrong - check the log for details."));
    }
}

void AccountsDialog::onMuteToggleClicked()
{
    const std::optional<SingerAccount> account = selectedAccount();
    if (!account)
        return;
    // The new value is the opposite of the one in memory, so the reload matters: without it a
    // second click after muting would send "muted" again. The same row is selected anew, and its
    // button then reads "Unmute Chat".
    if (database->setAccountMuted(account->id, !account->muted)) {
        reload();
    } else {
        PlainMessageBox::warning(this, tr("Couldn't Update Mute Status"),
                                 tr("Something went wrong - check the log for details."));
    }
}

void AccountsDialog::onDeleteClicked()
{
    const std::optional<SingerAccount> account = selectedAccount();
    if (!account)
        return;
    const QString text = tr("Delete the account for %1 (%2)?\n\nThey'll need to sign up again from the request page if "
                            "they want to log in in the future.")
                             .arg(account->displayName, account->email);
    // Any answer other than Yes leaves the account alone.
    if (PlainMessageBox::question(this, tr("Delete Account"), text, QMessageBox::No) != QMessageBox::Yes)
        return;
    if (database->deleteAccount(account->id)) {
        // The deleted id is still remembered from the old rows but no longer matches an account,
        // so no row is selected again and the buttons go grey.
        reload();
    } else {
        PlainMessageBox::warning(this, tr("Couldn't Delete Account"),
                                 tr("Something went wrong - check the log for details."));
    }
}
