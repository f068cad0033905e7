#include "library/ImportResultDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "core/Logging.h"
#include "widgets/PlainMessageBox.h"
#include "library/TextListFile.h"

void ImportResultDialog::showResult(QWidget *parent, const QString &title, const ImportResult &result,
                                    const QString &summaryOverride)
{
    // The override also replaces the cancellation notice, as that is part of summaryText().
    const QString summary = summaryOverride.isEmpty() ? summaryText(result) : summaryOverride;
    if (result.problems.isEmpty()) {
        PlainMessageBox::information(parent, title, summary);
        return;
    }
    ImportResultDialog dialog(title, summary, result, parent);
    dialog.exec();
}

QString ImportResultDialog::summaryText(const ImportResult &result)
{
    QString text;
    if (result.cancelled)
        text += tr("Import canceled partway through.\n\n");
    text += tr("Imported %1 song(s).").arg(result.imported);
    // Zero counts are left out: 12 imported, 3 skipped and 0 mismatched reads "Imported 12
    // song(s). Skipped 3 already in the library."
    if (result.skipped > 0)
        text += tr(" Skipped %1 already in the library.").arg(result.skipped);
    if (result.mismatched > 0)
        text += tr(" %1 file(s) didn't match the pattern exactly and were imported using a best guess "
                   "(Artist/Title only) - worth double-checking those.")
                    .arg(result.mismatched);
    return text;
}

ImportResultDialog::ImportResultDialog(const QString &title, const QString &summary, const ImportResult &result,
                                       QWidget *parent)
    : QDialog(parent), problems(result.problems), problemFiles(result.problemFileCount())
{
    setWindowTitle(title);
    resize(760, 460);
    setMinimumSize(480, 300);
    auto *layout = new QVBoxLayout(this);

    auto *summaryLabel = new QLabel(summary, this);
    summaryLabel->setTextFormat(Qt::PlainText);
    summaryLabel->setWordWrap(true);
    layout->addWidget(summaryLabel);

    auto *countLabel = new QLabel(tr("%1 file(s) had a problem:").arg(problemFiles), this);
    countLabel->setTextFormat(Qt::PlainText);
    countLabel->setWordWrap(true);
    layout->addWidget(countLabel);

    auto *problemBox = new QPlainTextEdit(this);
    problemBox->setReadOnly(true);
    problemBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    problemBox->setPlainText(problems.join(QLatin1Char('\n')));
    layout->addWidget(problemBox, 1);

    auto *row = new QHBoxLayout;
    auto *saveButton = new QPushButton(tr("Save List to File..."), this);
    saveButton->setToolTip(tr("Write these problems to a text file you can read later"));
    row->addWidget(saveButton);
    row->addStretch();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    row->addWidget(buttons);
    layout->addLayout(row);

    connect(saveButton, &QPushButton::clicked, this, &ImportResultDialog::onSaveListClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ImportResultDialog::onSaveListClicked()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(documents);
    // Only the file name passes through arg(), so a percent sign in the folder path stays as it
    // is.
    const QString offered =
        documents + QStringLiteral("/Tunemill-import-problems-%1.txt").arg(TextListFile::fileNameStamp());
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Import Problems"), offered, tr("Text files (*.txt)"));
    if (path.isEmpty())
        return;

    // The empty last entry puts a blank line between the heading and the problems.
    QStringList lines{QStringLiteral("Tunemill - files that had a problem importing"),
                      QStringLiteral("Generated: ") + TextListFile::generatedStamp(),
                      QStringLiteral("Problems listed: %1").arg(problems.size()), QString()};
    lines += problems;
    QString error;
    if (!TextListFile::write(path, lines, &error)) {
        spdlog::error("[ImportResultDialog] Couldn't write {}: {}", path, error);
        PlainMessageBox::warning(this, tr("Couldn't Save List"),
                                 tr("The list couldn't be written to:\n\n%1\n\nCheck the log for details.").arg(path));
        return;
    }
    // The count is filled in before the path, so a "%1" inside the path is not taken for a
    // placeholder.
    PlainMessageBox::information(this, tr("List Saved"),
                                 tr("Saved %1 problem(s) to:\n\n%2").arg(problems.size()).arg(path));
}
