#pragma once

#include <QDialog>

class Database;
class YtdlpPanel;

// The "Download From YouTube" dialog: a YtdlpPanel without singer choices and a Close button.
class DownloadDialog : public QDialog {
    Q_OBJECT
public:
    explicit DownloadDialog(Database *database, QWidget *parent = nullptr);

    YtdlpPanel *panel() const { return downloadPanel; }

Q_SIGNALS:
    void songAdded();

private:
    YtdlpPanel *downloadPanel = nullptr;
};
