#pragma once

#include <QDialog>
#include <QList>
#include <QRegularExpression>

#include "core/LibraryRecords.h"

class Database;
class QLineEdit;
class QListWidget;
class QPushButton;

// The host's view of the accounts singers made on the request page: find one by name or
// e-mail, set a new PIN, mute or unmute chat, delete. Run modally by its caller.
class AccountsDialog : public QDialog {
    Q_OBJECT

public:
    AccountsDialog(Database *database, QWidget *parent = nullptr);
    ~AccountsDialog() override;

private slots:
    void onSearchTextChanged(const QString &text);
    void onSelectionChanged();
    void onResetPasswordClicked();
    void onDeleteClicked();
    void onMuteToggleClicked();

private:
    void reload();
    void fillList(const QString &filter);
    int selectedAccountId() const;
    // The selected account among the loaded ones, or none.
    std::optional<SingerAccount> selectedAccount() const;

    Database *database = nullptr;
    QList<SingerAccount> accounts;
    QLineEdit *searchEdit = nullptr;
    QListWidget *list = nullptr;
    QPushButton *resetButton = nullptr;
    QPushButton *muteButton = nullptr;
    QPushButton *deleteButton = nullptr;
    const QRegularExpression pinPattern{QStringLiteral("^[0-9]{6}$")};
};
