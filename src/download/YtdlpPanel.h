#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "core/LibraryRecords.h"
#include "download/YtdlpManager.h"
#include "download/YtdlpResults.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Database;

// Brings a karaoke video from YouTube into the library: opens a search in the browser, reads the
// facts of a pasted link, downloads it as an MP4 into downloadFolder(), adds it as a song and can
// put it straight into a singer's queue. Installs and refreshes the tools it needs first.
class YtdlpPanel : public QWidget {
    Q_OBJECT
public:
    explicit YtdlpPanel(Database *database, QWidget *parent = nullptr);

    // The one place that resolves the download folder: "download/folder", or the data folder's
    // "library/downloads" when that is absent or empty.
    static QString downloadFolder();

    // Refills the singer choices from the rotation; a non-empty suggested name is preselected
    // when it matches a singer and is offered as a new singer otherwise.
    void setSingerChoices(const QList<RotationEntry> &rotation, const QString &suggestedName);

Q_SIGNALS:
    void songAdded();
    void singerQueueUpdated();

public Q_SLOTS:
    void onSearchYoutubeClicked();
    void onFetchInfoClicked();
    void onDownloadClicked();
    void onAssignClicked();

private:
    bool ensureToolsReady();
    void updateAssignLabel();
    bool refuseIfNotALink(const QString &link);
    static QString sanitizeFileName(const QString &name);
    static QString renameDownloadedFile(const QString &path, const QString &artist, const QString &title);

    Database *db = nullptr;
    YtdlpManager manager;
    QString suggestedName;
    VideoInfo currentInfo;
    int lastSongId = -1;
    QString lastSongTitle;

    QLineEdit *searchEdit = nullptr;
    QLineEdit *linkEdit = nullptr;
    QLineEdit *titleEdit = nullptr;
    QLineEdit *artistEdit = nullptr;
    QLabel *durationLabel = nullptr;
    QPushButton *downloadButton = nullptr;
    QLabel *assignLabel = nullptr;
    QComboBox *singerCombo = nullptr;
    QPushButton *assignButton = nullptr;
};
