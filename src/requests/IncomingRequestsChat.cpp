// The chat side of the Incoming Requests window: threads, replies, mute and deletion.
#include "requests/IncomingRequestsWindow.h"

#include <algorithm>

#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include "db/Database.h"
#include "widgets/PlainMessageBox.h"

// Used when chat data may have changed outside this window; the rebuild comes first, so listeners
// that ask isAwaitingReply-based questions see the new threads.
void IncomingRequestsWindow::refreshChat()
{
    rebuildChatThreads();
    emit unansweredChatCountChanged();
}

// A thread waits when its last visible message came from the singer. rebuildChatThreads leaves
// hidden messages out of chatThreads, so they don't count here, and an id without a thread gives
// false.
bool IncomingRequestsWindow::isAwaitingReply(int accountId) const
{
    const auto thread = chatThreads.constFind(accountId);
    return thread != chatThreads.constEnd() && !thread->isEmpty() && !thread->last().fromKj;
}

// Reads the messages again and rebuilds chatThreads and the list from them, keeping the selected
// account if it still has a visible message. It emits nothing itself; its callers follow it with
// unansweredChatCountChanged.
void IncomingRequestsWindow::rebuildChatThreads()
{
    const int remembered = selectedAccountId();
    chatThreads.clear();
    QHash<int, QString> names;
    QHash<int, qint64> latest;
    for (const ChatMessage &message : database->chatMessagesWithNames()) {
        if (message.hidden)
            continue;
        chatThreads[message.accountId].append(message);
        names.insert(message.accountId, message.displayName);
        // A later insert overwrites the earlier one, so this keeps the time of the last message
        // read. Both this and isAwaitingReply count on a thread's messages arriving oldest first.
        latest.insert(message.accountId, message.sentAt);
    }
    QList<int> order = chatThreads.keys();
    // Latest activity comes first. The keys start in ascending order and the sort is stable, so
    // ties keep that order: accounts 3, 5 and 8 with times 100, 250 and 100 become 5, 3, 8.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return latest.value(a) > latest.value(b); });

    // Without the blocker, clear() and setCurrentItem() could run onChatThreadSelectionChanged on
    // a half-built list. The direct call at the end takes their place, also when no thread was
    // restored.
    const QSignalBlocker blocker(threadList);
    threadList->clear();
    QListWidgetItem *restored = nullptr;
    for (int accountId : order) {
        auto *item = new QListWidgetItem(names.value(accountId), threadList);
        item->setData(Qt::UserRole, accountId);
        if (isAwaitingReply(accountId)) {
            item->setBackground(QColor(255, 232, 120));
            item->setForeground(Qt::black);
            item->setToolTip(tr("Waiting on a reply from you"));
        }
        if (accountId == remembered)
            restored = item;
    }
    if (restored)
        threadList->setCurrentItem(restored);
    onChatThreadSelectionChanged();
}

void IncomingRequestsWindow::onChatThreadSelectionChanged()
{
    const int id = selectedAccountId();
    messageList->clear();
    replyEdit->setEnabled(id >= 0);
    sendButton->setEnabled(id >= 0);
    muteButton->setEnabled(id >= 0);
    if (id < 0) {
        conversationLabel->setText(tr("Select a conversation."));
        offerDownloadSingerChoices({}, QString());
        return;
    }
    const std::optional<SingerAccount> account = database->findAccountById(id);
    const QString name = account ? account->displayName : tr("Unknown Singer");
    const bool muted = account && account->muted;
    conversationLabel->setText(muted ? tr("%1 (muted)").arg(name) : name);
    muteButton->setText(muted ? tr("Unmute Singer") : tr("Mute Singer"));
    for (const ChatMessage &message : chatThreads.value(id)) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside a name is not
        // replaced by the message.
        messageList->addItem(
            QStringLiteral("%1: %2").arg(message.fromKj ? tr("KJ") : name, message.messageText));
    }
    messageList->scrollToBottom();
    offerDownloadSingerChoices(database->activeRotation(), name);
}

void IncomingRequestsWindow::onSendChatClicked()
{
    const int id = selectedAccountId();
    const QString text = replyEdit->text().trimmed();
    if (id < 0 || text.isEmpty())
        return;
    // On failure the typed reply stays in the field, so the host can try again.
    if (!database->sendChatMessage(id, text, true)) {
        PlainMessageBox::warning(this, tr("Couldn't Send Message"),
                                 tr("Something went wrong - check the log for details."));
        return;
    }
    replyEdit->clear();
    rebuildChatThreads();
    emit unansweredChatCountChanged();
}

void IncomingRequestsWindow::onMuteToggleClicked()
{
    const int id = selectedAccountId();
    if (id < 0)
        return;
    const std::optional<SingerAccount> account = database->findAccountById(id);
    if (!account)
        return;
    database->setAccountMuted(id, !account->muted);
    // Reads the account again, so the label and the button text follow what the database now
    // holds.
    onChatThreadSelectionChanged();
}

void IncomingRequestsWindow::onChatThreadContextMenuRequested(QPoint pos)
{
    QListWidgetItem *item = threadList->itemAt(pos);
    if (!item)
        return;
    threadList->setCurrentItem(item);
    // Id and name are copied before the menu and the question run: both spin the event loop, where
    // a refreshChat() would delete this item.
    const int accountId = item->data(Qt::UserRole).toInt();
    const QString name = item->text();
    QMenu menu(this);
    QAction *remove = menu.addAction(tr("Delete Chat Thread"));
    if (menu.exec(threadList->viewport()->mapToGlobal(pos)) != remove)
        return;
    const QString question =
        tr("Permanently delete the entire chat thread with %1? This cannot be undone.").arg(name);
    if (PlainMessageBox::question(this, tr("Delete Chat Thread"), question, QMessageBox::No) != QMessageBox::Yes)
        return;
    if (database->deleteChatThread(accountId)) {
        rebuildChatThreads();
        emit unansweredChatCountChanged();
    } else {
        PlainMessageBox::warning(this, tr("Couldn't Delete Thread"),
                                 tr("Something went wrong - check the log for details."));
    }
}

void IncomingRequestsWindow::focusUnansweredChat()
{
    if (!isAwaitingReply(selectedAccountId())) {
        for (int row = 0; row < threadList->count(); ++row) {
            if (isAwaitingReply(threadList->item(row)->data(Qt::UserRole).toInt())) {
                // Rows are sorted by latest message, so this is the waiting thread with the most
                // recent activity. Selecting it runs onChatThreadSelectionChanged, which enables
                // the reply line before it gets the focus.
                threadList->setCurrentRow(row);
                break;
            }
        }
    }
    replyEdit->setFocus(Qt::OtherFocusReason);
}
