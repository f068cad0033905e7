/*
 * A one-way latch: the first request sets the flag before emitting, so slots already see
 * isRequested() true, and later requests do nothing.
 */
#include "download/DownloadCancel.h"

DownloadCancel::DownloadCancel(QObject *parent) : QObject(parent) {}

void DownloadCancel::request()
{
    if (requestedFlag)
        return;
    requestedFlag = true;
    Q_EMIT requested();
}
