/*
 * Lists the stored regular singers and lets the user add one to the rotation, or create, edit and
 * un-mark them. reload() caches the regulars from the database and repopulateList() turns that
 * cache into rows, so typing in the search box only refilters memory. Each singer row carries its
 * id in Qt::UserRole, and the button handlers work from that id. The set of ids already in the
 * rotation is the dialog's own copy, which decides the row labels and whether Add is enabled.
 */
#include "ui/RegularsDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "db/Database.h"
#include "requests/PlainInputDialog.h"
#include "widgets/ListSelection.h"
#include "widgets/PlainMessageBox.h"
#include "ui/SingerEditDialog.h"

RegularsDialog::RegularsDialog(Database *database, const QSet<int> &inRotationIds, QWidget *parent)
    : QDialog(parent), database(database), inRotation(inRotationIds)
{
    setWindowTitle(tr("Add From Regulars"));
    setMinimumSize(360, 420);
    auto *layout = new QVBoxLayout(this);

    auto *searchRow = new QHBoxLayout;
    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText(tr("Search regulars..."));
    searchRow->addWidget(searchEdit, 1);
    addNewButton = new QPushButton(tr("Add New Regular..."), this);
    searchRow->addWidget(addNewButton);
    layout->addLayout(searchRow);

    list = new QListWidget(this);
    layout->addWidget(list, 1);

    auto *note = new QLabel(tr("Names already in tonight's rotation are shown but can't be added again."), this);
    note->setWordWrap(true);
    QFont italic = note->font();
    italic.setItalic(true);
    note->setFont(italic);
    layout->addWidget(note);

    auto *buttonRow = new QHBoxLayout;
    addButton = new QPushButton(tr("Add to Tonight's Rotation"), this);
    editButton = new QPushButton(tr("Edit..."), this);
    removeButton = new QPushButton(tr("Remove from Regulars"), this);
    buttonRow->addWidget(addButton);
    buttonRow->addWidget(editButton);
    buttonRow->addWidget(removeButton);
    layout->addLayout(buttonRow);

    auto *box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    connect(searchEdit, &QLineEdit::textChanged, this, &RegularsDialog::onSearchTextChanged);
    connect(list, &QListWidget::itemSelectionChanged, this, &RegularsDialog::onSelectionChanged);
    connect(list, &QListWidget::itemDoubleClicked, this, &RegularsDialog::onItemDoubleClicked);
    connect(addButton, &QPushButton::clicked, this, &RegularsDialog::onAddClicked);
    connect(editButton, &QPushButton::clicked, this, &RegularsDialog::onEditClicked);
    connect(removeButton, &QPushButton::clicked, this, &RegularsDialog::onRemoveRegularClicked);
    connect(addNewButton, &QPushButton::clicked, this, &RegularsDialog::onAddNewRegularClicked);

    // Comes last because it reads the search box, fills the list and sets the buttons, all of
    // which must exist by now.
    reload();
    onSelectionChanged();
}

RegularsDialog::~RegularsDialog() = default;

void RegularsDialog::reload()
{
    regulars = database->allRegulars();
    repopulateList(searchEdit->text());
}

void RegularsDialog::repopulateList(const QString &filter)
{
    // Must be read before clear(), which discards the selection along with the rows.
    const int remembered = selectedRowSingerId();
    list->clear();
    const QString needle = filter.trimmed();
    QListWidgetItem *restored = nullptr;
    for (const Singer &singer : regulars) {
        // Matches anywhere in the name and ignores case: " ann " is trimmed to "ann" and keeps
        // "Joanne". A blank filter keeps everyone.
        if (!needle.isEmpty() && !singer.name.contains(needle, Qt::CaseInsensitive))
            continue;
        const QString text = inRotation.contains(singer.id)
                                 ? tr("%1 (already in tonight's rotation)").arg(singer.name)
                                 : singer.name;
        // Giving the list as parent both appends the row and hands over its ownership.
        auto *item = new QListWidgetItem(text, list);
        item->setData(Qt::UserRole, singer.id);
        if (singer.id == remembered)
            restored = item;
    }
    // Tests the cache rather than the visible rows, so a search without matches leaves the list
    // empty instead of claiming there are no regulars.
    if (regulars.isEmpty()) {
        auto *notice = new QListWidgetItem(
            tr("No regulars yet - mark a singer \"Regular\" via Edit... to add them here."), list);
        // The notice can't be selected but can still be double-clicked; its id of -1 is what makes
        // onItemDoubleClicked() ignore it.
        notice->setFlags(notice->flags() & ~Qt::ItemIsSelectable);
        notice->setData(Qt::UserRole, -1);
    }
    // Stays null when the filter hides the remembered singer, and then no row is selected.
    if (restored)
        list->setCurrentItem(restored);
    // Called directly because rebuilding the rows need not emit itemSelectionChanged, and a row's
    // singer may have joined the rotation meanwhile.
    onSelectionChanged();
}

void RegularsDialog::onSearchTextChanged(const QString &text)
{
    repopulateList(text);
}

int RegularsDialog::selectedRowSingerId() const
{
    return ListSelection::selectedId(list);
}

int RegularsDialog::selectedAddableSingerId() const
{
    const int id = selectedRowSingerId();
    // With singer 7 selected and 7 already in the rotation this gives -1, the same as for no
    // selection.
    return id >= 0 && !inRotation.contains(id) ? id : -1;
}

void RegularsDialog::onSelectionChanged()
{
    addButton->setEnabled(selectedAddableSingerId() != -1);
    // A singer already in the rotation can't be added but can still be edited or un-marked, so
    // these two buttons use the looser test.
    const bool singerRow = selectedRowSingerId() >= 0;
    editButton->setEnabled(singerRow);
    removeButton->setEnabled(singerRow);
}

void RegularsDialog::addToRotation(int singerId)
{
    if (!database->addExistingSingerToRotation(singerId)) {
        PlainMessageBox::warning(this, tr("Couldn't Add Singer"),
                                 tr("Something went wrong - check the log for details."));
        return;
    }
    // Updated only after the database accepted the singer. The rows are then relabelled from the
    // cache, and the signal goes out once the dialog is up to date.
    inRotation.insert(singerId);
    repopulateList(searchEdit->text());
    emit singerAddedToRotation();
}

void RegularsDialog::onAddClicked()
{
    const int id = selectedAddableSingerId();
    if (id != -1)
        addToRotation(id);
}

void RegularsDialog::onItemDoubleClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    // Takes the id from the clicked row rather than from the selection, so the addable test is
    // repeated here.
    const int id = item->data(Qt::UserRole).toInt();
    if (id >= 0 && !inRotation.contains(id))
        addToRotation(id);
}

void RegularsDialog::onAddNewRegularClicked()
{
    const std::optional<QString> text = PlainInputDialog::getText(this, tr("Add New Regular"), tr("Singer's name:"));
    if (!text || text->trimmed().isEmpty())
        return;
    const std::optional<int> id = database->addRegular(text->trimmed(), QString());
    if (!id) {
        PlainMessageBox::warning(this, tr("Couldn't Add Regular"),
                                 tr("Something went wrong - check the log for details."));
        return;
    }
    // The search text still applies after this. If "bob" is typed and "Alice" is added, the loop
    // below finds no row and leaves the selection as it is.
    reload();
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(Qt::UserRole).toInt() == *id) {
            list->setCurrentRow(row);
            break;
        }
    }
}

void RegularsDialog::onEditClicked()
{
    const int id = selectedRowSingerId();
    // A true result calls for a new database read, since refiltering would show the old cached
    // record.
    if (id >= 0 && SingerEditDialog::editStoredSinger(database, id, this))
        reload();
}

void RegularsDialog::onRemoveRegularClicked()
{
    const int id = selectedRowSingerId();
    if (id < 0)
        return;
    // Reads the stored record instead of the cached one, because updateSinger() below is given the
    // whole record and only isRegular is meant to change.
    std::optional<Singer> found = database->findSingerById(id);
    if (!found)
        return;
    const QString text =
        tr("Take \"%1\" off the regulars list?\n\nThis doesn't delete them or their history - it just stops them "
           "showing up here. They can be marked Regular again later via Edit...")
            .arg(found->name);
    if (PlainMessageBox::question(this, tr("Remove From Regulars"), text, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    found->isRegular = false;
    database->updateSinger(*found);
    reload();
}
