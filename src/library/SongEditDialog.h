#pragma once

#include <QDialog>

#include "core/LibraryRecords.h"

class QCheckBox;
class QLineEdit;

// Lets the host change a song's artist, title, song id and its bad and best-version flags. The
// caller stores editedSong() after an accepted exec().
class SongEditDialog : public QDialog {
    Q_OBJECT

public:
    explicit SongEditDialog(const Song &song, QWidget *parent = nullptr);

    // The song as opened, with the three texts trimmed and the two flags as ticked; every other
    // field unchanged. An empty title is not refused.
    Song editedSong() const;

private:
    Song song;
    QLineEdit *artistEdit = nullptr;
    QLineEdit *titleEdit = nullptr;
    QLineEdit *songIdEdit = nullptr;
    QCheckBox *badBox = nullptr;
    QCheckBox *bestVersionBox = nullptr;
};
