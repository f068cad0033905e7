// The rotation panel's commands: the buttons, drags, double-clicks and context menus.
#include "ui/RotationPanel.h"

#include <QListWidget>
#include <QMenu>
#include <QSet>

#include "db/Database.h"
#include "requests/AccountsDialog.h"
#include "requests/PlainInputDialog.h"
#include "widgets/PlainMessageBox.h"
#include "ui/RegularsDialog.h"
#include "ui/SingerEditDialog.h"

namespace {

// Reads the id each item carries under Qt::UserRole, top row first, so the result is the order on
// screen. Data that is missing or no number comes out as 0, so the items must have their ids
// before this is called.
QList<int> rowIds(const QListWidget *list)
{
    QList<int> ids;
    ids.reserve(list->count());
    for (int row = 0; row < list->count(); ++row)
        ids.append(list->item(row)->data(Qt::UserRole).toInt());
    return ids;
}

} // namespace

void RotationPanel::onAddSingerClicked()
{
    // Cancelling gives no value and a blank name trims to nothing; both end the command without a
    // message.
    const std::optional<QString> text = PlainInputDialog::getText(this, tr("Add Singer"), tr("Singer's name:"));
    if (!text || text->trimmed().isEmpty())
        return;
    if (!database->addSingerToRotation(text->trimmed(), false, QString())) {
        PlainMessageBox::warning(this, tr("Couldn't Add Singer"),
                                 tr("Something went wrong - check the log for details."));
        return;
    }
    refreshRotation();
    refreshQueue();
}

void RotationPanel::onAddFromRegularsClicked()
{
    // Taken once, before the dialog opens, so the dialog starts with the singers in the rotation
    // at that moment.
    QSet<int> inRotation;
    for (const RotationEntry &entry : database->activeRotation())
        inRotation.insert(entry.singerId);
    RegularsDialog dialog(database, inRotation, this);
    // The signal arrives while exec() is still running, so the panel behind the dialog is
    // refreshed at each addition and not just at closing.
    connect(&dialog, &RegularsDialog::singerAddedToRotation, this, &RotationPanel::refresh);
    dialog.exec();
}

void RotationPanel::onManageAccountsClicked()
{
    AccountsDialog dialog(database, this);
    dialog.exec();
}

void RotationPanel::onEditSingerClicked()
{
    // The -1 test comes first so that no lookup is made without a selection. A false answer means
    // no edit was saved, and both lists stay as they are.
    const int singerId = selectedSingerId();
    if (singerId == -1 || !SingerEditDialog::editStoredSinger(database, singerId, this))
        return;
    refreshRotation();
    refreshQueue();
}

void RotationPanel::onRemoveSingerClicked()
{
    // Removal goes by the id of the rotation entry, which is a different number from the singer's
    // id used for editing.
    const int rotationId = selectedRotationId();
    if (rotationId == -1)
        return;
    database->removeFromRotation(rotationId);
    refreshRotation();
    refreshQueue();
}

// Sends the database a complete new order instead of a single move. With ids 4, 7, 9 shown and 9
// selected, the top gives 9, 4, 7 and the bottom leaves 4, 7, 9.
void RotationPanel::moveSelectedSingerToEnd(bool top)
{
    const int rotationId = selectedRotationId();
    if (rotationId == -1)
        return;
    QList<int> order = rowIds(rotationList);
    // The id is taken out before it is put back, or it would stand in the order twice.
    order.removeAll(rotationId);
    if (top)
        order.prepend(rotationId);
    else
        order.append(rotationId);
    database->reorderRotation(order);
    refreshRotation();
}

void RotationPanel::onMoveSingerToTopClicked()
{
    moveSelectedSingerToEnd(true);
}

// Moves the entry one place and leaves the new order to the database, unlike
// moveSelectedSingerToEnd, which works it out from the rows.
void RotationPanel::moveSelectedSinger(bool up)
{
    const int rotationId = selectedRotationId();
    if (rotationId == -1)
        return;
    database->moveRotationEntry(rotationId, up);
    refreshRotation();
}

void RotationPanel::onMoveSingerUpClicked()
{
    moveSelectedSinger(true);
}

void RotationPanel::onMoveSingerDownClicked()
{
    moveSelectedSinger(false);
}

void RotationPanel::onMoveSingerToBottomClicked()
{
    moveSelectedSingerToEnd(false);
}

void RotationPanel::onRotationReordered()
{
    // The rows already stand in their new order here, so the list itself is what gets saved.
    database->reorderRotation(rowIds(rotationList));
    refreshRotation();
    refreshQueue();
}

void RotationPanel::onRotationContextMenuRequested(QPoint pos)
{
    QListWidgetItem *item = rotationList->itemAt(pos);
    if (!item)
        return;
    // The edit and delete handlers look up the selection themselves, so the row under the pointer
    // must become the current one before either runs.
    rotationList->setCurrentItem(item);
    QMenu menu(this);
    QAction *edit = menu.addAction(tr("Edit..."));
    QAction *remove = menu.addAction(tr("Delete"));
    // The position is relative to the viewport, as itemAt expects, so the viewport also maps it to
    // the screen. A dismissed menu returns null, which matches neither action.
    QAction *chosen = menu.exec(rotationList->viewport()->mapToGlobal(pos));
    if (chosen == edit)
        onEditSingerClicked();
    else if (chosen == remove)
        onRemoveSingerClicked();
}

void RotationPanel::onPlayNextClicked()
{
    const int singerId = selectedSingerId();
    const int rotationId = selectedRotationId();
    if (singerId != -1 && rotationId != -1)
        emit playNextRequested(singerId, rotationId);
}

void RotationPanel::onAddSongClicked()
{
    // The signal carries no id; whoever receives it has to find the selected singer.
    emit addSongToSelectedSingerRequested();
}

void RotationPanel::onRemoveSongClicked()
{
    // The tab in front decides which list's selection counts. Queue and history ids go to the same
    // removal call, so the two lists must share one set of ids.
    const int queueId = historyTabCurrent() ? selectedHistoryEntryId() : selectedQueueEntryId();
    if (queueId == -1)
        return;
    database->removeFromSingerQueue(queueId);
    refreshQueue();
}

void RotationPanel::moveSelectedSong(bool up)
{
    const bool history = historyTabCurrent();
    const int queueId = history ? selectedHistoryEntryId() : selectedQueueEntryId();
    if (queueId == -1)
        return;
    // Moving, unlike removing, has a separate database call for each list.
    if (history)
        database->moveHistoryEntry(queueId, up);
    else
        database->moveQueueEntry(queueId, up);
    refreshQueue();
}

void RotationPanel::onMoveSongUpClicked()
{
    moveSelectedSong(true);
}

void RotationPanel::onMoveSongDownClicked()
{
    moveSelectedSong(false);
}

void RotationPanel::onQueueReordered()
{
    database->reorderSingerQueue(rowIds(queueList));
    refreshQueue();
}

void RotationPanel::onQueueSongDoubleClicked(QListWidgetItem *item)
{
    const int singerId = selectedSingerId();
    const int rotationId = selectedRotationId();
    // The song comes from the clicked item, but the singer and rotation entry come from the
    // rotation's selection, and all three are needed.
    if (item && singerId != -1 && rotationId != -1)
        emit playQueueEntryRequested(singerId, rotationId, item->data(Qt::UserRole).toInt());
}

void RotationPanel::onHistorySongDoubleClicked(QListWidgetItem *item)
{
    const int singerId = selectedSingerId();
    if (!item || singerId == -1)
        return;
    // A history row holds the id of its entry, not of the song, so the entry is looked up to find
    // the song. If row 12 belongs to song 5, song 5 is added as a new entry and entry 12 is not
    // touched.
    const int queueId = item->data(Qt::UserRole).toInt();
    // This relies on singerQueue returning the entries shown in the history too; when none
    // matches, nothing is added or refreshed.
    for (const QueueEntry &entry : database->singerQueue(singerId)) {
        if (entry.id == queueId) {
            database->addToSingerQueue(singerId, entry.songId);
            refreshRotation();
            refreshQueue();
            return;
        }
    }
}

// The delete goes through onRemoveSongClicked, which picks its list by the current tab, so the
// list passed in must be the one on that tab.
void RotationPanel::showDeleteMenu(QListWidget *list, QPoint pos)
{
    QListWidgetItem *item = list->itemAt(pos);
    if (!item)
        return;
    list->setCurrentItem(item);
    QMenu menu(this);
    QAction *remove = menu.addAction(tr("Delete"));
    if (menu.exec(list->viewport()->mapToGlobal(pos)) == remove)
        onRemoveSongClicked();
}

void RotationPanel::onQueueContextMenuRequested(QPoint pos)
{
    showDeleteMenu(queueList, pos);
}

void RotationPanel::onHistoryContextMenuRequested(QPoint pos)
{
    showDeleteMenu(historyList, pos);
}
