#pragma once

#include <QPoint>
#include <QWidget>

class Database;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;

// Tonight's rotation in singing order, and the picked singer's queue and history. Every list is
// a fresh read of the database after each change; the panel starts no song itself but asks the
// main window through its signals.
class RotationPanel : public QWidget {
    Q_OBJECT

public:
    // Builds the widgets; the lists stay empty until the first refresh().
    explicit RotationPanel(Database *database, QWidget *parent = nullptr);
    ~RotationPanel() override;

    // Rebuilds the rotation, then the picked singer's queue and history, keeping the current rows.
    void refresh();
    // The singer of the selected rotation row, -1 when none is picked.
    int selectedSingerId() const;

signals:
    void addSongToSelectedSingerRequested();
    void playNextRequested(int singerId, int rotationId);
    void playQueueEntryRequested(int singerId, int rotationId, int queueEntryId);
    // After every rebuild of the rotation list.
    void rotationChanged();

private slots:
    void onAddSingerClicked();
    void onAddFromRegularsClicked();
    void onManageAccountsClicked();
    void onEditSingerClicked();
    void onRemoveSingerClicked();
    void onMoveSingerToTopClicked();
    void onMoveSingerUpClicked();
    void onMoveSingerDownClicked();
    void onMoveSingerToBottomClicked();
    void onRotationSelectionChanged();
    void onRotationReordered();
    void onAddSongClicked();
    void onRemoveSongClicked();
    void onMoveSongUpClicked();
    void onMoveSongDownClicked();
    void onQueueReordered();
    void onPlayNextClicked();
    void onQueueSongDoubleClicked(QListWidgetItem *item);
    void onHistorySongDoubleClicked(QListWidgetItem *item);
    void onRotationContextMenuRequested(QPoint pos);
    void onQueueContextMenuRequested(QPoint pos);
    void onHistoryContextMenuRequested(QPoint pos);

protected:
    // A left press on empty space of the rotation list deselects the singer; the press goes on.
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    void refreshRotation();
    void refreshQueue();
    void clearSingerSelection();
    void updateQueueButtons();
    int selectedRotationId() const;
    int selectedQueueEntryId() const;
    int selectedHistoryEntryId() const;
    // The selected rotation id at one end of the order of the other rows.
    void moveSelectedSingerToEnd(bool top);
    // One place up or down: the singer in the rotation; the song within the visible tab's list.
    void moveSelectedSinger(bool up);
    void moveSelectedSong(bool up);
    void showDeleteMenu(QListWidget *list, QPoint pos);
    bool historyTabCurrent() const;

    Database *database = nullptr;
    QListWidget *rotationList = nullptr;
    QPushButton *regularsButton = nullptr;
    QPushButton *accountsButton = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *removeSingerButton = nullptr;
    QPushButton *deselectButton = nullptr;
    QPushButton *moveTopButton = nullptr;
    QPushButton *moveUpButton = nullptr;
    QPushButton *moveDownButton = nullptr;
    QPushButton *moveBottomButton = nullptr;
    QLabel *queueLabel = nullptr;
    QTabWidget *tabs = nullptr;
    QListWidget *queueList = nullptr;
    QListWidget *historyList = nullptr;
    QPushButton *addSongButton = nullptr;
    QPushButton *removeSongButton = nullptr;
    QPushButton *songUpButton = nullptr;
    QPushButton *songDownButton = nullptr;
    QPushButton *playNextButton = nullptr;
};
