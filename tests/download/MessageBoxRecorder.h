#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Answers every message box that appears while it lives by pressing its default button, and
// records what the host would have read. Can also press Cancel on a busy progress dialog once its
// label shows a given text.
class MessageBoxRecorder : public QObject {
    Q_OBJECT
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        Qt::TextFormat format;
        QWidget *parent;
    };

    explicit MessageBoxRecorder(QObject *parent = nullptr);

    QList<Box> boxes;
    // Every label text a progress dialog showed while it was polled.
    QStringList progressTexts;
    // When set, Cancel is pressed on a progress dialog whose label contains it.
    QString cancelWhenProgressShows;

    QStringList titles() const;

private:
    void poll();
    QTimer timer;
};
