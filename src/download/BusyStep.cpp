#include "download/BusyStep.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressDialog>

BusyStep::BusyStep(QWidget *parent, const QString &text, const QString &cancelText)
    : progress(std::make_unique<QProgressDialog>(parent))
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
    progress->show();
    QCoreApplication::processEvents();
}

BusyStep::~BusyStep()
{
    progress->close();
}

void BusyStep::setText(const QString &text)
{
    label->setText(text);
    QCoreApplication::processEvents();
}
