#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QRadioButton;
class QSpinBox;

// Lets the host choose what the singer screen shows between songs: one picture or a folder of
// pictures, with how often it changes and whether it shuffles, and a preview of the choice.
class BackgroundSettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit BackgroundSettingsDialog(QWidget *parent = nullptr);

    // Runs the dialog. On OK writes the three settings (always) and answers whether any of them
    // changed; on Cancel writes nothing and answers false.
    static bool promptAndSave(QWidget *parent);

    QString chosenPath() const { return path; }
    // Replaces the chosen path as a chooser answer would; an empty path changes nothing.
    void choosePath(const QString &newPath);

private Q_SLOTS:
    void onModeChanged();
    void onBrowseClicked();

private:
    void updatePreview();
    void showPreviewPicture(const QString &picturePath);

    QString path;
    QRadioButton *onePictureButton = nullptr;
    QRadioButton *folderButton = nullptr;
    QLabel *pathLabel = nullptr;
    QLabel *previewLabel = nullptr;
    QSpinBox *secondsBox = nullptr;
    QCheckBox *shuffleBox = nullptr;
};

// The saved background setting in one paragraph, for the start-up checklist; empty when nothing
// is chosen.
QString describeBackgroundSetting();
