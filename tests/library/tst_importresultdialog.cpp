#include <QtTest>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>

#include "db/Database.h"
#include "library/CdgImporter.h"
#include "library/ImportResultDialog.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/ModalScript.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

using TestSupport::chooseFile;
using TestSupport::clickButton;
using TestSupport::ModalScript;
using TestSupport::pressButton;
using TestSupport::rejectDialog;
using TestSupport::SqlFixture;
using TestSupport::typePath;

namespace {

// The problem list defaults to empty, and that list decides which window showResult opens: a plain
// message box without problems, an ImportResultDialog with them.
ImportResult resultWith(int imported, int skipped, int mismatched, bool cancelled, QStringList problems = {})
{
    ImportResult r;
    r.imported = imported;
    r.skipped = skipped;
    r.mismatched = mismatched;
    r.cancelled = cancelled;
    r.problems = problems;
    return r;
}

} // namespace

class TestImportResultDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Zero counts add no sentence. In the cancelled row, 3 imported, 0 skipped and 2 mismatched
    // give the cancel line, a blank line, the imported sentence and the guess sentence, with
    // nothing about skipped songs.
    void summaryText_data()
    {
        QTest::addColumn<ImportResult>("result");
        QTest::addColumn<QString>("text");
        // The leading space is part of the expected text, because this sentence follows the
        // imported or skipped one on the same line.
        const QString guess = " 2 file(s) didn't match the pattern exactly and were imported using a best guess "
                              "(Artist/Title only) - worth double-checking those.";
        QTest::newRow("plain") << resultWith(5, 0, 0, false) << "Imported 5 song(s).";
        QTest::newRow("nothing") << resultWith(0, 0, 0, false) << "Imported 0 song(s).";
        QTest::newRow("skipped") << resultWith(1, 4, 0, false) << "Imported 1 song(s). Skipped 4 already in the library.";
        QTest::newRow("cancelled with guesses")
            << resultWith(3, 0, 2, true) << "Import canceled partway through.\n\nImported 3 song(s)." + guess;
        QTest::newRow("all three") << resultWith(3, 1, 2, false)
                                   << "Imported 3 song(s). Skipped 1 already in the library." + guess;
    }

    void summaryText()
    {
        QFETCH(ImportResult, result);
        QFETCH(QString, text);
        QCOMPARE(ImportResultDialog::summaryText(result), text);
    }

    // Without problems the host gets a plain information box; the override replaces the summary.
    void showResultWithoutProblems_data()
    {
        QTest::addColumn<QString>("summaryOverride");
        QTest::addColumn<QString>("shown");
        // A null override falls back to the composed summary, here the one for 2 imported songs.
        QTest::newRow("composed") << QString() << "Imported 2 song(s).";
        QTest::newRow("override") << "<b>Folder</b> scanned" << "<b>Folder</b> scanned";
    }

    void showResultWithoutProblems()
    {
        QFETCH(QString, summaryOverride);
        QFETCH(QString, shown);
        ModalScript script;
        QString format;
        // The format has to be read while the box is open, since showResult returns only after it
        // has been closed.
        script.then([&format](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            format = box ? QString::number(box->textFormat()) : QStringLiteral("no box");
            box->accept();
        });
        ImportResultDialog::showResult(nullptr, QStringLiteral("Import Songs"), resultWith(2, 0, 0, false),
                                       summaryOverride);
        // Each recorded box reads as its title, a bar and its text, so one comparison covers both
        // and also proves that a single box appeared.
        QCOMPARE(script.boxTexts(), QStringList{"Import Songs|" + shown});
        // Plain text keeps the tags of the override row visible as characters instead of turning
        // them into bold type.
        QCOMPARE(format, QString::number(Qt::PlainText));
    }

    void showResultWithProblems()
    {
        ModalScript script;
        QStringList labels;
        QString problemText;
        script.then([&](QWidget *w) {
            QCOMPARE(w->windowTitle(), QStringLiteral("Scan"));
            QVERIFY(qobject_cast<ImportResultDialog *>(w));
            // Every label has to be plain text, because summaries and problem lines can carry file
            // names with characters that look like markup.
            for (QLabel *l : w->findChildren<QLabel *>()) {
                labels.append(l->text());
                QCOMPARE(l->textFormat(), Qt::PlainText);
            }
            problemText = w->findChild<QPlainTextEdit *>()->toPlainText();
            static_cast<QDialog *>(w)->reject();
        });
        ImportResultDialog::showResult(nullptr, QStringLiteral("Scan"),
                                       resultWith(0, 0, 0, false, {"<b>x</b>.cdg: no audio"}), QStringLiteral("Sum"));
        // The summary label comes first and the heading over the list second; the 1 is the size of
        // the problem list, not one of the counters, which are all zero here.
        QCOMPARE(labels, (QStringList{"Sum", "1 file(s) had a problem:"}));
        QCOMPARE(problemText, QStringLiteral("<b>x</b>.cdg: no audio"));
    }

    // A failed save takes every song since the last good one with it, on one problem line; the
    // heading counts those songs, not the lines.
    void headingCountsTheSongsAFailedSaveLost()
    {
        const QString folder = TestSupport::freshFolder();
        QStringList paths;
        for (int i = 0; i < 300; ++i)
            paths.append(QStringLiteral("%1/Artist %2 - A fairly long title for song number %2.mp4").arg(folder).arg(i));
        paths.append(folder + QStringLiteral("/notes.txt"));
        for (const QString &path : std::as_const(paths)) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("0123456789") == 10);
        }
        Database db;
        QVERIFY(db.open(folder + QStringLiteral("/tunemill.db")));
        SqlFixture sql(folder + QStringLiteral("/tunemill.db"));
        QVERIFY(sql.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        CdgImporter importer(&db);
        ImportResult result;
        {
            TestSupport::FileSizeLimit full(1024);
            QVERIFY(full.active());
            result = importer.importFiles(paths);
        }
        QCOMPARE(result.problems.size(), 2);

        ModalScript script;
        QStringList labels;
        script.then([&labels](QWidget *w) {
            for (QLabel *l : w->findChildren<QLabel *>())
                labels.append(l->text());
            static_cast<QDialog *>(w)->reject();
        });
        ImportResultDialog::showResult(nullptr, QStringLiteral("Import Songs"), result);
        QCOMPARE(labels.value(1), QStringLiteral("301 file(s) had a problem:"));
    }

    // The saved list: header, Generated, Problems listed, a blank line, one line per problem. The
    // documents folder is made when missing.
    void savesTheProblemList()
    {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Removing the folder first is what gives the later exists check its meaning: only the
        // save can have brought it back.
        QDir(documents).removeRecursively();
        const QString path = TestSupport::freshFolder() + QStringLiteral("/problems.txt");
        ImportResultDialog dialog(QStringLiteral("Scan"), QStringLiteral("Sum"),
                                  resultWith(0, 0, 0, false, {"a.cdg: no audio", "b.zip: unreadable \u00e9"}));
        ModalScript script;
        QString offered;
        // The suggested name is read before another file is chosen, as choosing replaces the
        // selection. The list then goes to a fresh folder while the suggestion can still be
        // checked.
        script.then([&](QWidget *w) {
                  auto *fd = qobject_cast<QFileDialog *>(w);
                  offered = fd->selectedFiles().value(0);
                  chooseFile(path)(w);
              })
            .then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Save List to File...");
        QTRY_VERIFY(script.done());
        QCOMPARE(QFileInfo(offered).absolutePath(), documents);
        QVERIFY(QFileInfo(offered).fileName().startsWith("Tunemill-import-problems-"));
        QVERIFY(QDir(documents).exists());
        // Two windows were answered but only the message box is recorded here, so the file dialog
        // adds no entry.
        QCOMPARE(script.boxTexts(), QStringList{"List Saved|Saved 2 problem(s) to:\n\n" + path});

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // Six written lines, each ended by a newline, split into seven parts, the last one empty.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.at(0), QStringLiteral("Tunemill - files that had a problem importing"));
        // The prefix "Generated: " is 11 characters long, so the rest of the line has to parse as
        // a complete date and time.
        QVERIFY(QDateTime::fromString(lines.at(1).mid(11), "yyyy-MM-dd HH:mm:ss").isValid());
        QVERIFY(lines.at(1).startsWith("Generated: "));
        // The accented letter shows that the file is written as UTF-8, which is how it was decoded
        // above.
        QCOMPARE(lines.mid(2), (QStringList{"Problems listed: 2", "", "a.cdg: no audio", "b.zip: unreadable \u00e9", ""}));
    }

    // A file that opens but cannot be written (a full disk) is told as a failure, never as saved.
    void failedSaveSaysSo_data()
    {
        // The two rows fail at different points: /dev/full opens and then refuses the data, while
        // a folder can't be opened for writing at all. Both must lead to the same message.
        QTest::addColumn<QString>("path");
        QTest::newRow("full disk") << "/dev/full";
        QTest::newRow("folder in the way") << TestSupport::freshFolder();
    }

    void failedSaveSaysSo()
    {
        QFETCH(QString, path);
        ImportResultDialog dialog(QStringLiteral("Scan"), QStringLiteral("Sum"), resultWith(0, 0, 0, false, {"x"}));
        TestSupport::LogCapture log;
        ModalScript script;
        script.then([path](QWidget *w) {
                  auto *fd = qobject_cast<QFileDialog *>(w);
                  // Past the dialog's own checks (replace this file? open that folder?).
                  typePath(fd, path);
                  // Calling done directly skips QFileDialog::accept, where those checks are made.
                  // The cast is needed because QFileDialog declares its own done as protected.
                  static_cast<QDialog *>(fd)->done(QDialog::Accepted);
              })
            .then(pressButton(QMessageBox::Ok));
        clickButton(&dialog, "Save List to File...");
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxTexts().value(0),
                 "Couldn't Save List|The list couldn't be written to:\n\n" + path + "\n\nCheck the log for details.");
        // The capture is created before the click so that the error logged during the save falls
        // within it.
        QVERIFY(log.contains(spdlog::level::err, "[ImportResultDialog] Couldn't write " + path));
    }

    void cancelledSaveWritesNothing()
    {
        ImportResultDialog dialog(QStringLiteral("Scan"), QStringLiteral("Sum"), resultWith(0, 0, 0, false, {"x"}));
        ModalScript script;
        script.then(rejectDialog());
        clickButton(&dialog, "Save List to File...");
        QTRY_VERIFY(script.done());
        // Backing out of the file dialog is neither a success nor a failure, so no message box may
        // follow.
        QVERIFY(script.boxTexts().isEmpty());
    }
};

TUNEMILL_TEST_MAIN(TestImportResultDialog)
#include "tst_importresultdialog.moc"
