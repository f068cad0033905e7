/*
 * Builds the background dialog, fills it from the saved settings and writes them back only after
 * OK. Until then the choice lives in path and in the spin box and check box. A chooser answer goes
 * through choosePath to updatePreview, which asks the disk whether path is a folder instead of
 * trusting the radio buttons; those decide which chooser opens and which controls are enabled.
 * describeBackgroundSetting needs no dialog and works from the saved settings alone.
 */
#include "singer/BackgroundSettingsDialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/SettingsKeys.h"
#include "singer/BackgroundImageRotator.h"
#include "widgets/PickerFolder.h"

namespace {

// The preview box is close to 16:9, since 260 * 9 / 16 is 146.25.
constexpr int previewWidth = 260;
constexpr int previewHeight = 146;

} // namespace

BackgroundSettingsDialog::BackgroundSettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Background"));
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);

    auto *intro = new QLabel(tr("What the singer screen shows between songs - before the first singer, during "
                                "breaks, and after each song ends."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    onePictureButton = new QRadioButton(tr("One picture"), this);
    folderButton = new QRadioButton(tr("A folder of pictures, changing automatically"), this);
    layout->addWidget(onePictureButton);
    layout->addWidget(folderButton);

    auto *pathRow = new QHBoxLayout;
    pathLabel = new QLabel(this);
    pathLabel->setWordWrap(true);
    // Plain text keeps a path containing characters such as < or & from being read as rich text.
    pathLabel->setTextFormat(Qt::PlainText);
    auto *browseButton = new QPushButton(tr("Choose..."), this);
    pathRow->addWidget(pathLabel, 1);
    pathRow->addWidget(browseButton);
    layout->addLayout(pathRow);

    previewLabel = new QLabel(this);
    // The fixed size stops the dialog from jumping when the preview switches between a picture and
    // a message.
    previewLabel->setFixedSize(previewWidth, previewHeight);
    previewLabel->setAlignment(Qt::AlignCenter);
    previewLabel->setTextFormat(Qt::PlainText);
    previewLabel->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); background: black; color: white; }"));
    layout->addWidget(previewLabel, 0, Qt::AlignLeft);

    auto *secondsRow = new QHBoxLayout;
    secondsRow->addWidget(new QLabel(tr("Change picture every"), this));
    secondsBox = new QSpinBox(this);
    // The range has to be set before the saved value is loaded further down. A spin box starts
    // with a maximum of 99, so a saved 600 would be cut to 99 if the order were reversed.
    secondsBox->setRange(BackgroundImageRotator::minimumSeconds, BackgroundImageRotator::maximumSeconds);
    secondsBox->setSuffix(tr(" seconds"));
    secondsRow->addWidget(secondsBox);
    secondsRow->addStretch();
    layout->addLayout(secondsRow);

    shuffleBox = new QCheckBox(tr("Shuffle the order"), this);
    shuffleBox->setToolTip(tr("Off: pictures appear in filename order, so naming them 01, 02, 03 puts them in the "
                              "order you want.\nOn: a different order each time round."));
    layout->addWidget(shuffleBox);

    auto *note = new QLabel(tr("A local folder works best. Each change reads a picture from disk, so a folder on a "
                               "cloud or network drive means a transfer every time."),
                            this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    QSettings settings;
    path = settings.value(SettingsKeys::singerWindowBackgroundImagePath).toString();
    // The spin box pulls a saved value into its range: 2 shows as 5, and text that is no number
    // becomes 0 and also shows as 5.
    secondsBox->setValue(
        settings.value(SettingsKeys::singerWindowBackgroundRotationSeconds, BackgroundImageRotator::defaultSeconds)
            .toInt());
    shuffleBox->setChecked(settings.value(SettingsKeys::singerWindowBackgroundShuffle, false).toBool());
    // The mode is not saved; it follows from the path. A saved folder that no longer exists
    // therefore opens the dialog in one-picture mode.
    const bool folderMode = !path.isEmpty() && QFileInfo(path).isDir();
    folderButton->setChecked(folderMode);
    onePictureButton->setChecked(!folderMode);
    // Called directly because the toggled signal is not connected yet, so the setChecked calls
    // above did not reach it.
    onModeChanged();
    updatePreview();

    // One button's signal covers both directions, because the two radio buttons share a parent and
    // exclude each other: checking either one toggles the other.
    connect(onePictureButton, &QRadioButton::toggled, this, &BackgroundSettingsDialog::onModeChanged);
    connect(browseButton, &QPushButton::clicked, this, &BackgroundSettingsDialog::onBrowseClicked);
}

void BackgroundSettingsDialog::onModeChanged()
{
    // Disabled controls keep their values, and promptAndSave writes them in either mode, so the
    // interval and shuffle choice survive a spell with one picture. The path is not touched here.
    const bool folderMode = folderButton->isChecked();
    secondsBox->setEnabled(folderMode);
    shuffleBox->setEnabled(folderMode);
}

void BackgroundSettingsDialog::onBrowseClicked()
{
    QString answer;
    // An empty path, or one that has disappeared, does not exist, so the chooser then starts from
    // the folder PickerFolder gives for pictures.
    const QString start =
        QFileInfo::exists(path) ? path : PickerFolder::standardFolder(QStandardPaths::PicturesLocation);
    if (folderButton->isChecked()) {
        answer = QFileDialog::getExistingDirectory(this, tr("Choose a Folder of Pictures"), start,
                                                   QFileDialog::ShowDirsOnly);
    } else {
        // Qt expects the patterns inside the brackets separated by spaces, as in "Images (*.png
        // *.jpg)".
        answer = QFileDialog::getOpenFileName(
            this, tr("Choose a Picture"), start,
            tr("Images (%1)").arg(BackgroundImageRotator::supportedImageFilters().join(QLatin1Char(' '))));
    }
    // A cancelled chooser returns an empty string, which choosePath ignores, so the earlier choice
    // and its preview stay.
    choosePath(answer);
}

void BackgroundSettingsDialog::choosePath(const QString &newPath)
{
    if (newPath.isEmpty())
        return;
    path = newPath;
    updatePreview();
}

void BackgroundSettingsDialog::updatePreview()
{
    // A label holds either text or a pixmap and setting one drops the other. Clearing first means
    // no branch below can leave the previous picture showing.
    previewLabel->setPixmap(QPixmap());
    if (path.isEmpty()) {
        pathLabel->setText(tr("Nothing chosen - the singer screen will show plain black."));
        previewLabel->setText(tr("(nothing chosen)"));
        return;
    }
    if (QFileInfo(path).isDir()) {
        const QStringList pictures = BackgroundImageRotator::listPictures(path);
        if (pictures.isEmpty()) {
            pathLabel->setText(tr("%1\n\nNo pictures found in this folder.").arg(path));
            previewLabel->setText(tr("(no pictures)"));
            return;
        }
        // Both values go into one arg call, so a path that itself contains "%2" is not mistaken
        // for the place of the count.
        pathLabel->setText(tr("%1\n\n%2 picture(s) found.").arg(path, QString::number(pictures.size())));
        // The list is sorted by name, so the preview shows the first picture by name even when
        // shuffle is ticked.
        showPreviewPicture(pictures.first());
        return;
    }
    // Anything that is not a folder ends up here, including a file that has since been deleted;
    // loading it then gives a null pixmap and the "can't read" message.
    pathLabel->setText(path);
    showPreviewPicture(path);
}

void BackgroundSettingsDialog::showPreviewPicture(const QString &picturePath)
{
    const QPixmap picture(picturePath);
    if (picture.isNull()) {
        previewLabel->setText(tr("(can't read this picture)"));
        return;
    }
    previewLabel->setText(QString());
    // The picture fits inside the box with its shape kept, and small ones are enlarged: 1000 x
    // 1000 becomes 146 x 146, centred by the label's alignment.
    previewLabel->setPixmap(
        picture.scaled(previewWidth, previewHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

bool BackgroundSettingsDialog::promptAndSave(QWidget *parent)
{
    BackgroundSettingsDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QSettings settings;
    const QString storedPath = settings.value(SettingsKeys::singerWindowBackgroundImagePath).toString();
    const int storedSeconds =
        settings.value(SettingsKeys::singerWindowBackgroundRotationSeconds, BackgroundImageRotator::defaultSeconds)
            .toInt();
    const bool storedShuffle = settings.value(SettingsKeys::singerWindowBackgroundShuffle, false).toBool();
    // The comparison must come before the writes below, which would make both sides equal. It uses
    // the same defaults as the constructor, so accepting an untouched dialog with nothing saved
    // counts as no change. A saved interval of 2 was shown as 5, so accepting that does count as
    // one.
    const bool changed = dialog.path != storedPath || dialog.secondsBox->value() != storedSeconds
                         || dialog.shuffleBox->isChecked() != storedShuffle;
    settings.setValue(SettingsKeys::singerWindowBackgroundImagePath, dialog.path);
    settings.setValue(SettingsKeys::singerWindowBackgroundRotationSeconds, dialog.secondsBox->value());
    settings.setValue(SettingsKeys::singerWindowBackgroundShuffle, dialog.shuffleBox->isChecked());
    return changed;
}

QString describeBackgroundSetting()
{
    QSettings settings;
    const QString path = settings.value(SettingsKeys::singerWindowBackgroundImagePath).toString();
    if (path.isEmpty())
        return {};
    // A path that is not a folder is returned as it stands, without checking that the file exists
    // or can be read.
    if (!QFileInfo(path).isDir())
        return path;
    const QStringList pictures = BackgroundImageRotator::listPictures(path);
    if (pictures.isEmpty())
        return QObject::tr("%1\n\nNo pictures found in this folder.").arg(path);
    // The interval the rotator really uses, so the summary never promises a rate it won't keep.
    const int seconds = std::clamp(
        settings.value(SettingsKeys::singerWindowBackgroundRotationSeconds, BackgroundImageRotator::defaultSeconds)
            .toInt(),
        BackgroundImageRotator::minimumSeconds, BackgroundImageRotator::maximumSeconds);
    // Twelve pictures at 60 seconds read "12 picture(s), changing every 60 seconds", with ",
    // shuffled" added below when that is on.
    QString text = QObject::tr("%1\n\n%2 picture(s), changing every %3 seconds")
                       .arg(path, QString::number(pictures.size()), QString::number(seconds));
    if (settings.value(SettingsKeys::singerWindowBackgroundShuffle, false).toBool())
        text += QObject::tr(", shuffled");
    return text;
}
