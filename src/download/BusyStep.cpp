#include "download/BusyStep.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressDialog>

namespace {

// Without a Cancel button only the program closes the dialog: Esc and the window's close button
// are refused, so the window under it stays blocked for the whole wait.
class BusyDialog : public QProgressDialog {
public:
    BusyDialog(QWidget *parent, bool cancellable) : QProgressDialog(parent), cancellable(cancellable) {}

    void finish()
    {
        // Must be set before close(), since closeEvent() and reject() would otherwise refuse the
        // program's own close as well.
        finishing = true;
        close();
    }

    void reject() override
    {
        if (cancellable || finishing)
            QProgressDialog::reject();
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (cancellable || finishing)
            QProgressDialog::closeEvent(event);
        else
            event->ignore();
    }

private:
    bool cancellable = false;
    bool finishing = false;
};

} // namespace

BusyStep::BusyStep(QWidget *parent, const QString &text, const QString &cancelText)
    : progress(std::make_unique<BusyDialog>(parent, !cancelText.isEmpty()))
{
    label = new QLabel(progress.get());
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    progress->setLabel(label);
    progress->setCancelButtonText(cancelText);
    progress->setRange(0, 0);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setWindowModality(Qt::WindowModal);
    QString title = parent ? parent->window()->windowTitle() : QString();
    if (title.isEmpty())
        title = QGuiApplication::applicationDisplayName();
    progress->setWindowTitle(title);
    progress->show();
    QCoreApplication::processEvents();
}

BusyStep::~BusyStep()
{
    static_cast<BusyDialog *>(progress.get())->finish();
}

void BusyStep::setText(const QString &text)
{
    label->setText(text);
    // Other pending slots may run inside this call too.
    QCoreApplication::processEvents();
}
