/*
 * Shows the rotation, and below it the queue and history of the singer selected there. The
 * selection in the rotation list drives the lower half: changing it runs refreshQueue(), which
 * reads that singer's songs and splits them into unplayed and played. refreshRotation() rewrites
 * the rows in place with signals blocked and finds the selected entry again by its rotation id, so
 * it must refresh the queue itself if the selection was lost. Drags are handled one event loop
 * turn later, after the list has finished its own move.
 */
#include "ui/RotationPanel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "db/Database.h"
#include "ui/FlowLayout.h"
#include "widgets/ListSelection.h"

namespace {

// Qt::UserRole itself holds the id of the rotation entry, which is separate from the id of the
// singer, so both are kept on the row.
constexpr int singerIdRole = Qt::UserRole + 1;
constexpr int singerNameRole = Qt::UserRole + 2;

QPushButton *makeButton(const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    if (!toolTip.isEmpty())
        button->setToolTip(toolTip);
    return button;
}

// A rotation row labels itself from its place in the list ("Up next" for the first), so a move
// or a drag renumbers the rows without rewriting them.
class RotationItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;

    // Only the display text is computed; other roles come from the stored data. The name "Ana"
    // reads "Up next: Ana" in row 0 and "3. Ana" in row 2. The text is never stored, so code that
    // needs the bare name must read singerNameRole.
    QVariant data(int role) const override
    {
        if (role != Qt::DisplayRole)
            return QListWidgetItem::data(role);
        const QString name = QListWidgetItem::data(singerNameRole).toString();
        const int row = listWidget() ? listWidget()->row(this) : -1;
        if (row == 0)
            return QCoreApplication::translate("RotationPanel", "Up next: %1").arg(name);
        // Both values go in through a single arg() call, so a "%2" inside a singer's name is not
        // taken for a placeholder.
        return QCoreApplication::translate("RotationPanel", "%1. %2").arg(QString::number(row + 1), name);
    }
};

// Writes the value only when it differs, so an unchanged row costs no view update.
void setIfChanged(QListWidgetItem *item, int role, const QVariant &value)
{
    if (item->data(role) != value)
        item->setData(role, value);
}

} // namespace

RotationPanel::RotationPanel(Database *database, QWidget *parent) : QWidget(parent), database(database)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *rotationBox = new QGroupBox(tr("Rotation"), this);
    auto *rotationLayout = new QVBoxLayout(rotationBox);
    rotationList = new QListWidget(rotationBox);
    // "No singer" is a choice the view keeps: set through setCurrentIndex, it stops the list from
    // picking its first row by itself when it gets the focus.
    rotationList->setCurrentIndex(QModelIndex());
    rotationList->setDragDropMode(QAbstractItemView::InternalMove);
    rotationList->setDefaultDropAction(Qt::MoveAction);
    // Lets the view use one row's size for the whole list, which holds only while the rows share
    // the same height.
    rotationList->setUniformItemSizes(true);
    rotationLayout->addWidget(rotationList);

    // Created without a parent; addLayout() below hands it to the group box's layout.
    auto *row1 = new FlowLayout(nullptr, 0, -1, -1);
    auto *addSingerButton = makeButton(tr("Add Singer..."), QString(), rotationBox);
    regularsButton = makeButton(tr("Regulars..."), tr("Add a singer from your saved regulars list"), rotationBox);
    accountsButton = makeButton(tr("Accounts..."), QString(), rotationBox);
    editButton = makeButton(tr("Edit..."), QString(), rotationBox);
    removeSingerButton = makeButton(tr("Remove"), QString(), rotationBox);
    deselectButton = makeButton(
        tr("Deselect"),
        tr("Clear the selected singer, so double-clicking a library song plays it immediately instead of adding it "
           "to a queue.\n\nYou can also press Escape, or click an empty area of this list."),
        rotationBox);
    for (QPushButton *b : {addSingerButton, regularsButton, accountsButton, editButton, removeSingerButton,
                           deselectButton})
        row1->addWidget(b);
    rotationLayout->addLayout(row1);

    auto *row2 = new FlowLayout(nullptr, 0, -1, -1);
    moveTopButton = makeButton(QStringLiteral("\u23EB"), tr("Move this singer to the top of the rotation"), rotationBox);
    moveUpButton = makeButton(QStringLiteral("\u25B2"), tr("Move this singer up one place"), rotationBox);
    moveDownButton = makeButton(QStringLiteral("\u25BC"), tr("Move this singer down one place"), rotationBox);
    moveBottomButton =
        makeButton(QStringLiteral("\u23EC"), tr("Move this singer to the bottom of the rotation"), rotationBox);
    for (QPushButton *b : {moveTopButton, moveUpButton, moveDownButton, moveBottomButton})
        row2->addWidget(b);
    rotationLayout->addLayout(row2);
    layout->addWidget(rotationBox, 1);

    auto *queueBox = new QGroupBox(tr("Queue"), this);
    auto *queueLayout = new QVBoxLayout(queueBox);
    queueLabel = new QLabel(tr("Select a singer to see their queue."), queueBox);
    // The label will contain a singer's name, and plain text shows characters such as "<b>" as
    // typed instead of reading them as markup.
    queueLabel->setTextFormat(Qt::PlainText);
    queueLabel->setWordWrap(true);
    queueLayout->addWidget(queueLabel);
    tabs = new QTabWidget(queueBox);
    // Neither list needs a parent here, because addTab() makes the tab widget their owner.
    queueList = new QListWidget;
    queueList->setDragDropMode(QAbstractItemView::InternalMove);
    queueList->setDefaultDropAction(Qt::MoveAction);
    historyList = new QListWidget;
    tabs->addTab(queueList, tr("Queue"));
    tabs->addTab(historyList, tr("History"));
    queueLayout->addWidget(tabs);

    auto *row3 = new FlowLayout(nullptr, 0, -1, -1);
    addSongButton =
        makeButton(tr("Add Song"), tr("Add whichever song is selected in the library to this singer's queue"), queueBox);
    removeSongButton = makeButton(tr("Remove"), QString(), queueBox);
    songUpButton = makeButton(QStringLiteral("\u25B2"), tr("Move this song up one place in the queue"), queueBox);
    songDownButton = makeButton(QStringLiteral("\u25BC"), tr("Move this song down one place in the queue"), queueBox);
    for (QPushButton *b : {addSongButton, removeSongButton, songUpButton, songDownButton})
        row3->addWidget(b);
    queueLayout->addLayout(row3);
    playNextButton = makeButton(tr("Play Next Song for This Singer"), QString(), queueBox);
    playNextButton->setEnabled(false);
    queueLayout->addWidget(playNextButton);
    layout->addWidget(queueBox, 1);

    connect(addSingerButton, &QPushButton::clicked, this, &RotationPanel::onAddSingerClicked);
    connect(regularsButton, &QPushButton::clicked, this, &RotationPanel::onAddFromRegularsClicked);
    connect(accountsButton, &QPushButton::clicked, this, &RotationPanel::onManageAccountsClicked);
    connect(editButton, &QPushButton::clicked, this, &RotationPanel::onEditSingerClicked);
    connect(removeSingerButton, &QPushButton::clicked, this, &RotationPanel::onRemoveSingerClicked);
    connect(moveTopButton, &QPushButton::clicked, this, &RotationPanel::onMoveSingerToTopClicked);
    connect(moveUpButton, &QPushButton::clicked, this, &RotationPanel::onMoveSingerUpClicked);
    connect(moveDownButton, &QPushButton::clicked, this, &RotationPanel::onMoveSingerDownClicked);
    connect(moveBottomButton, &QPushButton::clicked, this, &RotationPanel::onMoveSingerToBottomClicked);
    connect(deselectButton, &QPushButton::clicked, this, &RotationPanel::clearSingerSelection);
    connect(addSongButton, &QPushButton::clicked, this, &RotationPanel::onAddSongClicked);
    connect(removeSongButton, &QPushButton::clicked, this, &RotationPanel::onRemoveSongClicked);
    connect(songUpButton, &QPushButton::clicked, this, &RotationPanel::onMoveSongUpClicked);
    connect(songDownButton, &QPushButton::clicked, this, &RotationPanel::onMoveSongDownClicked);
    connect(playNextButton, &QPushButton::clicked, this, &RotationPanel::onPlayNextClicked);
    connect(rotationList, &QListWidget::itemSelectionChanged, this, &RotationPanel::onRotationSelectionChanged);
    // rowsMoved arrives while the view is still handling the drop. The zero timer lets that finish
    // before the handler runs, and using the panel as context drops the call if the panel is
    // destroyed first.
    connect(rotationList->model(), &QAbstractItemModel::rowsMoved, this,
            [this] { QTimer::singleShot(0, this, &RotationPanel::onRotationReordered); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits Escape to when the focus is in this panel, leaving the key free for the rest of the
    // window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &RotationPanel::clearSingerSelection);
    // Mouse presses on a scrolling view are delivered to its viewport, so a filter on the list
    // itself would not see them.
    rotationList->viewport()->installEventFilter(this);
    connect(queueList->model(), &QAbstractItemModel::rowsMoved, this,
            [this] { QTimer::singleShot(0, this, &RotationPanel::onQueueReordered); });
    connect(queueList, &QListWidget::itemDoubleClicked, this, &RotationPanel::onQueueSongDoubleClicked);
    connect(historyList, &QListWidget::itemDoubleClicked, this, &RotationPanel::onHistorySongDoubleClicked);
    // The remove and move buttons serve both tabs, so their state has to be worked out again when
    // the tab changes.
    connect(tabs, &QTabWidget::currentChanged, this, &RotationPanel::updateQueueButtons);
    for (QListWidget *list : {rotationList, queueList, historyList})
        list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(rotationList, &QListWidget::customContextMenuRequested, this,
            &RotationPanel::onRotationContextMenuRequested);
    connect(queueList, &QListWidget::customContextMenuRequested, this, &RotationPanel::onQueueContextMenuRequested);
    connect(historyList, &QListWidget::customContextMenuRequested, this,
            &RotationPanel::onHistoryContextMenuRequested);

    // With no singer selected yet, this sets the prompt and disables the song buttons without
    // reading the database. The rotation buttons are set by hand below because refreshRotation()
    // would query the database and emit rotationChanged().
    refreshQueue();
    editButton->setEnabled(false);
    removeSingerButton->setEnabled(false);
    for (QPushButton *b : {moveTopButton, moveUpButton, moveDownButton, moveBottomButton})
        b->setEnabled(false);
}

RotationPanel::~RotationPanel() = default;

void RotationPanel::refresh()
{
    // The rotation goes first because the queue belongs to whichever singer is still selected
    // afterwards. The second call is needed even if the selection holds, since that singer's songs
    // may have changed.
    refreshRotation();
    refreshQueue();
}

// The id of the singer, used to look up songs; selectedRotationId() gives the id of the row's
// rotation entry instead.
int RotationPanel::selectedSingerId() const
{
    const QListWidgetItem *item = ListSelection::selectedItem(rotationList);
    return item ? item->data(singerIdRole).toInt() : -1;
}

int RotationPanel::selectedRotationId() const
{
    return ListSelection::selectedId(rotationList);
}

int RotationPanel::selectedQueueEntryId() const
{
    return ListSelection::selectedId(queueList);
}

int RotationPanel::selectedHistoryEntryId() const
{
    return ListSelection::selectedId(historyList);
}

bool RotationPanel::historyTabCurrent() const
{
    return tabs->currentWidget() == historyList;
}

void RotationPanel::refreshRotation()
{
    // Must be read before the rows are rewritten, because the selection stays with the row
    // position and not with the singer. If entry 5 is selected in row 0 and the new order is 8, 5,
    // row 0 becomes entry 8 and the selection has to move to row 1.
    const int remembered = selectedRotationId();
    const QList<RotationEntry> rotation = database->activeRotation();
    int restoredRow = -1;
    {
        // Rows are rewritten in place: the list never flickers through an empty state, and the
        // current row is restored by rotation id below.
        const QSignalBlocker blocker(rotationList);
        // Surplus rows go from the end. takeItem() gives up ownership, so the row must be deleted
        // here.
        while (rotationList->count() > rotation.size())
            delete rotationList->takeItem(rotationList->count() - 1);
        for (int i = 0; i < rotation.size(); ++i) {
            const RotationEntry &entry = rotation.at(i);
            // Existing rows are reused and missing ones appended, which puts each new row at index
            // i. With 3 rows and 5 entries, rows 0 to 2 are rewritten and rows 3 and 4 created.
            QListWidgetItem *item = i < rotationList->count() ? rotationList->item(i) : nullptr;
            if (!item)
                item = new RotationItem(rotationList);
            setIfChanged(item, Qt::UserRole, entry.id);
            setIfChanged(item, singerIdRole, entry.singerId);
            setIfChanged(item, singerNameRole, entry.singerName);
            if (entry.id == remembered)
                restoredRow = i;
        }
        // The selected entry has left the rotation, or there was none. Without this the selection
        // would remain on a row that now shows somebody else.
        if (restoredRow == -1) {
            rotationList->setCurrentIndex(QModelIndex());
            rotationList->clearSelection();
        } else if (ListSelection::selectedItem(rotationList) != rotationList->item(restoredRow)) {
            // Reached only if the selection is not already on the right row, so an unchanged order
            // leaves the view alone.
            rotationList->setCurrentRow(restoredRow);
        }
    }
    const int rows = rotationList->count();
    // These depend on the number of rows and not on the selection, so a click can arrive with no
    // singer selected. Moving needs at least two rows.
    editButton->setEnabled(rows >= 1);
    removeSingerButton->setEnabled(rows >= 1);
    for (QPushButton *b : {moveTopButton, moveUpButton, moveDownButton, moveBottomButton})
        b->setEnabled(rows > 1);
    // The blocked signals kept onRotationSelectionChanged() from running. If entry 5 was selected
    // and is gone, the id is now -1, and the queue must stop showing that singer's songs.
    if (selectedRotationId() != remembered)
        refreshQueue();
    // Emitted on every call, even if the rows came out the same, and after the signal blocker has
    // gone out of scope.
    emit rotationChanged();
}

// Rebuilds both song lists from one database read, keeping the selected rows by entry id. Unlike
// the rotation, the lists are emptied and filled again.
void RotationPanel::refreshQueue()
{
    // Both ids have to be taken before the lists are cleared, as clearing loses the selection.
    const int rememberedQueue = selectedQueueEntryId();
    const int rememberedHistory = selectedHistoryEntryId();
    queueList->clear();
    historyList->clear();

    const int singerId = selectedSingerId();
    if (singerId == -1) {
        queueLabel->setText(tr("Select a singer to see their queue."));
        addSongButton->setEnabled(false);
        playNextButton->setEnabled(false);
        // Both lists are empty at this point, so this disables the remove and move buttons.
        updateQueueButtons();
        return;
    }
    // The selected item can't be null here: selectedSingerId() would have returned -1 without one.
    const QString singerName = ListSelection::selectedItem(rotationList)->data(singerNameRole).toString();
    queueLabel->setText(tr("Queue for %1:").arg(singerName));
    addSongButton->setEnabled(true);

    // A song sung several times appears once in the history, under the first played entry that
    // singerQueue() returns. If entries 4 and 9 are both song 12 and come in that order, only
    // entry 4 gets a row.
    QSet<int> listedHistorySongs;
    QListWidgetItem *queueCurrent = nullptr;
    QListWidgetItem *historyCurrent = nullptr;
    for (const QueueEntry &entry : database->singerQueue(singerId)) {
        const QString text = entry.artist + QStringLiteral(" - ") + entry.title;
        if (!entry.played) {
            auto *item = new QListWidgetItem(text, queueList);
            item->setData(Qt::UserRole, entry.id);
            if (entry.id == rememberedQueue)
                queueCurrent = item;
        } else if (!listedHistorySongs.contains(entry.songId)) {
            listedHistorySongs.insert(entry.songId);
            auto *item = new QListWidgetItem(text, historyList);
            item->setData(Qt::UserRole, entry.id);
            if (entry.id == rememberedHistory)
                historyCurrent = item;
        }
    }
    // Runs after the loop because it counts the rows of the visible list.
    updateQueueButtons();
    // Only unplayed songs count, so a singer with nothing but history has no next song to play.
    playNextButton->setEnabled(queueList->count() > 0);
    if (queueCurrent)
        queueList->setCurrentItem(queueCurrent);
    if (historyCurrent)
        historyList->setCurrentItem(historyCurrent);
}

void RotationPanel::onRotationSelectionChanged()
{
    refreshQueue();
}

void RotationPanel::updateQueueButtons()
{
    // The buttons follow the list in front. With one row Remove is enabled and the move buttons
    // are not, as there is no other place to move to.
    const QListWidget *visible = historyTabCurrent() ? historyList : queueList;
    removeSongButton->setEnabled(visible->count() >= 1);
    songUpButton->setEnabled(visible->count() > 1);
    songDownButton->setEnabled(visible->count() > 1);
}

void RotationPanel::clearSingerSelection()
{
    // Current and selected are separate states in Qt, and a row can be current without being
    // selected. Only when neither is set is there nothing to clear, which spares a database read.
    if (!rotationList->currentItem() && !ListSelection::selectedItem(rotationList))
        return;
    rotationList->setCurrentIndex(QModelIndex());
    rotationList->clearSelection();
    // Called directly because clearing a row that was current but not selected changes no
    // selection and so sends no signal.
    refreshQueue();
}

bool RotationPanel::eventFilter(QObject *object, QEvent *event)
{
    if (object == rotationList->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto *press = static_cast<QMouseEvent *>(event);
        // The press position is already in viewport coordinates, which is what itemAt() expects. A
        // null result means the press landed on no row; presses on a row are left to the list's
        // own selection handling.
        if (press->button() == Qt::LeftButton && !rotationList->itemAt(press->position().toPoint()))
            clearSingerSelection();
    }
    return QWidget::eventFilter(object, event);
}
