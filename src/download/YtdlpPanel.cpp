/*
 * Builds the panel and handles three of its four buttons: the browser search, the link lookup and
 * the hand-over of a song to a singer. A lookup checks the tools first, then fills currentInfo,
 * and a good result unlocks the title, the artist and the download button. A finished download
 * leaves its song in lastSongId and lastSongTitle, and updateAssignLabel() turns those two into
 * the state of the assign row. Assigning the song, or starting another lookup, empties them again.
 */
#include "download/YtdlpPanel.h"

#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

#include "core/DataFolder.h"
#include "core/PlaybackTime.h"
#include "core/SettingsKeys.h"
#include "core/SingerNames.h"
#include "db/Database.h"
#include "download/BusyStep.h"
#include "widgets/PlainMessageBox.h"
#include "download/ToolAssets.h"
#include "download/ToolSetup.h"

namespace {

// Item data that marks the "new singer" entry in singerCombo. It has to stay negative, because
// onAssignClicked() takes values from 0 up as singer ids, and it differs from the -1 used there
// for "no singer yet".
constexpr int newSingerData = -2;

} // namespace

// Title, artist and download start disabled, since they have no use until onFetchInfoClicked() has
// read a link.
YtdlpPanel::YtdlpPanel(Database *database, QWidget *parent) : QWidget(parent), db(database)
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    searchEdit = new QLineEdit(this);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(tr("e.g. Smiths Panic"));
    form->addRow(tr("Search:"), searchEdit);
    auto *searchButton = new QPushButton(tr("Search YouTube"), this);
    searchButton->setObjectName(QStringLiteral("searchButton"));
    form->addRow(searchButton);

    linkEdit = new QLineEdit(this);
    linkEdit->setObjectName(QStringLiteral("linkEdit"));
    linkEdit->setPlaceholderText(tr("Paste a YouTube link here"));
    form->addRow(tr("Video link:"), linkEdit);
    auto *fetchButton = new QPushButton(tr("Fetch Info"), this);
    fetchButton->setObjectName(QStringLiteral("fetchButton"));
    form->addRow(fetchButton);

    titleEdit = new QLineEdit(this);
    titleEdit->setObjectName(QStringLiteral("titleEdit"));
    titleEdit->setEnabled(false);
    form->addRow(tr("Title:"), titleEdit);
    artistEdit = new QLineEdit(this);
    artistEdit->setObjectName(QStringLiteral("artistEdit"));
    artistEdit->setPlaceholderText(tr("YouTube doesn't provide this - fill it in"));
    artistEdit->setEnabled(false);
    form->addRow(tr("Artist:"), artistEdit);
    durationLabel = new QLabel(QStringLiteral("--:--"), this);
    durationLabel->setObjectName(QStringLiteral("durationLabel"));
    durationLabel->setTextFormat(Qt::PlainText);
    form->addRow(tr("Duration:"), durationLabel);

    // The doubled ampersand shows as one "&"; a single one would be taken as a shortcut marker.
    downloadButton = new QPushButton(tr("Download && Add to Library"), this);
    downloadButton->setObjectName(QStringLiteral("downloadButton"));
    downloadButton->setEnabled(false);
    layout->addWidget(downloadButton);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    assignLabel = new QLabel(this);
    assignLabel->setObjectName(QStringLiteral("assignLabel"));
    // The label shows song titles that were typed in or came with the video. Plain text keeps a
    // title such as "<b>Panic</b>" from being read as markup.
    assignLabel->setTextFormat(Qt::PlainText);
    assignLabel->setWordWrap(true);
    layout->addWidget(assignLabel);

    auto *assignRow = new QHBoxLayout;
    singerCombo = new QComboBox(this);
    singerCombo->setObjectName(QStringLiteral("singerCombo"));
    assignButton = new QPushButton(tr("Add to Singer's Queue"), this);
    assignButton->setObjectName(QStringLiteral("assignButton"));
    assignRow->addWidget(singerCombo, 1);
    assignRow->addWidget(assignButton, 0);
    layout->addLayout(assignRow);
    layout->addStretch();

    connect(searchButton, &QPushButton::clicked, this, &YtdlpPanel::onSearchYoutubeClicked);
    connect(fetchButton, &QPushButton::clicked, this, &YtdlpPanel::onFetchInfoClicked);
    connect(downloadButton, &QPushButton::clicked, this, &YtdlpPanel::onDownloadClicked);
    connect(assignButton, &QPushButton::clicked, this, &YtdlpPanel::onAssignClicked);
    // Comes last because it reads singerCombo and sets assignButton and assignLabel, so all three
    // must exist.
    updateAssignLabel();
}

QString YtdlpPanel::downloadFolder()
{
    return DataFolder::downloadFolder();
}

// Opens the search in the user's browser. Nothing comes back to the panel: the user copies a link
// from there into linkEdit.
void YtdlpPanel::onSearchYoutubeClicked()
{
    const QString term = searchEdit->text().trimmed();
    if (term.isEmpty()) {
        PlainMessageBox::show(this, QMessageBox::Information, tr("No Search Term"), tr("Type something to search for first."));
        return;
    }
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    // Splitting drops repeated spaces, and each word is encoded on its own so that the joining "+"
    // stays a separator. "AC/DC  Live" becomes "karaoke+AC%2FDC+Live", while a "+" typed by the
    // user turns into "%2B".
    const QStringList words = (QStringLiteral("karaoke ") + term).split(whiteSpace, Qt::SkipEmptyParts);
    QByteArrayList encoded;
    for (const QString &word : words)
        encoded << QUrl::toPercentEncoding(word);
    // A setting that is absent, empty or only spaces falls back to the default address.
    QString base = QSettings().value(QLatin1String(SettingsKeys::downloadVideoSiteBaseUrl)).toString().trimmed();
    if (base.isEmpty())
        base = QLatin1String(ToolAssets::videoSiteDefaultBaseUrl);
    // Trailing slashes go because the path added below brings its own.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QByteArray address = base.toUtf8() + "/results?search_query=" + encoded.join('+');
    // The address is already percent-encoded, so it is parsed as encoded bytes. In strict mode a
    // malformed base address gives an invalid URL, not a silently repaired one.
    QDesktopServices::openUrl(QUrl::fromEncoded(address, QUrl::StrictMode));
}

// Returns false when yt-dlp or ffmpeg can't be made ready, and the lookup then stops. A failed
// Deno setup only warns and still returns true. Just the lookup calls this; onDownloadClicked()
// relies on it through currentInfo.ok, which needs a lookup that succeeded.
bool YtdlpPanel::ensureToolsReady()
{
    if (!ToolSetup::ensureYtdlpShown(this, manager))
        return false;
    QSettings settings;
    const QDate today = QDate::currentDate();
    // Limits the update check to one a day. With no stored date toDate() gives an invalid date,
    // which differs from today, so the first run checks. The date is saved whatever the check
    // returned, so a failed one is not repeated until another day.
    if (settings.value(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck)).toDate() != today) {
        {
            BusyStep step(this, tr("Checking for a yt-dlp update..."));
            manager.checkForUpdate();
        }
        settings.setValue(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck), today);
    }
    if (!manager.isFfmpegInstalled()) {
        QString error;
        bool ok = false;
        {
            // The braces destroy the busy step before the message box below can open. The other
            // steps in this method are scoped in the same way.
            BusyStep step(this, tr("Setting up video conversion tools (one-time, ~160MB - this can take a few minutes)..."));
            ok = manager.ensureFfmpeg(error);
        }
        if (!ok) {
            PlainMessageBox::show(this, QMessageBox::Warning, tr("Setup Failed"),
                             tr("Tunemill couldn't download the tool it needs to combine video and audio:\n\n%1").arg(error));
            return false;
        }
    }
    // An installed Deno gets the daily update check, a missing one gets installed. Installing
    // doesn't store a date, so the next lookup on the same day still runs the update check once.
    if (manager.isDenoInstalled()) {
        if (settings.value(QLatin1String(SettingsKeys::denoLastUpdateCheck)).toDate() != today) {
            {
                BusyStep step(this, tr("Checking for a YouTube support (Deno) update..."));
                bool updated = false;
                QString error;
                // Neither the flag nor the error is read afterwards, so a failed update doesn't
                // hold up the lookup.
                manager.updateDeno(&updated, error);
            }
            settings.setValue(QLatin1String(SettingsKeys::denoLastUpdateCheck), today);
        }
    } else {
        QString error;
        bool ok = false;
        {
            BusyStep step(this, tr("Setting up YouTube support (one-time, ~40MB)..."));
            ok = manager.ensureDeno(error);
        }
        if (!ok) {
            PlainMessageBox::show(this, QMessageBox::Warning, tr("YouTube Support Not Set Up"),
                             tr("Tunemill couldn't download the extra piece YouTube now needs (Deno):\n\n%1\n\nThe "
                                "download will still be tried, but some YouTube videos may fail with \"HTTP Error "
                                "403: Forbidden\" until this is set up. It will be tried again next time.")
                                 .arg(error));
        }
    }
    return true;
}

// Returns true when the link was refused. The user has been told by then, so callers simply
// return. Lookup and download both ask, because the link field can be edited between the two.
bool YtdlpPanel::refuseIfNotALink(const QString &link)
{
    if (YtdlpManager::isAcceptableLink(link))
        return false;
    PlainMessageBox::show(this, QMessageBox::Warning, tr("Not a Video Link"), YtdlpManager::notALinkText());
    return true;
}

void YtdlpPanel::onFetchInfoClicked()
{
    const QString link = linkEdit->text().trimmed();
    if (link.isEmpty()) {
        PlainMessageBox::show(this, QMessageBox::Information, tr("No Link"), tr("Paste a YouTube link first."));
        return;
    }
    if (refuseIfNotALink(link))
        return;
    // A new lookup gives up the song still waiting for a singer. This comes before the tool check,
    // so the assign row is switched off even when the tools or the lookup fail.
    lastSongId = -1;
    lastSongTitle.clear();
    updateAssignLabel();
    if (!ensureToolsReady())
        return;
    {
        BusyStep step(this, tr("Looking up video info..."));
        // A failed lookup replaces currentInfo as well, and its ok of false makes
        // onDownloadClicked() return at once.
        currentInfo = manager.fetchInfo(link);
    }
    if (currentInfo.ok) {
        titleEdit->setText(currentInfo.title);
        titleEdit->setEnabled(true);
        artistEdit->setEnabled(true);
        durationLabel->setText(formatSongDuration(currentInfo.durationMs));
        downloadButton->setEnabled(true);
        return;
    }
    PlainMessageBox::show(this, QMessageBox::Warning, tr("Couldn't Read That Link"), currentInfo.error);
    // The fields are only disabled here; text from an earlier lookup stays visible in them.
    titleEdit->setEnabled(false);
    artistEdit->setEnabled(false);
    downloadButton->setEnabled(false);
}

// Derives the whole assign row from lastSongId and the number of combo entries, so it must be
// called after either changes. The "new singer" entry counts too: an empty rotation with a
// suggested name still enables the row.
void YtdlpPanel::updateAssignLabel()
{
    const bool waiting = lastSongId >= 0;
    const bool haveSingers = singerCombo->count() > 0;
    singerCombo->setEnabled(waiting && haveSingers);
    assignButton->setEnabled(waiting && haveSingers);
    if (!waiting)
        assignLabel->setText(tr("Download a song to assign it to a singer."));
    else if (haveSingers)
        assignLabel->setText(tr("Ready to assign: \"%1\"").arg(lastSongTitle));
    else
        assignLabel->setText(tr("Ready to assign: \"%1\" - open the Incoming Requests window and select a chat "
                                "conversation to assign it to a singer.")
                                 .arg(lastSongTitle));
}

void YtdlpPanel::setSingerChoices(const QList<RotationEntry> &rotation, const QString &suggested)
{
    singerCombo->clear();
    suggestedName = suggested;
    int chosen = -1;
    for (const RotationEntry &entry : rotation) {
        singerCombo->addItem(entry.singerName, entry.singerId);
        // The first match wins. With Ann, Bob, Bob in the rotation and "Bob" suggested, chosen
        // becomes 1 and the later Bob is passed over.
        if (chosen < 0 && SingerNames::match(entry.singerName, suggested))
            chosen = singerCombo->count() - 1;
    }
    // The entry is added even when a singer matched, so a namesake can still be added as someone
    // new. It goes last, which keeps the index in chosen valid and makes count() - 1 point to it
    // when nothing matched.
    if (!suggested.isEmpty()) {
        singerCombo->addItem(tr("+ Add \"%1\" as a New Singer").arg(suggested), newSingerData);
        singerCombo->setCurrentIndex(chosen >= 0 ? chosen : singerCombo->count() - 1);
    }
    updateAssignLabel();
}

void YtdlpPanel::onAssignClicked()
{
    if (lastSongId < 0)
        return;
    const int data = singerCombo->currentData().toInt();
    int singerId = -1;
    QString singerName;
    if (data == newSingerData) {
        // The returned id belongs to the rotation entry, not to the singer. The queue needs the
        // singer's id, so the entry is looked up in the active rotation, which also gives the name
        // as stored.
        const std::optional<int> rotationId = db->addSingerToRotation(suggestedName, false, QString());
        bool found = false;
        if (rotationId) {
            for (const RotationEntry &entry : db->activeRotation()) {
                if (entry.id == *rotationId) {
                    singerId = entry.singerId;
                    singerName = entry.singerName;
                    found = true;
                    break;
                }
            }
        }
        // Covers both a failed insert and an entry that the active rotation doesn't contain.
        if (!found) {
            PlainMessageBox::show(this, QMessageBox::Warning, tr("Couldn't Add Singer"),
                             tr("Something went wrong - check the log for details."));
            return;
        }
    } else {
        singerId = data;
        singerName = singerCombo->currentText();
    }
    if (singerId >= 0 && db->addToSingerQueue(singerId, lastSongId)) {
        PlainMessageBox::show(this, QMessageBox::Information, tr("Added to Queue"), tr("Added to %1's queue.").arg(singerName));
        // Clearing the song disables the button, so a second click can't queue it twice. When
        // queueing fails the song is kept, and the user can try again or pick another singer.
        lastSongId = -1;
        lastSongTitle.clear();
        updateAssignLabel();
        Q_EMIT singerQueueUpdated();
        return;
    }
    PlainMessageBox::show(this, QMessageBox::Warning, tr("Couldn't Add Song"), tr("Something went wrong - check the log for details."));
}
