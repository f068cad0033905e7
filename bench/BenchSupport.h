/*
 * Gives the benchmarks repeatable input and a steady way to report time. medianOfRuns times a
 * callable with millisecondsOf and hands the list to median, so one slow run doesn't shift the
 * figure. generatedLibrary builds its songs in memory from one seeded generator, without touching
 * the disk or a database. Callers that need real files replace the paths it fills in.
 */
#pragma once

// Helpers shared by the benchmarks: timing and a generated library shaped like a real one.
#include <algorithm>
#include <chrono>
#include <functional>

#include <QList>
#include <QRandomGenerator>
#include <QStringList>

#include "BenchTiming.h"
#include "core/LibraryRecords.h"

namespace BenchSupport {

using BenchTiming::millisecondsOf;

// Takes the list by value because it sorts it, so the caller's order is kept. An empty list gives
// 0.
inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    // An even count averages the two middle values: 1, 2, 3, 4 has mid 2 and gives (2 + 3) / 2 =
    // 2.5.
    return values.size() % 2 ? values.at(mid) : (values.at(mid - 1) + values.at(mid)) / 2;
}

inline double medianOfRuns(int runs, const std::function<void()> &work)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i)
        times.append(millisecondsOf(work));
    return median(times);
}

// A library shaped like a real one: a few thousand artists, titles of two to four common words.
inline QList<Song> generatedLibrary(int count)
{
    static const QStringList syllables = {"ka", "ro",  "mi", "ten", "sha", "lo",  "ver", "dan", "bel", "tor",
                                          "ne", "qui", "sa", "mo",  "ri",  "gan", "el",  "vo",  "pa",  "lu"};
    static const QStringList words = {"Love",    "Night", "Heart", "Dance",    "Baby",    "Fire",   "Rain",
                                      "Blue",    "Dream", "Home",  "Road",     "Sweet",   "Time",   "Light",
                                      "Summer",  "Crazy", "Girl",  "Boy",      "Wild",    "River",  "Money",
                                      "Angel",   "Star",  "Gold",  "Midnight", "Rock",    "Soul",   "Forever",
                                      "Tonight", "Moon",  "Party", "Rose",     "Thunder", "Shadow", "Ocean"};
    // The fixed seed makes each call with the same count return the same songs. Adding, removing
    // or reordering a draw below changes everything drawn after it.
    QRandomGenerator random(20261221);
    QStringList artists;
    for (int i = 0; i < 4000; ++i) {
        QString name;
        const int parts = 2 + random.bounded(3);
        for (int p = 0; p < parts; ++p)
            name += syllables.at(random.bounded(syllables.size()));
        name[0] = name.at(0).toUpper();
        artists.append(random.bounded(3) == 0 ? QStringLiteral("The ") + name + QStringLiteral("s") : name);
    }
    QList<Song> songs;
    songs.reserve(count);
    for (int i = 0; i < count; ++i) {
        Song s;
        s.artist = artists.at(random.bounded(artists.size()));
        QStringList title;
        const int length = 2 + random.bounded(3);
        for (int w = 0; w < length; ++w)
            title.append(words.at(random.bounded(words.size())));
        s.title = title.join(QLatin1Char(' '));
        // The index is padded to six digits, so song 42 becomes TM000042. It keeps songs apart
        // even where artist and title repeat.
        s.songId = QStringLiteral("TM%1").arg(i, 6, 10, QLatin1Char('0'));
        s.mediaType = i % 3 ? MediaType::Cdg : MediaType::Video;
        s.durationMs = 150000 + random.bounded(150000);
        s.filePath = QStringLiteral("/media/karaoke/%1/%2 - %3.%4")
                         .arg(s.artist.at(0))
                         .arg(s.artist, s.title, s.mediaType == MediaType::Cdg ? "mp3" : "mp4");
        // The graphics file sits beside the audio: "x.mp3" loses its last three characters and
        // becomes "x.cdg". Videos keep an empty cdgPath.
        if (s.mediaType == MediaType::Cdg)
            s.cdgPath = s.filePath.chopped(3) + QStringLiteral("cdg");
        s.fileHash = QString::number(random.generate64(), 16);
        s.isBad = i % 500 == 0;
        songs.append(s);
    }
    return songs;
}

} // namespace BenchSupport
