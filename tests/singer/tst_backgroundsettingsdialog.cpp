/*
 * Checks the background dialog from the settings it reads to the settings it writes, and the text
 * that describes the saved choice elsewhere. Each test starts from cleared settings and stores a
 * choice; the dialog is then either built directly and looked at without being shown, or run
 * modally. DialogView finds the widgets from outside, by text, size or position, so changes to the
 * dialog's layout can break the lookup. For modal runs a ModalScript step must be queued before
 * the blocking call, since that step edits and closes the window.
 */
#include <QtTest>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>

#include "core/SettingsKeys.h"
#include "BackgroundFixtures.h"
#include "singer/BackgroundSettingsDialog.h"
#include "support/TestEnvironment.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using BackgroundFixtures::store;
using BackgroundFixtures::writePicture;
using TestSupport::ModalScript;

namespace {

// The dialog's widgets, found as the host sees them.
struct DialogView {
    // Borrowed pointers: the dialog owns the widgets, so a view must not be used after its dialog
    // is gone. A widget that isn't found stays null.
    QRadioButton *onePicture = nullptr;
    QRadioButton *folder = nullptr;
    QLabel *pathLabel = nullptr;
    QLabel *preview = nullptr;
    QSpinBox *seconds = nullptr;
    QCheckBox *shuffle = nullptr;

    explicit DialogView(QWidget *dialog)
    {
        // Any radio button not labelled "One picture" is taken as the folder one, so a third
        // button in the dialog would confuse the two.
        for (QRadioButton *button : dialog->findChildren<QRadioButton *>()) {
            if (button->text() == QStringLiteral("One picture"))
                onePicture = button;
            else
                folder = button;
        }
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // The preview is known only by its size of 260 x 146, which it must have before the
            // dialog is shown.
            if (label->width() == 260 && label->height() == 146)
                preview = label;
        }
        // The lookup follows the order in which the labels were made. A new label made ahead of
        // the path label shifts the index, and the tests would then read the wrong text.
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        // The path label is the one beside the "Choose..." button: the second label made.
        pathLabel = labels.at(1);
        seconds = dialog->findChild<QSpinBox *>();
        shuffle = dialog->findChild<QCheckBox *>();
    }
};

// A step that lets `change` edit the dialog, then accepts or rejects it.
ModalScript::Step editDialog(std::function<void(QDialog *)> change, bool accept)
{
    // Both values are captured by copy because the step runs later, after editDialog() has
    // returned.
    return [change, accept](QWidget *w) {
        auto *dialog = TestSupport::windowAs<QDialog>(w);
        if (!dialog)
            return;
        change(dialog);
        // Closing the dialog also ends its modal loop, which lets the blocked call in the test
        // return.
        accept ? dialog->accept() : dialog->reject();
    };
}

} // namespace

class TestBackgroundSettingsDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QSettings().clear(); }

    void opensInTheStoredMode_data()
    {
        // In pathText, %1 stands for the stored path. An empty previewText goes with a picture on
        // show, since the label holds either a text or a pixmap.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("folderMode");
        QTest::addColumn<QString>("pathText");
        QTest::addColumn<QString>("previewText");
        QTest::addColumn<bool>("previewPicture");
        QTest::newRow("nothing chosen") << QString() << false
                                        << QStringLiteral("Nothing chosen - the singer screen will show plain black.")
                                        << QStringLiteral("(nothing chosen)") << false;
        QTest::newRow("folder with pictures") << QStringLiteral("folder") << true
                                              << QStringLiteral("%1\n\n2 picture(s) found.") << QString() << true;
        // This name tests two things at once: the tags must appear as typed, and the %2 in it must
        // not be taken for a placeholder when the picture count is filled in.
        QTest::newRow("folder named like markup")
            << QStringLiteral("odd folder") << true << QStringLiteral("%1\n\n2 picture(s) found.") << QString() << true;
        QTest::newRow("empty folder") << QStringLiteral("empty") << true
                                      << QStringLiteral("%1\n\nNo pictures found in this folder.")
                                      << QStringLiteral("(no pictures)") << false;
        QTest::newRow("one picture") << QStringLiteral("file") << false << QStringLiteral("%1") << QString() << true;
        QTest::newRow("unreadable picture") << QStringLiteral("broken") << false << QStringLiteral("%1")
                                            << QStringLiteral("(can't read this picture)") << false;
    }

    void opensInTheStoredMode()
    {
        QFETCH(QString, choice);
        QFETCH(bool, folderMode);
        QFETCH(QString, pathText);
        QFETCH(QString, previewText);
        QFETCH(bool, previewPicture);
        QString path;
        const QString base = TestSupport::freshFolder();
        if (choice == "folder" || choice == "odd folder") {
            // The slash inside the closing tag splits the name into two nested folders, so
            // mkpath() is needed to create both levels.
            path = choice == "folder" ? base : base + QStringLiteral("/<b>100%2</b>");
            QDir().mkpath(path);
            writePicture(path, "b.png");
            writePicture(path, "a.jpg");
        } else if (choice == "empty") {
            path = base;
        } else if (choice == "file") {
            path = writePicture(base, "stage.png");
        } else if (choice == "broken") {
            path = writePicture(base, "stage.png", 0);
        }
        store(path, 60, false);

        BackgroundSettingsDialog dialog;
        const DialogView view(&dialog);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Background"));
        QCOMPARE(view.folder->isChecked(), folderMode);
        QCOMPARE(view.onePicture->isChecked(), !folderMode);
        QCOMPARE(view.seconds->isEnabled(), folderMode);
        QCOMPARE(view.shuffle->isEnabled(), folderMode);
        QCOMPARE(view.pathLabel->textFormat(), Qt::PlainText);
        // A plain text replacement leaves a %2 inside the path alone. It works on a copy because
        // replace() changes the string it is called on.
        QCOMPARE(view.pathLabel->text(), path.isEmpty() ? pathText : QString(pathText).replace("%1", path));
        QCOMPARE(view.preview->text(), previewText);
        QCOMPARE(!view.preview->pixmap().isNull(), previewPicture);
        // The 64 x 36 fixture is scaled to fit 260 x 146 with its proportions kept. At full height
        // the width is 146 * 64 / 36 = 259.6, cut to 259, so the pixmap is one pixel narrower than
        // its label.
        if (previewPicture)
            QCOMPARE(view.preview->pixmap().size(), QSize(259, 146));

        (folderMode ? view.onePicture : view.folder)->setChecked(true);
        // Switching the mode must enable or disable the rotation controls at once, without saving
        // or reopening the dialog.
        QCOMPARE(view.seconds->isEnabled(), !folderMode);
        QCOMPARE(view.shuffle->isEnabled(), !folderMode);
    }

    // The picker opens at the stored picture or folder; with none, or one that is gone, in the
    // Pictures folder rather than the working folder.
    void pickerOpensWhereThePicturesAre_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("nothing stored") << "";
        QTest::newRow("stored folder gone") << "gone";
        QTest::newRow("stored folder") << "folder";
    }

    void pickerOpensWhereThePicturesAre()
    {
        QFETCH(QString, stored);
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        // Created up front because two of the rows expect the picker to open here, and a file
        // dialog can't open in a folder that doesn't exist.
        QVERIFY(QDir().mkpath(pictures));
        const QString base = TestSupport::freshFolder();
        // The "gone" path lies inside a real folder but is never created itself, so the picker has
        // to notice that and fall back.
        const QString path = stored == "folder" ? base : stored == "gone" ? base + "/gone" : QString();
        QSettings().setValue(SettingsKeys::singerWindowBackgroundImagePath, path);
        BackgroundSettingsDialog dialog;
        const DialogView view(&dialog);
        view.folder->setChecked(true);
        QString opened;
        ModalScript script;
        // Queued before the click, because the click doesn't return until the picker closes.
        // Capturing "opened" by reference works since it is declared before the script and
        // outlives the step. If the window isn't a QFileDialog, the string stays empty and the
        // comparison below fails.
        script.then(editDialog([&opened](QDialog *d) {
            if (auto *picker = qobject_cast<QFileDialog *>(d))
                opened = picker->directory().absolutePath();
        }, false));
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            if (b->text().startsWith(QStringLiteral("Choose")))
                b->click();
        }
        // Proves that the picker really appeared and the step ran.
        QVERIFY(script.done());
        QCOMPARE(opened, stored == "folder" ? base : pictures);
    }

    void choosingReplacesButNeverClears()
    {
        const QString base = TestSupport::freshFolder();
        const QString picture = writePicture(base, "stage.png");
        BackgroundSettingsDialog dialog;
        const DialogView view(&dialog);
        dialog.choosePath(picture);
        QCOMPARE(dialog.chosenPath(), picture);
        QCOMPARE(view.pathLabel->text(), picture);
        // QFileDialog's static pickers return a null string when cancelled, so an empty path must
        // keep the earlier choice.
        dialog.choosePath(QString());
        QCOMPARE(dialog.chosenPath(), picture);
    }

    void promptAndSave_data()
    {
        // "changed" is the expected return value, which is not the same as whether anything was
        // written: OK without a change writes the keys and still returns false.
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("changed");
        QTest::newRow("OK without a change") << true << QString() << false;
        QTest::newRow("OK with only the shuffle box changed") << true << QStringLiteral("shuffle") << true;
        QTest::newRow("OK with new seconds") << true << QStringLiteral("seconds") << true;
        QTest::newRow("OK with a new path") << true << QStringLiteral("path") << true;
        QTest::newRow("Cancel after a change") << false << QStringLiteral("shuffle") << false;
    }

    // OK always writes the three keys; Cancel writes nothing.
    void promptAndSave()
    {
        QFETCH(bool, accept);
        QFETCH(QString, edit);
        QFETCH(bool, changed);
        const QString folder = TestSupport::freshFolder();
        writePicture(folder, "a.png");
        const QString other = writePicture(TestSupport::freshFolder(), "b.png");
        store(folder, 90, false);
        // With the shuffle key removed, its presence afterwards shows whether the dialog wrote
        // anything. It also checks that a missing key counts as off: OK without a change then adds
        // the key as false but must not report a change.
        QSettings().remove(SettingsKeys::singerWindowBackgroundShuffle);

        ModalScript script;
        // The texts are captured by copy, and the view is built inside the step because
        // promptAndSave() creates the dialog itself.
        script.then(editDialog(
            [edit, other](QDialog *dialog) {
                const DialogView view(dialog);
                if (edit == "shuffle")
                    view.shuffle->setChecked(true);
                else if (edit == "seconds")
                    view.seconds->setValue(45);
                else if (edit == "path")
                    static_cast<BackgroundSettingsDialog *>(dialog)->choosePath(other);
            },
            accept));
        // Blocks until the queued step has accepted or rejected the dialog.
        QCOMPARE(BackgroundSettingsDialog::promptAndSave(nullptr), changed);
        QVERIFY(script.done());

        QSettings settings;
        QCOMPARE(settings.contains(SettingsKeys::singerWindowBackgroundShuffle), accept);
        // After Cancel the absent shuffle key is the whole check; the values below apply only to
        // OK.
        if (!accept)
            return;
        // Only the edited value may differ. With "seconds", for example, 90 becomes 45 while the
        // folder and the unticked shuffle box are written back as they were.
        QCOMPARE(settings.value(SettingsKeys::singerWindowBackgroundImagePath).toString(),
                 edit == "path" ? other : folder);
        QCOMPARE(settings.value(SettingsKeys::singerWindowBackgroundRotationSeconds).toInt(),
                 edit == "seconds" ? 45 : 90);
        QCOMPARE(settings.value(SettingsKeys::singerWindowBackgroundShuffle).toBool(), edit == "shuffle");
    }

    void describesTheSavedSetting_data()
    {
        // In "expected", %1 stands for the stored path, and nothing chosen gives an empty
        // description.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing chosen") << QString() << 60 << false << QString();
        QTest::newRow("folder") << QStringLiteral("folder") << 30 << false
                                << QStringLiteral("%1\n\n2 picture(s), changing every 30 seconds");
        QTest::newRow("folder, shuffled") << QStringLiteral("folder") << 30 << true
                                          << QStringLiteral("%1\n\n2 picture(s), changing every 30 seconds, shuffled");
        // The description must give the interval the rotator really uses, so a stored 2 reads as 5
        // seconds.
        QTest::newRow("seconds below the rotator's limit")
            << QStringLiteral("folder") << 2 << false << QStringLiteral("%1\n\n2 picture(s), changing every 5 seconds");
        QTest::newRow("folder named with a placeholder")
            << QStringLiteral("odd folder") << 30 << false
            << QStringLiteral("%1\n\n2 picture(s), changing every 30 seconds");
        QTest::newRow("empty folder") << QStringLiteral("empty") << 30 << false
                                      << QStringLiteral("%1\n\nNo pictures found in this folder.");
        // Seconds and shuffle are stored here too, but they mean nothing for a single picture and
        // must not appear in the text.
        QTest::newRow("one picture") << QStringLiteral("file") << 30 << true << QStringLiteral("%1");
    }

    void describesTheSavedSetting()
    {
        QFETCH(QString, choice);
        QFETCH(int, seconds);
        QFETCH(bool, shuffle);
        QFETCH(QString, expected);
        const QString base = TestSupport::freshFolder();
        QString path;
        if (choice == "folder" || choice == "odd folder") {
            // The %2 and %3 in this name would swallow the picture count and the seconds if the
            // path were filled in first and the numbers after it.
            path = choice == "folder" ? base : base + QStringLiteral("/100%2 %3");
            QDir().mkpath(path);
            writePicture(path, "a.png");
            writePicture(path, "b.bmp");
            writePicture(path, "notes.txt");
        } else if (choice == "empty") {
            path = base;
        } else if (choice == "file") {
            path = writePicture(base, "stage.png");
        }
        store(path, seconds, shuffle);
        // The description is built from the stored settings alone; no dialog is created in this
        // test.
        QCOMPARE(describeBackgroundSetting(), QString(expected).replace("%1", path));
    }
};

TUNEMILL_TEST_MAIN(TestBackgroundSettingsDialog)
#include "tst_backgroundsettingsdialog.moc"
