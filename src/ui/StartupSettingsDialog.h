#pragma once

#include <QDialog>
#include <QString>

class Database;
class QLabel;
class QLineEdit;
class QSpinBox;

// The checklist the host looks over before every show: song folders, download folder, the
// request page's address, ticker message, venue name, singer-screen background and the request
// server's port. Only "Confirm" ends it; it saves what it shows.
class StartupSettingsDialog : public QDialog {
    Q_OBJECT

public:
    // The database may be null (the song-folder line then says the library is unavailable).
    explicit StartupSettingsDialog(Database *database, QWidget *parent = nullptr);
    ~StartupSettingsDialog() override;

signals:
    void manageSongFoldersRequested();
    void changeDownloadFolderRequested();

public slots:
    void onManageSongFoldersClicked();
    void onChangeDownloadFolderClicked();
    void onChangeBackgroundImageClicked();
    void onSetServerAddressClicked();
    void onConfirmClicked();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    friend class TestStartupSettingsDialog;

    void updateSongFoldersLine();
    void updateAddressLine();
    void applyBackgroundPreview();

    Database *database = nullptr;
    QLabel *songFoldersLabel = nullptr;
    QLabel *downloadFolderLabel = nullptr;
    QLabel *addressLabel = nullptr;
    QLineEdit *tickerMessageEdit = nullptr;
    QLineEdit *venueNameEdit = nullptr;
    QLabel *backgroundDescriptionLabel = nullptr;
    QLabel *backgroundPreviewLabel = nullptr;
    QSpinBox *portSpinBox = nullptr;
    QString backgroundPath;
};
