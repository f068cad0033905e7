#pragma once

#include <QObject>

// Lets the caller of a blocking yt-dlp run stop it from inside the run's event loop.
class DownloadCancel : public QObject {
    Q_OBJECT
public:
    explicit DownloadCancel(QObject *parent = nullptr);

    bool isRequested() const { return requestedFlag; }

public Q_SLOTS:
    void request();

Q_SIGNALS:
    void requested();

private:
    bool requestedFlag = false;
};
