#pragma once

#include <QList>
#include <QMap>
#include <QPoint>
#include <QWidget>

#include "core/LibraryRecords.h"

class Database;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class YtdlpPanel;

// The host's desk for what arrives from phones: pending song requests matched to a singer and
// queued, the YouTube download panel, and the chat threads with reply and mute. A top-level
// window owned by the main window; closing only hides it. Everything shown is read from the
// database on each refresh.
class IncomingRequestsWindow : public QWidget {
    Q_OBJECT

public:
    IncomingRequestsWindow(Database *database, QWidget *parent = nullptr);
    ~IncomingRequestsWindow() override;

    // Rebuilds the request list, keeping the current request; emits pendingCountChanged.
    void refreshRequests();
    // Rebuilds the chat threads; emits unansweredChatCountChanged.
    void refreshChat();
    // Picks a thread that waits for a reply (unless the current one does) and focuses the reply line.
    void focusUnansweredChat();

signals:
    void requestAddedToQueue();
    void pendingCountChanged();
    void unansweredChatCountChanged();
    void windowClosed();
    void songAdded();

private slots:
    void onSelectionChanged();
    void onAddToQueueClicked();
    void onDeclineClicked();
    void onChatThreadSelectionChanged();
    void onSendChatClicked();
    void onMuteToggleClicked();
    void onChatThreadContextMenuRequested(QPoint pos);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void rebuildChatThreads();
    // The singer matching rule: fills the combo with the rotation and the new-singer entry and
    // picks the first rotation singer that matches the requested name.
    void populateSingerChoices(const QString &requestedName);
    bool isAwaitingReply(int accountId) const;
    void restoreWindowState(QWidget *parent);
    void saveWindowState();
    int selectedRequestId() const;
    int selectedAccountId() const;
    std::optional<SongRequest> pendingRequest(int requestId);
    // Where the download panel is told whom a found song may be queued for.
    void offerDownloadSingerChoices(const QList<RotationEntry> &rotation, const QString &suggestedName);

    Database *database = nullptr;
    QSplitter *splitter = nullptr;
    QListWidget *requestList = nullptr;
    QLabel *requestHint = nullptr;
    QComboBox *singerCombo = nullptr;
    // True once the host changed the singer choice; false while it is the window's own match.
    bool singerPickedByHost = false;
    QPushButton *addToQueueButton = nullptr;
    QPushButton *declineButton = nullptr;
    // The download panel's place between the requests and the chat.
    QWidget *downloadPanelPlace = nullptr;
    YtdlpPanel *downloadPanel = nullptr;
    QMap<int, QList<ChatMessage>> chatThreads;
    QListWidget *threadList = nullptr;
    QLabel *conversationLabel = nullptr;
    QListWidget *messageList = nullptr;
    QLineEdit *replyEdit = nullptr;
    QPushButton *sendButton = nullptr;
    QPushButton *muteButton = nullptr;
};
