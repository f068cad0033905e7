/*
 * Fills a small form from a copy of a song and, when asked, builds the changed song from what the
 * widgets then hold. Nothing is stored here and the copy itself never changes, so Cancel needs no
 * undoing, and the caller must check the dialog's result before using editedSong.
 */
#include "library/SongEditDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

SongEditDialog::SongEditDialog(const Song &song, QWidget *parent) : QDialog(parent), song(song)
{
    setWindowTitle(tr("Edit Song"));
    setMinimumWidth(360);
    // The widgets and layouts end up owned by the dialog, so none is deleted by hand.
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    artistEdit = new QLineEdit(song.artist, this);
    titleEdit = new QLineEdit(song.title, this);
    songIdEdit = new QLineEdit(song.songId, this);
    form->addRow(tr("Artist:"), artistEdit);
    form->addRow(tr("Title:"), titleEdit);
    form->addRow(tr("Song ID:"), songIdEdit);
    layout->addLayout(form);

    badBox = new QCheckBox(tr("Mark as bad (won't play until un-checked)"), this);
    badBox->setChecked(song.isBad);
    layout->addWidget(badBox);
    bestVersionBox = new QCheckBox(tr("Best version (the one to pick if duplicates of this song exist)"), this);
    bestVersionBox->setChecked(song.isBestVersion);
    layout->addWidget(bestVersionBox);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

Song SongEditDialog::editedSong() const
{
    // Starting from the copy carries over the fields that have no widget. A new editable field
    // needs a line here as well as a widget, or its edit is lost.
    Song edited = song;
    edited.artist = artistEdit->text().trimmed();
    edited.title = titleEdit->text().trimmed();
    edited.songId = songIdEdit->text().trimmed();
    edited.isBad = badBox->isChecked();
    edited.isBestVersion = bestVersionBox->isChecked();
    return edited;
}
