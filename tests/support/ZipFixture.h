#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace TestSupport {

// One entry of a zip written by writeZip. A name ending in "/" is a directory entry.
struct ZipEntry {
    QString name;
    QByteArray data;
    int method = 8; // 0 stored, 8 deflated
    // When set, stored as these bytes without the UTF-8 flag (as old DOS-era tools wrote names).
    QByteArray cp437Name = {};
    // When above 0, the entry holds this many zero bytes in place of `data`, made as they are
    // compressed (quickly, at the lowest level), so a huge entry takes no memory.
    qint64 zeroBytes = 0;
};

// Writes a fresh zip archive (making its folder) with the entries in the given order, which is
// also their central-directory order.
bool writeZip(const QString &path, const QList<ZipEntry> &entries);

// Rewrites the compression method of an entry in both its local and its central header, for
// methods no zip writer here produces (9 = Deflate64).
bool patchZipMethod(const QString &path, const QString &entryName, quint16 method);

// Rewrites the uncompressed size of an entry in both headers, leaving its data as it is.
bool patchZipUncompressedSize(const QString &path, const QString &entryName, quint32 size);

} // namespace TestSupport
