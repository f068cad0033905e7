#pragma once

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "core/LibraryRecords.h"

// Files for the importer tests, made where a test asks.
namespace ImportFixture {

// A file of `size` bytes of `fill`, with the folders on its way.
inline void writeFile(const QString &path, qint64 size, char fill = '\x01')
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QVERIFY(f.write(QByteArray(size, fill)) == size);
}

// Ten-byte files of the given names in `folder`.
inline void touch(const QString &folder, const QStringList &names)
{
    for (const QString &name : names)
        writeFile(folder + QLatin1Char('/') + name, 10);
}

inline ImportPattern pattern(const QString &delimiter, const QStringList &keys)
{
    ImportPattern p;
    p.delimiter = delimiter;
    p.fieldOrder = keys;
    return p;
}

} // namespace ImportFixture
