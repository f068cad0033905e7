#include "ui/StartupSettingsDialog.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "download/YtdlpPanel.h"
#include "requests/RequestServer.h"
#include "requests/ServerAddressDialog.h"
#include "singer/BackgroundImageRotator.h"
#include "singer/BackgroundSettingsDialog.h"

namespace {

constexpr int minimumWidthPx = 480;
// resize() sets the size without the window frame, so this much height is held back from the
// screen's for the title bar.
constexpr int titleBarAllowance = 40;
// Close to 16:9, as 220 * 9 / 16 is 123.75.
constexpr int previewWidth = 220;
constexpr int previewHeight = 124;

QLabel *wrappedLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    // Paths and other outside text go into these labels, and plain text keeps a name with angle
    // brackets from being read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Scrolls the sections on a short screen; asks for room for all of them at the dialog's width.
class SectionsArea : public QScrollArea {
public:
    SectionsArea(int contentWidth, QWidget *parent)
        : QScrollArea(parent)
        , contentWidth(contentWidth)
    {
        setFrameShape(QFrame::NoFrame);
        // The content has to follow the viewport's width, because the horizontal bar is off and
        // wrapped labels need a width to break their lines at.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    // Wrapped text gets taller as it gets narrower, so the height is asked for at the width the
    // content will really have. With a content width of 460, an inner hint of 300 x 650 and a
    // height of 700 at 460, the result is 700 high and 460 plus the scroll bar wide. widget() is
    // null until setWidget, so no size may be asked for before that.
    QSize sizeHint() const override
    {
        const QSize inner = widget()->sizeHint();
        const int width = std::max(inner.width(), contentWidth);
        const int height = widget()->hasHeightForWidth() ? widget()->heightForWidth(width) : inner.height();
        return QSize(width + verticalScrollBar()->sizeHint().width(), std::max(height, inner.height()));
    }

    // Never narrower than the sections; only their height scrolls.
    QSize minimumSizeHint() const override
    {
        // Without a horizontal bar, anything cut off at the side could not be reached. The scroll
        // bar's width is added so that it takes no room from the sections when it appears.
        return QSize(widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width(),
                     QScrollArea::minimumSizeHint().height());
    }

private:
    int contentWidth;
};

// The bold tags make this label rich text, so the name is escaped to keep a & or < in a
// translation literal.
QLabel *heading(const QString &name, QWidget *parent)
{
    return new QLabel(QStringLiteral("<b>%1</b>").arg(name.toHtmlEscaped()), parent);
}

} // namespace

StartupSettingsDialog::StartupSettingsDialog(Database *database, QWidget *parent)
    : QDialog(parent)
    , database(database)
{
    setWindowTitle(tr("Startup Checklist"));
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    setMinimumWidth(minimumWidthPx);
    auto *outer = new QVBoxLayout(this);
    const QMargins margins = outer->contentsMargins();
    // The layout's side margins come off, so that sections and margins together fill the minimum
    // width: margins of 9 on each side leave 462 of 480.
    auto *sections = new SectionsArea(minimumWidthPx - margins.left() - margins.right(), this);
    auto *content = new QWidget(sections);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    // Widgets made with the dialog as parent move to the content widget when they are added to its
    // layout, and so scroll with it.
    QLabel *intro = wrappedLabel(this);
    intro->setText(tr("Take a quick look before tonight's show. Change anything that's out of date, or just confirm "
                      "if it's all still right."));
    layout->addWidget(intro);

    QSettings settings;
    layout->addWidget(heading(tr("Song Folders"), this));
    songFoldersLabel = wrappedLabel(this);
    layout->addWidget(songFoldersLabel);
    auto *foldersButton = new QPushButton(tr("Manage Song Folders..."), this);
    layout->addWidget(foldersButton, 0, Qt::AlignLeft);
    connect(foldersButton, &QPushButton::clicked, this, &StartupSettingsDialog::onManageSongFoldersClicked);
    // Fills the label just created, so it can't be called earlier.
    updateSongFoldersLine();

    layout->addWidget(heading(tr("Download Folder"), this));
    downloadFolderLabel = wrappedLabel(this);
    downloadFolderLabel->setText(YtdlpPanel::downloadFolder());
    layout->addWidget(downloadFolderLabel);
    auto *downloadButton = new QPushButton(tr("Change Download Folder..."), this);
    layout->addWidget(downloadButton, 0, Qt::AlignLeft);
    connect(downloadButton, &QPushButton::clicked, this, &StartupSettingsDialog::onChangeDownloadFolderClicked);

    layout->addWidget(heading(tr("Request Page Address"), this));
    addressLabel = wrappedLabel(this);
    layout->addWidget(addressLabel);
    auto *addressButton = new QPushButton(tr("Set Server Address..."), this);
    layout->addWidget(addressButton, 0, Qt::AlignLeft);
    connect(addressButton, &QPushButton::clicked, this, &StartupSettingsDialog::onSetServerAddressClicked);
    updateAddressLine();

    layout->addWidget(heading(tr("Ticker Message"), this));
    tickerMessageEdit = new QLineEdit(settings.value(SettingsKeys::tickerCustomMessage).toString(), this);
    tickerMessageEdit->setPlaceholderText(tr("(none - leave blank for no custom message)"));
    layout->addWidget(tickerMessageEdit);

    layout->addWidget(heading(tr("Venue Name"), this));
    venueNameEdit = new QLineEdit(settings.value(SettingsKeys::requestServerVenueName).toString(), this);
    venueNameEdit->setPlaceholderText(tr("(none - leave blank to not show a venue name)"));
    layout->addWidget(venueNameEdit);

    layout->addWidget(heading(tr("Background Image"), this));
    // Kept as a member because the preview reads it and Confirm writes it back.
    backgroundPath = settings.value(SettingsKeys::singerWindowBackgroundImagePath).toString();
    backgroundPreviewLabel = new QLabel(this);
    backgroundPreviewLabel->setFixedSize(previewWidth, previewHeight);
    backgroundPreviewLabel->setAlignment(Qt::AlignCenter);
    backgroundPreviewLabel->setTextFormat(Qt::PlainText);
    backgroundPreviewLabel->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); }"));
    layout->addWidget(backgroundPreviewLabel, 0, Qt::AlignLeft);
    backgroundDescriptionLabel = wrappedLabel(this);
    layout->addWidget(backgroundDescriptionLabel);
    auto *backgroundButton = new QPushButton(tr("Change Background..."), this);
    layout->addWidget(backgroundButton, 0, Qt::AlignLeft);
    connect(backgroundButton, &QPushButton::clicked, this, &StartupSettingsDialog::onChangeBackgroundImageClicked);
    // Needs backgroundPath and both labels, so it comes after all three are set up.
    applyBackgroundPreview();

    layout->addWidget(heading(tr("Request Server Port"), this));
    portSpinBox = new QSpinBox(this);
    // The range comes before the value, because a spin box starts with a maximum of 99 and would
    // cut 8080 down to that. A stored port outside the range is moved to the nearest limit, so 80
    // shows as 1024 and is saved that way on Confirm.
    portSpinBox->setRange(1024, 65535);
    portSpinBox->setValue(settings.value(SettingsKeys::requestServerPort, 8080).toInt());
    layout->addWidget(portSpinBox, 0, Qt::AlignLeft);
    QLabel *portHint = wrappedLabel(this);
    portHint->setText(tr("What singers' phones connect to for requesting songs. If the request server is currently "
                         "running, changing this restarts it right away on the new port."));
    portHint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(portHint);

    layout->addStretch();
    // The content is handed over once its layout is complete; the area then owns it and can answer
    // size hints.
    sections->setWidget(content);
    outer->addWidget(sections, 1);
    auto *confirmButton = new QPushButton(tr("Confirm"), this);
    // Enter in one of the text fields presses Confirm.
    confirmButton->setDefault(true);
    outer->addWidget(confirmButton, 0, Qt::AlignRight);
    connect(confirmButton, &QPushButton::clicked, this, &StartupSettingsDialog::onConfirmClicked);

    // Tall enough for every section where the screen allows, leaving room for a title bar.
    const QRect room = screen()->availableGeometry();
    // The screen limits the wish first, and the minimum size wins over the screen. A hint of 500 x
    // 900 in a room of 1366 x 728 gives 500 x 688, and the sections scroll.
    resize(sizeHint().boundedTo(QSize(room.width(), room.height() - titleBarAllowance)).expandedTo(minimumSizeHint()));
}

StartupSettingsDialog::~StartupSettingsDialog() = default;

void StartupSettingsDialog::updateSongFoldersLine()
{
    if (!database) {
        songFoldersLabel->setText(tr("(song library unavailable)"));
        return;
    }
    QStringList paths;
    const QList<SongFolder> folders = database->allSongFolders();
    for (const SongFolder &folder : folders)
        paths.append(folder.path);
    songFoldersLabel->setText(paths.isEmpty() ? tr("No Song Folders configured yet.") : paths.join(QLatin1Char('\n')));
}

void StartupSettingsDialog::updateAddressLine()
{
    // The manual setting decides just the wording, while the address shown comes from
    // RequestServer. Trimming makes a setting of spaces count as automatic.
    const QString manual = QSettings().value(SettingsKeys::requestServerManualAddress).toString().trimmed();
    const QString address = RequestServer::effectiveAddress();
    if (address.isEmpty()) {
        addressLabel->setText(tr("No network address found - this computer may not be connected to Wi-Fi or a network "
                                 "cable yet. Singers won't be able to reach the request page until it is."));
        return;
    }
    addressLabel->setText(manual.isEmpty() ? tr("%1  (detected automatically)").arg(address)
                                           : tr("%1  (set by you)").arg(address));
}

void StartupSettingsDialog::applyBackgroundPreview()
{
    if (backgroundPath.isEmpty()) {
        backgroundPreviewLabel->setPixmap(QPixmap());
        backgroundPreviewLabel->setText(tr("(none set)"));
        backgroundDescriptionLabel->setText(tr("No background set - the singer screen shows plain black."));
        return;
    }
    backgroundDescriptionLabel->setText(describeBackgroundSetting());
    QPixmap picture;
    QString unreadable;
    if (QFileInfo(backgroundPath).isDir()) {
        const QStringList pictures = BackgroundImageRotator::listPictures(backgroundPath);
        if (pictures.isEmpty()) {
            backgroundPreviewLabel->setPixmap(QPixmap());
            backgroundPreviewLabel->setText(tr("(no pictures)"));
            return;
        }
        // The first picture the singer screen can show: it passes over the ones it can't load.
        for (const QString &file : pictures) {
            if (picture.load(file))
                break;
        }
        unreadable = tr("%1\n\nNone of the pictures in this folder can be loaded - they may be damaged. Pick a new "
                        "one, or leave as-is and the singer screen will just show plain black.");
    } else if (!picture.load(backgroundPath)) {
        unreadable = QFileInfo::exists(backgroundPath)
                         ? tr("%1\n\nThis picture can't be loaded - the file may be damaged. Pick a new one, or leave "
                              "as-is and the singer screen will just show plain black.")
                         : tr("%1\n\nThis can't be read anymore - it may have been moved or deleted. Pick a new one, "
                              "or leave as-is and the singer screen will just show plain black.");
    }
    if (!picture.isNull()) {
        backgroundPreviewLabel->setText(QString());
        backgroundPreviewLabel->setPixmap(
            picture.scaled(previewWidth, previewHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return;
    }
    backgroundPreviewLabel->setPixmap(QPixmap());
    backgroundPreviewLabel->setText(tr("(can't be read)"));
    backgroundDescriptionLabel->setText(unreadable.arg(backgroundPath));
}

void StartupSettingsDialog::onManageSongFoldersClicked()
{
    // With a direct connection the receiver finishes before emit returns, so the line below reads
    // the changed folders. A queued connection would leave the old ones showing.
    emit manageSongFoldersRequested();
    updateSongFoldersLine();
}

void StartupSettingsDialog::onChangeDownloadFolderClicked()
{
    emit changeDownloadFolderRequested();
    downloadFolderLabel->setText(YtdlpPanel::downloadFolder());
}

void StartupSettingsDialog::onChangeBackgroundImageClicked()
{
    BackgroundSettingsDialog::promptAndSave(this);
    // Read back from the settings whatever the host did in that dialog. Confirm writes
    // backgroundPath, so an outdated copy would undo the new choice.
    backgroundPath = QSettings().value(SettingsKeys::singerWindowBackgroundImagePath).toString();
    applyBackgroundPreview();
}

void StartupSettingsDialog::onSetServerAddressClicked()
{
    ServerAddressDialog::runAndApply(this);
    updateAddressLine();
}

void StartupSettingsDialog::onConfirmClicked()
{
    QSettings settings;
    // The ticker message is stored exactly as typed, spaces included, while the venue name is
    // trimmed.
    settings.setValue(SettingsKeys::tickerCustomMessage, tickerMessageEdit->text());
    settings.setValue(SettingsKeys::requestServerVenueName, venueNameEdit->text().trimmed());
    settings.setValue(SettingsKeys::singerWindowBackgroundImagePath, backgroundPath);
    settings.setValue(SettingsKeys::requestServerPort, portSpinBox->value());
    accept();
}

void StartupSettingsDialog::closeEvent(QCloseEvent *event)
{
    // An ignored close event leaves the window open, which covers ways of closing other than the
    // missing button.
    event->ignore();
}

// QDialog sends the Escape key here, and the empty body keeps it from ending the dialog.
void StartupSettingsDialog::reject()
{
}
