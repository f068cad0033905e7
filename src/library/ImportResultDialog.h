#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "library/ImportResult.h"

// Tells the host what an import did: a summary and, when files had problems, their lines with a
// button that saves them to a text file.
class ImportResultDialog : public QDialog {
    Q_OBJECT

public:
    // Shows the result modally and returns once the host closed it: a plain information box when
    // nothing had a problem, else the dialog. A non-empty override replaces the summary.
    static void showResult(QWidget *parent, const QString &title, const ImportResult &result,
                           const QString &summaryOverride = QString());
    static QString summaryText(const ImportResult &result);

    ImportResultDialog(const QString &title, const QString &summary, const ImportResult &result,
                       QWidget *parent = nullptr);

private Q_SLOTS:
    void onSaveListClicked();

private:
    QStringList problems;
    int problemFiles = 0;
};
