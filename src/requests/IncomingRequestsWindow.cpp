#include "requests/IncomingRequestsWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>

#include "core/SettingsKeys.h"
#include "core/SingerNames.h"
#include "db/Database.h"
#include "download/YtdlpPanel.h"
#include "widgets/ListSelection.h"
#include "widgets/PlainMessageBox.h"

namespace {

// Item data of the combo's last entry, kept apart from the -1 that stands for no selection or no
// match elsewhere here. onAddToQueueClicked translates it before calling the database.
constexpr int newSingerChoice = -2;

// The plus sign is added by hand because a number prints only its minus: 3 gives " (key +3)", -2
// gives " (key -2)", and 0 gives nothing.
QString keySuffix(int keyChange)
{
    if (keyChange == 0)
        return QString();
    return QStringLiteral(" (key %1%2)").arg(keyChange > 0 ? QStringLiteral("+") : QString()).arg(keyChange);
}


} // namespace

// A dialog-type window: window systems keep it, and the busy dialogs of its download panel, over
// the main window it belongs to (X11 honours a transient parent only for such windows).
IncomingRequestsWindow::IncomingRequestsWindow(Database *database, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint), database(database)
{
    setWindowTitle(tr("Incoming Requests"));
    setMinimumSize(560, 400);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    splitter = new QSplitter(Qt::Vertical);
    scroll->setWidget(splitter);
    outer->addWidget(scroll);

    auto *requestPane = new QWidget(splitter);
    auto *requestLayout = new QVBoxLayout(requestPane);
    requestList = new QListWidget(requestPane);
    requestList->setObjectName(QStringLiteral("requestList"));
    requestLayout->addWidget(requestList, 1);
    requestHint = new QLabel(tr("Select a request to match it to a singer."), requestPane);
    requestHint->setObjectName(QStringLiteral("requestHint"));
    requestHint->setTextFormat(Qt::PlainText);
    requestHint->setWordWrap(true);
    requestLayout->addWidget(requestHint);
    auto *singerRow = new QHBoxLayout;
    singerRow->addWidget(new QLabel(tr("Singer:"), requestPane));
    singerCombo = new QComboBox(requestPane);
    singerCombo->setObjectName(QStringLiteral("requestSingerCombo"));
    singerRow->addWidget(singerCombo, 1);
    requestLayout->addLayout(singerRow);
    auto *actionRow = new QHBoxLayout;
    addToQueueButton = new QPushButton(tr("Add to Queue"), requestPane);
    declineButton = new QPushButton(tr("Decline"), requestPane);
    actionRow->addWidget(addToQueueButton);
    actionRow->addWidget(declineButton);
    requestLayout->addLayout(actionRow);
    splitter->addWidget(requestPane);

    downloadPanelPlace = new QWidget(splitter);
    downloadPanelPlace->setObjectName(QStringLiteral("downloadPanelPlace"));
    auto *downloadLayout = new QVBoxLayout(downloadPanelPlace);
    downloadLayout->setContentsMargins(0, 0, 0, 0);
    downloadPanel = new YtdlpPanel(database, downloadPanelPlace);
    downloadLayout->addWidget(downloadPanel);
    connect(downloadPanel, &YtdlpPanel::songAdded, this, &IncomingRequestsWindow::songAdded);
    connect(downloadPanel, &YtdlpPanel::singerQueueUpdated, this, &IncomingRequestsWindow::requestAddedToQueue);
    splitter->addWidget(downloadPanelPlace);

    auto *chatPane = new QWidget(splitter);
    auto *chatLayout = new QHBoxLayout(chatPane);
    threadList = new QListWidget(chatPane);
    threadList->setObjectName(QStringLiteral("threadList"));
    threadList->setMaximumWidth(180);
    threadList->setContextMenuPolicy(Qt::CustomContextMenu);
    chatLayout->addWidget(threadList);
    auto *conversation = new QVBoxLayout;
    conversationLabel = new QLabel(tr("Select a conversation."), chatPane);
    conversationLabel->setObjectName(QStringLiteral("conversationLabel"));
    conversationLabel->setTextFormat(Qt::PlainText);
    conversationLabel->setWordWrap(true);
    conversation->addWidget(conversationLabel);
    messageList = new QListWidget(chatPane);
    messageList->setObjectName(QStringLiteral("messageList"));
    conversation->addWidget(messageList, 1);
    auto *replyRow = new QHBoxLayout;
    replyEdit = new QLineEdit(chatPane);
    replyEdit->setObjectName(QStringLiteral("replyEdit"));
    replyEdit->setPlaceholderText(tr("Type a reply..."));
    replyRow->addWidget(replyEdit, 1);
    sendButton = new QPushButton(tr("Send"), chatPane);
    replyRow->addWidget(sendButton);
    conversation->addLayout(replyRow);
    auto *muteRow = new QHBoxLayout;
    muteButton = new QPushButton(tr("Mute Singer"), chatPane);
    muteButton->setObjectName(QStringLiteral("muteButton"));
    muteRow->addWidget(muteButton);
    muteRow->addStretch();
    conversation->addLayout(muteRow);
    chatLayout->addLayout(conversation, 1);
    splitter->addWidget(chatPane);

    for (int i = 0; i < 3; ++i)
        splitter->setStretchFactor(i, 1);
    splitter->setSizes({1, 1, 1});

    restoreWindowState(parent);

    connect(requestList, &QListWidget::itemSelectionChanged, this, &IncomingRequestsWindow::onSelectionChanged);
    connect(addToQueueButton, &QPushButton::clicked, this, &IncomingRequestsWindow::onAddToQueueClicked);
    connect(declineButton, &QPushButton::clicked, this, &IncomingRequestsWindow::onDeclineClicked);
    connect(singerCombo, &QComboBox::currentIndexChanged, this, [this] { singerPickedByHost = true; });
    connect(threadList, &QListWidget::itemSelectionChanged, this,
            &IncomingRequestsWindow::onChatThreadSelectionChanged);
    connect(threadList, &QListWidget::customContextMenuRequested, this,
            &IncomingRequestsWindow::onChatThreadContextMenuRequested);
    connect(sendButton, &QPushButton::clicked, this, &IncomingRequestsWindow::onSendChatClicked);
    connect(replyEdit, &QLineEdit::returnPressed, this, &IncomingRequestsWindow::onSendChatClicked);
    connect(muteButton, &QPushButton::clicked, this, &IncomingRequestsWindow::onMuteToggleClicked);

    refreshRequests();
    rebuildChatThreads();
    emit unansweredChatCountChanged();
}

// Covers a window that is destroyed without having been closed first; closeEvent saves as well.
IncomingRequestsWindow::~IncomingRequestsWindow()
{
    saveWindowState();
}

int IncomingRequestsWindow::selectedRequestId() const
{
    return ListSelection::selectedId(requestList);
}

int IncomingRequestsWindow::selectedAccountId() const
{
    return ListSelection::selectedId(threadList);
}

// Reads the pending requests anew on each call, so a request that was dealt with after the list
// was built gives no value.
std::optional<SongRequest> IncomingRequestsWindow::pendingRequest(int requestId)
{
    for (const SongRequest &request : database->pendingRequests()) {
        if (request.id == requestId)
            return request;
    }
    return std::nullopt;
}

void IncomingRequestsWindow::refreshRequests()
{
    const int remembered = selectedRequestId();
    // The host's own pick of a singer for that request stays when the list is rebuilt; the
    // window's own match is made again, so a newcomer who joined the rotation meanwhile is found.
    const QVariant picked = singerPickedByHost ? singerCombo->currentData() : QVariant();
    // Clearing drops the current item, which runs onSelectionChanged; that empties the combo and
    // resets singerPickedByHost. The remembered id and the pick must therefore be read before this
    // line.
    requestList->clear();
    QListWidgetItem *restored = nullptr;
    for (const SongRequest &request : database->pendingRequests()) {
        const QString text = QStringLiteral("%1 - %2 - %3%4")
                                 .arg(request.requestedSingerName, request.artist, request.title,
                                      keySuffix(request.keyChange));
        auto *item = new QListWidgetItem(text, requestList);
        item->setData(Qt::UserRole, request.id);
        if (request.id == remembered)
            restored = item;
    }
    if (restored) {
        // Runs onSelectionChanged, which refills the combo with a fresh match. The search for the
        // host's pick has to come after it; if that singer has left the rotation, the index is -1
        // and the fresh match stands.
        requestList->setCurrentItem(restored);
        const int index = singerCombo->findData(picked);
        if (picked.isValid() && index != -1) {
            singerCombo->setCurrentIndex(index);
            // Set by hand because setCurrentIndex() emits nothing when the pick equals the fresh
            // match, and the pick would be forgotten at the next refresh.
            singerPickedByHost = true;
        }
    } else {
        // Called directly, as no signal comes when there was no current item before either, such
        // as on the first fill. The buttons would otherwise stay enabled with nothing selected.
        onSelectionChanged();
    }
    emit pendingCountChanged();
}

void IncomingRequestsWindow::onSelectionChanged()
{
    const int id = selectedRequestId();
    addToQueueButton->setEnabled(id >= 0);
    declineButton->setEnabled(id >= 0);
    singerCombo->setEnabled(id >= 0);
    if (id < 0) {
        requestHint->setText(tr("Select a request to match it to a singer."));
        singerCombo->clear();
        singerPickedByHost = false;
        return;
    }
    const std::optional<SongRequest> request = pendingRequest(id);
    if (!request)
        return;
    requestHint->setText(tr("Requested by: %1").arg(request->requestedSingerName));
    populateSingerChoices(request->requestedSingerName);
}

void IncomingRequestsWindow::populateSingerChoices(const QString &requestedName)
{
    singerCombo->clear();
    int matchIndex = -1;
    for (const RotationEntry &entry : database->activeRotation()) {
        singerCombo->addItem(entry.singerName, entry.singerId);
        // The first match in rotation order wins; later ones are still offered but not
        // preselected.
        if (matchIndex == -1 && SingerNames::match(requestedName, entry.singerName))
            matchIndex = singerCombo->count() - 1;
    }
    singerCombo->addItem(tr("+ Add \"%1\" as a New Singer").arg(requestedName), newSingerChoice);
    // With three singers and the second one matching, index 1 is chosen; with no match it is index
    // 3, the new-singer entry, which is always last.
    singerCombo->setCurrentIndex(matchIndex != -1 ? matchIndex : singerCombo->count() - 1);
    // Must come last: filling the combo and setting its index above raise the flag through the
    // connected signal.
    singerPickedByHost = false;
}

void IncomingRequestsWindow::onAddToQueueClicked()
{
    const int id = selectedRequestId();
    if (id < 0 || !pendingRequest(id))
        return;
    // The new-singer entry reaches acceptRequest as -1, any other entry as the singer's id from
    // the rotation.
    int singerId = singerCombo->currentData().toInt();
    if (singerId == newSingerChoice)
        singerId = -1;
    switch (database->acceptRequest(id, singerId)) {
    case AcceptRequestResult::Accepted:
        refreshRequests();
        emit requestAddedToQueue();
        break;
    case AcceptRequestResult::RequestNotFound:
        // The request vanished between the check above and this call; the rebuild removes its row.
        refreshRequests();
        break;
    case AcceptRequestResult::SingerNotInRotation: {
        // Read before onSelectionChanged refills the combo from the current rotation, or the
        // warning would name the newly matched singer instead of the one that was refused.
        const QString singer = singerCombo->currentText();
        onSelectionChanged();
        PlainMessageBox::warning(this, tr("Singer Not in the Rotation"),
                                 tr("%1 isn't in the rotation anymore, so the song wasn't queued. The request is "
                                    "still waiting - pick another singer for it.")
                                     .arg(singer));
        break;
    }
    case AcceptRequestResult::Failed:
        PlainMessageBox::warning(this, tr("Couldn't Add Song"),
                                 tr("Something went wrong - nothing was changed. Check the log for details."));
        break;
    }
}

void IncomingRequestsWindow::onDeclineClicked()
{
    const int id = selectedRequestId();
    if (id < 0)
        return;
    database->resolveRequest(id);
    // The rebuild drops the row and also emits pendingCountChanged.
    refreshRequests();
}

void IncomingRequestsWindow::offerDownloadSingerChoices(const QList<RotationEntry> &rotation,
                                                        const QString &suggestedName)
{
    downloadPanel->setSingerChoices(rotation, suggestedName);
}

void IncomingRequestsWindow::closeEvent(QCloseEvent *event)
{
    // Saved while the window is still shown, so its layout is stored at each close and not just at
    // destruction.
    saveWindowState();
    QWidget::closeEvent(event);
    // Hidden before the news goes out, so that whoever listens sees the window closed.
    hide();
    emit windowClosed();
}

void IncomingRequestsWindow::restoreWindowState(QWidget *parent)
{
    QSettings settings;
    const QByteArray splitterState = settings.value(SettingsKeys::incomingRequestsSplitterState).toByteArray();
    // Nothing is stored on the first run, and the equal thirds from the constructor stay.
    if (!splitterState.isEmpty())
        splitter->restoreState(splitterState);

    const QByteArray geometry = settings.value(SettingsKeys::incomingRequestsGeometry).toByteArray();
    // A restored geometry is kept only if the window overlaps the usable area of some connected
    // screen. Otherwise, for instance with a monitor gone, the code falls through to the default
    // size.
    if (!geometry.isEmpty() && restoreGeometry(geometry)) {
        for (const QScreen *screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().intersects(frameGeometry()))
                return;
        }
    }
    const QScreen *screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    QSize size(760, 900);
    if (screen) {
        const QRect available = screen->availableGeometry();
        // Each dimension is capped on its own: an available area of 1366x768 turns 760x900 into
        // 760x688. The resize below then raises the result to the minimum size if a tiny screen
        // pushed it under that.
        size = size.boundedTo(QSize(available.width() - 40, available.height() - 80));
    }
    resize(size.expandedTo(minimumSize()));
}

void IncomingRequestsWindow::saveWindowState()
{
    QSettings settings;
    settings.setValue(SettingsKeys::incomingRequestsGeometry, saveGeometry());
    settings.setValue(SettingsKeys::incomingRequestsSplitterState, splitter->saveState());
}
