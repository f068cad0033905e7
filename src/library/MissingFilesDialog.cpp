/*
 * Shows a checkable list of library songs with missing files and applies one action to the ticked
 * ones. The member entries is the single source: populateTree builds the rows from it, each row
 * carries its index into it, and checkedIndexes turns ticks back into those indexes. Marking and
 * removing go through applyInBulk, then removeEntries shrinks the list and rebuilds rows and
 * summary, and libraryChanged tells the owner. Indexes are good only until entries changes, so an
 * action must collect them, use them and write any record before calling removeEntries.
 */
#include "library/MissingFilesDialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/Logging.h"
#include "db/Database.h"
#include "widgets/PlainMessageBox.h"
#include "library/TextListFile.h"

namespace {

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// The colour is a palette role rather than a fixed grey, so the label follows the light or dark
// look in use.
QLabel *grayLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// Tool tips render markup: outside text goes in escaped, its line breaks kept.
QString plainToolTip(const QString &text)
{
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

MissingFilesDialog::MissingFilesDialog(Database *database, const QList<MissingFileEntry> &entries,
                                       const QString &scopeDescription, QWidget *parent)
    : QDialog(parent), database(database), entries(entries), scopeDescription(scopeDescription)
{
    setWindowTitle(tr("Missing Song Files"));
    setMinimumSize(900, 520);
    auto *layout = new QVBoxLayout(this);

    summaryLabel = new QLabel(this);
    // The summary contains scopeDescription, which comes from the caller. With plain text set, the
    // label never guesses that a name with angle brackets is markup.
    summaryLabel->setTextFormat(Qt::PlainText);
    summaryLabel->setWordWrap(true);
    layout->addWidget(summaryLabel);
    layout->addWidget(grayLabel(
        tr("Nothing has been changed yet. Tick the songs you want to act on, then choose what to do with them below. "
           "None of these songs' files are on disk anymore - only the leftover library entries can be changed here, "
           "and no file is ever deleted by this screen."),
        this));

    tree = new QTreeWidget(this);
    tree->setColumnCount(4);
    tree->setHeaderLabels({tr("Song"), tr("Type"), tr("What's Missing"), tr("Expected Location")});
    tree->setRootIsDecorated(false);
    tree->setAlternatingRowColors(true);
    // The sort column and direction are set before sorting is switched on, so enabling it, here
    // and again at the end of populateTree, orders the rows by song, A to Z, until the host clicks
    // another header.
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->setSortingEnabled(true);
    // Highlighting rows is separate from ticking them. The actions read only the check boxes, so a
    // highlighted but unticked song is left alone.
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(tree, 1);

    auto *selectRow = new QHBoxLayout;
    auto *selectAll = new QPushButton(tr("Select All"), this);
    auto *selectNone = new QPushButton(tr("Select None"), this);
    selectRow->addWidget(selectAll);
    selectRow->addWidget(selectNone);
    selectRow->addStretch();
    layout->addLayout(selectRow);

    auto *actionRow = new QHBoxLayout;
    auto *saveList = new QPushButton(tr("Save List to File..."), this);
    auto *markBad = new QPushButton(tr("Mark Selected as Bad"), this);
    auto *remove = new QPushButton(tr("Remove Selected from Library..."), this);
    actionRow->addWidget(saveList);
    actionRow->addStretch();
    actionRow->addWidget(markBad);
    actionRow->addWidget(remove);
    layout->addLayout(actionRow);

    layout->addWidget(grayLabel(
        tr("Mark as Bad keeps the song in your library but blocks it from playing - fully reversible from the library "
           "list if the file turns up again. Remove deletes the library entry for good. Either way your files on disk "
           "are left alone."),
        this));
    // A Close button has the reject role, so it reports through rejected and there is no accepted
    // signal to connect.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(selectAll, &QPushButton::clicked, this, &MissingFilesDialog::onSelectAll);
    connect(selectNone, &QPushButton::clicked, this, &MissingFilesDialog::onSelectNone);
    connect(saveList, &QPushButton::clicked, this, &MissingFilesDialog::onSaveList);
    connect(markBad, &QPushButton::clicked, this, &MissingFilesDialog::onMarkSelectedBad);
    connect(remove, &QPushButton::clicked, this, &MissingFilesDialog::onRemoveSelected);
    populateTree();
    summaryLabel->setText(summaryText());
}

// Rebuilds every row from entries. All rows start unticked, so earlier ticks are lost on each
// call; that suits removeEntries, after which the old indexes no longer fit.
void MissingFilesDialog::populateTree()
{
    // With sorting on, a row could move as soon as its text is set. It stays off while the rows
    // are filled, and the order is then worked out once at the end.
    tree->setSortingEnabled(false);
    tree->clear();
    for (int i = 0; i < entries.size(); ++i) {
        const MissingFileEntry &entry = entries.at(i);
        const Song &song = entry.song;
        auto *item = new QTreeWidgetItem(tree);
        // Both values go into one arg call, so an artist whose name contains "%2" is shown as it
        // is and does not swallow the title. Without an artist the title stands alone, with no
        // leading dash.
        item->setText(0, song.artist.isEmpty() ? song.title : tr("%1 - %2").arg(song.artist, song.title));
        // The zip test comes first: a CD+G song packed in a zip shows as Zip, not CDG.
        item->setText(1, song.needsZipExtraction ? tr("Zip") : song.mediaType == MediaType::Cdg ? tr("CDG") : tr("Video"));
        item->setText(2, entry.whatMissing);
        if (entry.partlyMissing)
            item->setToolTip(2, tr("Only part of this song is missing - the other half is still on disk, so the missing "
                                   "file may simply have been moved or renamed rather than lost. Worth looking into "
                                   "before removing."));
        // A location on two lines is joined into one here so the row keeps its normal height. The
        // tool tip below shows the two lines as they were.
        item->setText(3, QString(entry.expectedLocation).replace(QLatin1Char('\n'), tr("   and   ")));
        item->setToolTip(3, plainToolTip(entry.expectedLocation));
        // Ties the row to its entry, because row numbers follow the sort. If entry 0 is "Zed - A"
        // and entry 1 is "Abe - B", the top row after sorting holds index 1.
        item->setData(0, Qt::UserRole, i);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    tree->setSortingEnabled(true);
    for (int c = 0; c < tree->columnCount(); ++c)
        tree->resizeColumnToContents(c);
}

// Counts afresh from entries at each call, so it must be called again whenever entries changes.
// With 12 entries of which 3 are partly missing, the text says 12 and then adds the paragraph
// about 3; with none partly missing that paragraph is left out.
QString MissingFilesDialog::summaryText() const
{
    QString text = tr("%1 song(s) in %2 have files that are no longer on disk.").arg(entries.size()).arg(scopeDescription);
    const auto partly = std::count_if(entries.cbegin(), entries.cend(),
                                      [](const MissingFileEntry &e) { return e.partlyMissing; });
    if (partly > 0)
        text += tr("\n\n%1 of them are only partly missing - the song still has one of its two files. Those are more "
                   "often a moved or renamed file than a lost song, so it's worth checking those before removing them.")
                    .arg(partly);
    return text;
}

// Returns indexes into entries, in the order the rows are shown, not in ascending order. A caller
// must not take them for row numbers.
QList<int> MissingFilesDialog::checkedIndexes() const
{
    QList<int> indexes;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = tree->topLevelItem(row);
        if (item->checkState(0) == Qt::Checked)
            indexes.append(item->data(0, Qt::UserRole).toInt());
    }
    return indexes;
}

// Takes indexes into the present entries list. The survivors keep their order but move up:
// dropping 1 and 3 from four entries leaves old 0 and 2 as new 0 and 1, which is why the tree is
// rebuilt rather than having single rows deleted.
void MissingFilesDialog::removeEntries(const QList<int> &indexes)
{
    QList<MissingFileEntry> kept;
    // A membership test per entry makes the order of the indexes irrelevant and a repeated one
    // harmless.
    for (int i = 0; i < entries.size(); ++i)
        if (!indexes.contains(i))
            kept.append(entries.at(i));
    entries = kept;
    populateTree();
    summaryLabel->setText(summaryText());
}

void MissingFilesDialog::setAllChecked(bool checked)
{
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        tree->topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void MissingFilesDialog::onSelectAll()
{
    setAllChecked(true);
}

void MissingFilesDialog::onSelectNone()
{
    setAllChecked(false);
}

// The indexes must be valid for entries, as they are not checked here, and step must not change
// entries while the loop reads from it. The caller's step returns whether its own database call
// worked; a failed step is counted and the loop goes on with the rest.
MissingFilesDialog::Outcome MissingFilesDialog::applyInBulk(const QList<int> &indexes,
                                                            const std::function<bool(const MissingFileEntry &)> &step)
{
    Outcome outcome;
    // When no transaction could be started the steps still run, each standing by itself, and there
    // is nothing to commit at the end.
    const bool inTransaction = database->beginBulkOperation();
    // The conditional picks one of the two counters itself, not a copy of it, so the increment
    // lands in outcome.
    for (int index : indexes)
        ++(step(entries.at(index)) ? outcome.succeeded : outcome.failed);
    // For example, with 5 songs of which 4 steps succeeded, a failed commit turns the result from
    // 4 and 1 into 0 and 5.
    if (inTransaction && !database->commitBulkOperation())
        outcome = Outcome{0, int(indexes.size())};
    return outcome;
}

// Asks first, with No as the default button, so pressing Enter by reflex changes nothing.
void MissingFilesDialog::onMarkSelectedBad()
{
    const QList<int> ticked = checkedIndexes();
    if (ticked.isEmpty()) {
        PlainMessageBox::information(this, tr("Nothing Selected"), tr("Tick the songs you want to mark as bad first."));
        return;
    }
    const auto answer = PlainMessageBox::show(
        this, QMessageBox::Question, tr("Mark as Bad"),
        tr("Mark %1 song(s) as bad?\n\nThey stay in your library but won't play, and you can unmark any of them later "
           "from the library list.")
            .arg(ticked.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    const Outcome outcome = applyInBulk(ticked, [this](const MissingFileEntry &entry) {
        // The entry is const, so the flag is set on a copy. The copy carries the song's id and
        // other fields along, since updateSong is handed a whole song.
        Song bad = entry.song;
        bad.isBad = true;
        return database->updateSong(bad);
    });
    removeEntries(ticked);
    // Sent before the result box, which waits for the host, so listeners can refresh while that
    // box is still open.
    Q_EMIT libraryChanged();
    QString text = tr("Marked %1 song(s) as bad.").arg(outcome.succeeded);
    if (outcome.failed > 0)
        text += tr("\n\n%1 couldn't be updated - see the log for details.").arg(outcome.failed);
    PlainMessageBox::information(this, tr("Mark as Bad"), text);
}

// Runs in a fixed order: confirm, write the record, delete, shrink the list, report. Cancel is the
// default button because the deletion can't be undone here.
void MissingFilesDialog::onRemoveSelected()
{
    const QList<int> ticked = checkedIndexes();
    if (ticked.isEmpty()) {
        PlainMessageBox::information(this, tr("Nothing Selected"), tr("Tick the songs you want to remove first."));
        return;
    }
    const auto answer = PlainMessageBox::show(
        this, QMessageBox::Warning, tr("Remove from Library"),
        tr("Permanently remove %1 song(s) from your library?").arg(ticked.size()), QMessageBox::Yes | QMessageBox::Cancel,
        QMessageBox::Cancel,
        tr("This deletes the library entries only - no files on your disk are touched (these songs' files are already "
           "gone, which is why they're listed).\n\nA list of exactly what's being removed will be saved to your "
           "Documents folder first, so you have a record either way.\n\nThis can't be undone from inside Tunemill - "
           "the songs would have to be imported again."));
    if (answer != QMessageBox::Yes)
        return;

    // The record first: the rows it describes are gone afterwards.
    const QString record = writeListFile(
        documentsFolder() + QStringLiteral("/Tunemill-removed-songs-%1.txt").arg(TextListFile::fileNameStamp()), ticked);
    // The ticked indexes still match entries at this point, as they did for the record just
    // written. Only the song's id is needed to delete it.
    const Outcome outcome =
        applyInBulk(ticked, [this](const MissingFileEntry &entry) { return database->deleteSong(entry.song.id); });
    removeEntries(ticked);
    Q_EMIT libraryChanged();

    QString text = tr("Removed %1 song(s) from your library.").arg(outcome.succeeded);
    if (outcome.failed > 0)
        text += tr("\n\n%1 couldn't be removed - see the log for details.").arg(outcome.failed);
    // An empty record path is how writeListFile reports failure, so the same value decides between
    // naming the file and saying there is none.
    if (!record.isEmpty())
        text += tr("\n\nA record of what was removed was saved to:\n%1").arg(record);
    else
        text += tr("\n\nNote: the backup list couldn't be written - see the log for details.");
    PlainMessageBox::information(this, tr("Remove from Library"), text);
}

// Saves every entry still in the list, in the order of entries; ticks and the sort order on screen
// play no part.
void MissingFilesDialog::onSaveList()
{
    // Creates the Documents folder if it isn't there yet, so the file dialog has an existing
    // folder to open in.
    QDir().mkpath(documentsFolder());
    const QString offered =
        documentsFolder() + QStringLiteral("/Tunemill-missing-songs-%1.txt").arg(TextListFile::fileNameStamp());
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Missing Song List"), offered, tr("Text files (*.txt)"));
    // An empty path means the host cancelled, so nothing is written and no message is shown.
    if (path.isEmpty())
        return;
    QList<int> all;
    for (int i = 0; i < entries.size(); ++i)
        all.append(i);
    if (writeListFile(path, all).isEmpty()) {
        PlainMessageBox::warning(this, tr("Couldn't Save List"),
                                 tr("The list couldn't be written to:\n\n%1\n\nCheck the log for details.").arg(path));
        return;
    }
    PlainMessageBox::information(this, tr("List Saved"), tr("Saved %1 song(s) to:\n\n%2").arg(entries.size()).arg(path));
}

// Used both for the list saved on request and for the record made before a removal. Builds all
// lines in memory first and hands them over in one write. The returned path doubles as the success
// flag.
QString MissingFilesDialog::writeListFile(const QString &path, const QList<int> &indexes)
{
    QStringList lines{QStringLiteral("Tunemill - songs with missing files"), QStringLiteral("Scope: ") + scopeDescription,
                      QStringLiteral("Generated: ") + TextListFile::generatedStamp(),
                      QStringLiteral("Songs listed: %1").arg(indexes.size()), QString()};
    // 14 spaces is the width of "    Expected: " (4 for the indent, 9 for the word and colon, 1
    // for the gap), so the second location lines up under the first.
    const QString continuation = QStringLiteral("\n") + QString(14, QLatin1Char(' '));
    for (int index : indexes) {
        // An index outside the list is skipped rather than read, while the count in the heading is
        // that of the indexes passed in.
        if (index < 0 || index >= entries.size())
            continue;
        const MissingFileEntry &entry = entries.at(index);
        lines.append(entry.song.artist + QStringLiteral(" - ") + entry.song.title);
        lines.append(QStringLiteral("    Missing: ") + entry.whatMissing);
        lines.append(QStringLiteral("    Expected: ") +
                     QString(entry.expectedLocation).replace(QLatin1Char('\n'), continuation));
        lines.append(QString());
    }
    QString error;
    if (!TextListFile::write(path, lines, &error)) {
        spdlog::error("[MissingFilesDialog] Couldn't write list to {}: {}", path, error);
        return QString();
    }
    return path;
}
