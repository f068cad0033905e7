/*
 * Runs the download of the link that was looked up and turns the file into a library song. The
 * file is first written under a neutral name, then hashed to find duplicates, then renamed after
 * artist and title, and only then stored, so the database gets the final path. On success the new
 * song is handed to the assign row through lastSongId and lastSongTitle, and the form is emptied
 * for the next link.
 */
#include "download/YtdlpPanel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QUuid>

#include "core/FileHash.h"
#include "core/Logging.h"
#include "db/Database.h"
#include "download/BusyStep.h"
#include "download/DownloadCancel.h"
#include "widgets/PlainMessageBox.h"

void YtdlpPanel::onDownloadClicked()
{
    const QString link = linkEdit->text().trimmed();
    if (!currentInfo.ok || link.isEmpty())
        return;
    if (refuseIfNotALink(link))
        return;
    const QString folder = downloadFolder();
    // The video id serves as the working name, or a random UUID when there is none. The title
    // plays no part until the rename below.
    const QString baseName =
        currentInfo.id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : currentInfo.id;
    // Declared outside the block so that it outlives the busy step, which must be gone before any
    // message box opens.
    VideoDownloadResult result;
    {
        BusyStep step(this, tr("Starting download..."), tr("Cancel"));
        DownloadCancel cancel;
        connect(step.dialog(), &QProgressDialog::canceled, &cancel, &DownloadCancel::request);
        // The callback holds a reference to step and the run a pointer to cancel, so neither may
        // be used once this block ends.
        result = manager.downloadVideo(link, folder, baseName, [&step](const QString &line) { step.setText(line); },
                                       &cancel);
    }
    // Checked before ok, because a cancelled run carries an error text too and would be reported
    // as a failure. The form stays filled, so the download can be started again.
    if (result.cancelled)
        return;
    if (!result.ok) {
        PlainMessageBox::show(this, QMessageBox::Warning, tr("Download Failed"), result.error);
        return;
    }

    const QString hash = FileHash::sha256Hex(result.filePath);
    // An empty hash skips the duplicate search, and the song is then added without one.
    if (!hash.isEmpty() && db->findSongByHash(hash)) {
        PlainMessageBox::show(this, QMessageBox::Information, tr("Already In Library"), tr("This video is already in your library."));
        // Only a copy this run wrote goes; a file that was already there may be the library's own.
        if (result.createdByRun)
            QFile::remove(result.filePath);
        return;
    }

    Song song;
    const QString typedTitle = titleEdit->text().trimmed();
    // A title field that was emptied falls back to the title from the lookup; an empty artist is
    // kept as it is.
    song.title = typedTitle.isEmpty() ? currentInfo.title : typedTitle;
    song.artist = artistEdit->text().trimmed();
    song.mediaType = MediaType::Video;
    song.category = SongCategory::Karaoke;
    song.durationMs = currentInfo.durationMs;
    song.filePath = renameDownloadedFile(result.filePath, song.artist, song.title);
    song.source = SongSource::Download;
    song.sourceUrl = link;
    song.fileHash = hash;
    const std::optional<int> id = db->addSong(song);
    // The file stays on disk under its new name, and the form is not reset.
    if (!id) {
        PlainMessageBox::show(this, QMessageBox::Warning, tr("Database Error"),
                         tr("The video downloaded to:\n\n%1\n\nbut couldn't be added to your library. Check the log "
                            "for details - the file itself is still there if you want to try adding it again later.")
                             .arg(song.filePath));
        return;
    }
    Q_EMIT songAdded();
    PlainMessageBox::show(this, QMessageBox::Information, tr("Download Complete"),
                     tr("\"%1\" was added to your library.").arg(song.title));
    lastSongId = *id;
    lastSongTitle = song.title;
    updateAssignLabel();
    linkEdit->clear();
    titleEdit->clear();
    titleEdit->setEnabled(false);
    artistEdit->clear();
    artistEdit->setEnabled(false);
    durationLabel->setText(QStringLiteral("--:--"));
    downloadButton->setEnabled(false);
    // Sets ok back to false, so this method returns early until another lookup succeeds.
    currentInfo = VideoInfo();
}

// Makes a name usable as a file name: "AC/DC: Live. " becomes "AC_DC_ Live". The result can be
// empty, for example for "...", and the caller has to handle that.
QString YtdlpPanel::sanitizeFileName(const QString &name)
{
    // The nine characters Windows refuses in file names, and control characters.
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\x{0}-\\x{1f}\\x{7f}]"));
    QString cleaned = name;
    cleaned.replace(forbidden, QStringLiteral("_"));
    // Windows doesn't keep dots or spaces at the end of a name. The loop takes them in any mix,
    // such as ". .".
    while (!cleaned.isEmpty() && (cleaned.endsWith(QLatin1Char('.')) || cleaned.endsWith(QLatin1Char(' '))))
        cleaned.chop(1);
    return cleaned.trimmed();
}

// Returns the path where the file lies afterwards, which is the old one when no name is left or
// the rename fails. "Smiths" and "Panic" give "Smiths - Panic.mp4" for an MP4, and "Smiths - Panic
// (2).mp4" if that name is taken.
QString YtdlpPanel::renameDownloadedFile(const QString &path, const QString &artist, const QString &title)
{
    const QString a = artist.trimmed();
    const QString t = title.trimmed();
    const QString cleaned = sanitizeFileName(a.isEmpty() ? t : a + QStringLiteral(" - ") + t);
    if (cleaned.isEmpty())
        return path;
    const QFileInfo info(path);
    // A name without a dot gets no suffix, which avoids a new name ending in a bare dot.
    const QString suffix = info.fileName().contains(QLatin1Char('.')) ? QLatin1Char('.') + info.suffix() : QString();
    const QDir dir = info.absoluteDir();
    QString candidate = dir.filePath(cleaned + suffix);
    // Counts up from 2 until a name is free, so no existing file is replaced. Both values go into
    // one arg() call, because with chained calls a "%2" inside a title would be filled in as well.
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = dir.filePath(QStringLiteral("%1 (%2)").arg(cleaned, QString::number(n)) + suffix);
    if (QFile::rename(path, candidate))
        return candidate;
    spdlog::warn("[YtdlpPanel] Couldn't rename downloaded file to \"{}\" - leaving it as \"{}\"", candidate, path);
    return path;
}
