#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include "HttpClient.h"
#include "MainWindowFixture.h"
#include "PlaybackFixtures.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "requests/RequestServer.h"
#include "singer/SingerWindow.h"
#include "singer/TickerWidget.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"
#include "ui/StartupSettingsDialog.h"

using MainWindowFixture::freshStart;
using TestSupport::ModalScript;
using TestSupport::pressButton;
using MainWindowFixture::tickerText;

namespace {

// Searches the whole widget tree below parent for the exact caption; null if there is none.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    for (QPushButton *button : parent->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestStartupSettingsDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so the fakes are in place when a later test builds a
    // MainWindow.
    void initTestCase() { PlaybackFixtures::useFakeVideoSinks(); }

    // Escape, close() and reject() are the ways a dialog normally goes away; each is tried while
    // it is visible and must leave it open.
    void onlyConfirmEndsIt()
    {
        freshStart();
        StartupSettingsDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Startup Checklist"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
        dialog.show();
        // The key press below needs a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        dialog.close();
        QVERIFY(dialog.isVisible());
        dialog.reject();
        QVERIFY(dialog.isVisible());
        // The dialog was built without a database, so it says so in place of the folder list.
        QCOMPARE(dialog.songFoldersLabel->text(), QStringLiteral("(song library unavailable)"));
        QPushButton *confirm = buttonWithText(&dialog, QStringLiteral("Confirm"));
        // As the default button, Confirm also answers to Enter.
        QVERIFY(confirm && confirm->isDefault());
        confirm->click();
        QVERIFY(!dialog.isVisible());
        // result() is an int and QCOMPARE wants the same type on both sides, hence the cast.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The two texts are treated differently on saving: the ticker message keeps its outer blanks,
    // while a venue name of blanks only is stored as empty.
    void confirmSavesWhatItShows()
    {
        freshStart();
        QSettings settings;
        settings.setValue(SettingsKeys::requestServerVenueName, QStringLiteral("The Crown"));
        settings.setValue(SettingsKeys::tickerCustomMessage, QStringLiteral("Hello"));
        StartupSettingsDialog dialog(nullptr);
        QCOMPARE(dialog.venueNameEdit->text(), QStringLiteral("The Crown"));
        QCOMPARE(dialog.tickerMessageEdit->text(), QStringLiteral("Hello"));
        // This test stores no port, so 8080 is the value the box starts from.
        QCOMPARE(dialog.portSpinBox->value(), 8080);
        QCOMPARE(dialog.portSpinBox->minimum(), 1024);
        QCOMPARE(dialog.portSpinBox->maximum(), 65535);
        dialog.tickerMessageEdit->setText(QStringLiteral("  two for one  "));
        dialog.venueNameEdit->setText(QStringLiteral("   "));
        dialog.portSpinBox->setValue(9191);
        dialog.onConfirmClicked();
        QCOMPARE(settings.value(SettingsKeys::tickerCustomMessage).toString(), QStringLiteral("  two for one  "));
        QCOMPARE(settings.value(SettingsKeys::requestServerVenueName).toString(), QString());
        QCOMPARE(settings.value(SettingsKeys::requestServerPort).toInt(), 9191);
        // No background was chosen, and Confirm must not put a path there.
        QCOMPARE(settings.value(SettingsKeys::singerWindowBackgroundImagePath).toString(), QString());
    }

    // Goes through four states of the stored path: none, an empty folder, a folder with pictures
    // and a file that isn't there. Each block ends its dialog before the setting changes, so the
    // next one reads it afresh.
    void backgroundPreview()
    {
        freshStart();
        QSettings settings;
        {
            StartupSettingsDialog dialog(nullptr);
            QCOMPARE(dialog.backgroundPreviewLabel->text(), QStringLiteral("(none set)"));
            QCOMPARE(dialog.backgroundDescriptionLabel->text(),
                     QStringLiteral("No background set - the singer screen shows plain black."));
            QCOMPARE(dialog.backgroundPreviewLabel->size(), QSize(220, 124));
        }
        const QString empty = TestSupport::freshFolder(QStringLiteral("pictures"));
        settings.setValue(SettingsKeys::singerWindowBackgroundImagePath, empty);
        {
            StartupSettingsDialog dialog(nullptr);
            QCOMPARE(dialog.backgroundPreviewLabel->text(), QStringLiteral("(no pictures)"));
        }
        const QString pictures = TestSupport::freshFolder(QStringLiteral("pictures"));
        // The two pictures differ in colour and shape, so the preview shows which one was taken.
        // The red one would fit the label as 220 x 55.
        QImage red(400, 100, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(pictures + QStringLiteral("/b.png")));
        QImage blue(40, 40, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        // Saved second but first by name, so the blue preview proves that the name decides and not
        // the order of saving.
        QVERIFY(blue.save(pictures + QStringLiteral("/a.png")));
        settings.setValue(SettingsKeys::singerWindowBackgroundImagePath, pictures);
        {
            StartupSettingsDialog dialog(nullptr);
            QCOMPARE(dialog.backgroundPreviewLabel->text(), QString());
            const QPixmap shown = dialog.backgroundPreviewLabel->pixmap();
            // The picture is scaled up with its shape kept. The label allows 220 / 40 = 5.5 times
            // in width but 124 / 40 = 3.1 times in height; the smaller factor wins and gives 124 x
            // 124.
            QCOMPARE(shown.size(), QSize(124, 124));
            // A point near the middle, away from edges that scaling might blend.
            QCOMPARE(shown.toImage().pixelColor(60, 60), QColor(Qt::blue));
        }
        // The folder exists but this file was never written.
        const QString gone = pictures + QStringLiteral("/gone.png");
        settings.setValue(SettingsKeys::singerWindowBackgroundImagePath, gone);
        {
            StartupSettingsDialog dialog(nullptr);
            QCOMPARE(dialog.backgroundPreviewLabel->text(), QStringLiteral("(can't be read)"));
            // The stored path comes first, then a blank line and the explanation, so the host can
            // see which picture is meant.
            QVERIFY(dialog.backgroundDescriptionLabel->text().startsWith(gone + QStringLiteral("\n\nThis can't be read anymore")));
            // Confirm keeps the stored path as it is.
            dialog.onConfirmClicked();
            QCOMPARE(settings.value(SettingsKeys::singerWindowBackgroundImagePath).toString(), gone);
        }
    }

    void unreadableBackgroundSaysWhy_data()
    {
        QTest::addColumn<QStringList>("damaged");
        QTest::addColumn<QStringList>("sound");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("told");
        QTest::newRow("folder of damaged pictures")
            << QStringList{"a.png", "b.jpg"} << QStringList() << true
            << "None of the pictures in this folder can be loaded - they may be damaged. Pick a new one, or leave "
               "as-is and the singer screen will just show plain black.";
        QTest::newRow("folder whose first picture is damaged")
            << QStringList{"a.png"} << QStringList{"b.png"} << true << "";
        QTest::newRow("damaged picture file")
            << QStringList{"a.png"} << QStringList() << false
            << "This picture can't be loaded - the file may be damaged. Pick a new one, or leave as-is and the singer "
               "screen will just show plain black.";
    }

    // A background whose pictures are there but can't be loaded is described as such: nothing was
    // moved or deleted. A folder is previewed by the first picture the singer screen can show.
    void unreadableBackgroundSaysWhy()
    {
        QFETCH(QStringList, damaged);
        QFETCH(QStringList, sound);
        QFETCH(bool, folder);
        QFETCH(QString, told);
        freshStart();
        const QString pictures = TestSupport::freshFolder(QStringLiteral("pictures"));
        for (const QString &name : damaged) {
            QFile file(pictures + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, char(0x5a))) == 4096);
        }
        for (const QString &name : sound) {
            QImage green(40, 40, QImage::Format_RGB32);
            green.fill(Qt::green);
            QVERIFY(green.save(pictures + QLatin1Char('/') + name));
        }
        const QString path = folder ? pictures : pictures + QLatin1Char('/') + damaged.first();
        QSettings().setValue(SettingsKeys::singerWindowBackgroundImagePath, path);
        StartupSettingsDialog dialog(nullptr);
        if (told.isEmpty()) {
            QCOMPARE(dialog.backgroundPreviewLabel->text(), QString());
            QCOMPARE(dialog.backgroundPreviewLabel->pixmap().toImage().pixelColor(60, 60), QColor(Qt::green));
            QVERIFY(!dialog.backgroundDescriptionLabel->text().contains(QStringLiteral("can't")));
            return;
        }
        QCOMPARE(dialog.backgroundPreviewLabel->text(), QStringLiteral("(can't be read)"));
        QCOMPARE(dialog.backgroundDescriptionLabel->text(), path + QStringLiteral("\n\n") + told);
    }

    void linesForFoldersAndAddress()
    {
        const QString folder = freshStart();
        Database db;
        QVERIFY(db.open(folder + QStringLiteral("/tunemill.db")));
        {
            StartupSettingsDialog dialog(&db);
            QCOMPARE(dialog.songFoldersLabel->text(), QStringLiteral("No Song Folders configured yet."));
            // With no download folder stored, the line shows the default below the data folder.
            QCOMPARE(dialog.downloadFolderLabel->text(), DataFolder::path() + QStringLiteral("/library/downloads"));
        }
        ImportPattern artistTitle;
        artistTitle.name = QStringLiteral("Artist - Title");
        const int pattern = db.saveImportPattern(artistTitle).value_or(-1);
        // Folder b goes in before folder a, so the expected text shows the order of adding and not
        // an alphabetical one. The tags in its name must appear as typed, which is why the label
        // has to be plain text.
        QVERIFY(db.addSongFolder(QStringLiteral("/songs/<b>b</b>"), pattern));
        QVERIFY(db.addSongFolder(QStringLiteral("/songs/a"), pattern));
        QSettings().setValue(SettingsKeys::requestServerManualAddress, QStringLiteral(" 192.168.5.20 "));
        QSettings().setValue(SettingsKeys::downloadFolder, QStringLiteral("/media/downloads"));
        StartupSettingsDialog dialog(&db);
        QCOMPARE(dialog.songFoldersLabel->text(), QStringLiteral("/songs/<b>b</b>\n/songs/a"));
        QCOMPARE(dialog.songFoldersLabel->textFormat(), Qt::PlainText);
        // The stored address has a blank on each side; the label shows it trimmed, followed by its
        // own note.
        QCOMPARE(dialog.addressLabel->text(), QStringLiteral("192.168.5.20  (set by you)"));
        QCOMPARE(dialog.downloadFolderLabel->text(), QStringLiteral("/media/downloads"));
        int asked = 0;
        // The dialog only asks for the folders to be managed. This handler stands in for the main
        // window and runs inside the emit, so the new folder is stored before control returns to
        // the dialog.
        connect(&dialog, &StartupSettingsDialog::manageSongFoldersRequested, this, [&] {
            ++asked;
            db.addSongFolder(QStringLiteral("/songs/c"), pattern);
        });
        dialog.onManageSongFoldersClicked();
        QCOMPARE(asked, 1);
        // The label was read again after the signal, without building a new dialog.
        QVERIFY(dialog.songFoldersLabel->text().endsWith(QStringLiteral("\n/songs/c")));
    }

    void checklistRestartsAServerWhosePortChanged()
    {
        const QString folder = freshStart();
        const quint16 oldPort = TestSupport::freePort();
        quint16 newPort = TestSupport::freePort();
        // Nothing holds the first port yet, so the same number may be handed out twice; equal
        // ports would leave no change to test.
        while (newPort == oldPort)
            newPort = TestSupport::freePort();
        // Setting and running server must agree at the start, so that the first Confirm counts as
        // no change.
        QSettings().setValue(SettingsKeys::requestServerPort, oldPort);
        MainWindowOptions options;
        options.dataFolder = folder;
        MainWindow window(options);
        QString error;
        QVERIFY(window.server()->start(oldPort, &error));

        // Confirm without changes: the server keeps running where it was.
        ModalScript seen;
        // Queued before the checklist is run, because runStartupChecklist returns only after the
        // modal has been confirmed.
        seen.then([](QWidget *modal) {
            buttonWithText(modal, QStringLiteral("Confirm"))->click();
        });
        window.runStartupChecklist();
        QCOMPARE(seen.last().title, QStringLiteral("Startup Checklist"));
        QCOMPARE(window.server()->port(), oldPort);

        seen.then([newPort](QWidget *modal) {
            modal->findChild<QSpinBox *>()->setValue(newPort);
            // Takes the first line edit in the dialog, which has to be the ticker message for the
            // check on the singer screen to hold.
            modal->findChildren<QLineEdit *>().first()->setText(QStringLiteral("Tonight: karaoke"));
            buttonWithText(modal, QStringLiteral("Confirm"))->click();
        });
        window.runStartupChecklist();
        QVERIFY(window.server()->isRunning());
        QCOMPARE(window.server()->port(), newPort);
        // A real request shows that the server answers on the new port and doesn't merely report
        // it.
        QCOMPARE(TestSupport::httpRequest(newPort, "GET", "/api/status").status, 200);
        // The new message reaches the open singer screen at once, with no restart of the window.
        QVERIFY(tickerText(window.singerScreen()).contains(QStringLiteral("Tonight: karaoke")));

        // With the server off only the setting changes.
        window.server()->stop();
        // Goes back to the old port, so the stored value has to differ from the one saved by the
        // previous run.
        seen.then([oldPort](QWidget *modal) {
            modal->findChild<QSpinBox *>()->setValue(oldPort);
            buttonWithText(modal, QStringLiteral("Confirm"))->click();
        });
        window.runStartupChecklist();
        // Confirming a different port must not start a server that was stopped.
        QVERIFY(!window.server()->isRunning());
        QCOMPARE(QSettings().value(SettingsKeys::requestServerPort).toInt(), int(oldPort));
    }
};

TUNEMILL_TEST_MAIN(TestStartupSettingsDialog)
#include "tst_startupsettingsdialog.moc"
