#pragma once

#include <memory>

#include <QtTest>

#include "db/Database.h"
#include "support/SqlFixture.h"
#include "support/TestEnvironment.h"

// A freshly opened library file, with a second plain connection for fixtures and read-back.
struct LibraryFixture {
    QString path = TestSupport::freshFolder(QStringLiteral("library")) + QStringLiteral("/tunemill.db");
    Database db;
    std::unique_ptr<TestSupport::SqlFixture> sql;

    bool open()
    {
        if (!db.open(path))
            return false;
        sql = std::make_unique<TestSupport::SqlFixture>(path);
        return true;
    }
};

// The ids of a list of records, in order.
template <typename Record> QList<int> idsOf(const QList<Record> &records)
{
    QList<int> ids;
    for (const Record &r : records)
        ids.append(r.id);
    return ids;
}

inline Song karaokeSong(const QString &artist, const QString &title)
{
    Song s;
    s.artist = artist;
    s.title = title;
    s.filePath = QStringLiteral("/songs/%1 - %2.mp4").arg(artist, title);
    return s;
}

inline Song breakMusicSong(const QString &title)
{
    Song s = karaokeSong(QStringLiteral("Band"), title);
    s.category = SongCategory::BreakMusic;
    s.filePath = QStringLiteral("/music/%1.mp3").arg(title);
    return s;
}
