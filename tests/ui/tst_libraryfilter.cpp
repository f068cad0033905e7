/*
 * Compares LibraryFilter's answers with those of a plain scan written out here. One filter object
 * gets a series of searches, as if a host were typing and deleting, so anything it carries over
 * from one search to the next is tested too. The songs are generated by a fixed rule, which makes
 * a failure repeatable.
 */
#include <QtTest>

#include "ui/LibraryFilter.h"
#include "support/TestMain.h"

namespace {

// What the filter must answer: every word, ignoring case, somewhere in "artist title".
QList<int> naive(const QList<SongListItem> &songs, const QStringList &words)
{
    // Holds row numbers in ascending order, not song ids, so the comparison also checks the order
    // of the filter's answer. Without words, every row is kept.
    QList<int> kept;
    for (int i = 0; i < songs.size(); ++i) {
        const QString text = songs.at(i).artist + QLatin1Char(' ') + songs.at(i).title;
        bool all = true;
        for (const QString &word : words)
            all = all && text.contains(word, Qt::CaseInsensitive);
        if (all)
            kept.append(i);
    }
    return kept;
}

QList<SongListItem> library(int count)
{
    static const QStringList words = {"Love", "Night", "STRASSE", "Dance", "Ölig", "Fire", "Blue", "Dream"};
    QList<SongListItem> songs;
    for (int i = 0; i < count; ++i) {
        SongListItem item;
        item.id = i + 1;
        // The different steps mix the words across the rows: i = 8 gives artist "Love8" and title
        // "Night STRASSE".
        item.artist = words.at(i % words.size()) + QString::number(i % 97);
        item.title = words.at((i / 7) % words.size()) + QLatin1Char(' ') + words.at((i / 3) % words.size());
        songs.append(item);
    }
    return songs;
}

} // namespace

class TestLibraryFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersAsAPlainScan_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("small library, one thread") << 500;
        QTest::newRow("large library, in slices") << 50000;
    }

    // Typing and deleting: narrowed searches, fresh ones and repeats all answer as a plain scan.
    void answersAsAPlainScan()
    {
        QFETCH(int, count);
        const QList<SongListItem> songs = library(count);
        LibraryFilter filter;
        filter.setSongs(songs);
        // The order matters. "lo" to "love" narrows, "love" plus "ni" comes twice and then loses a
        // word, and "ö" shares nothing with the search before it. "ÖLIG" tests case beyond ASCII,
        // and "zz" matches no song.
        const QList<QStringList> typed = {{"lo"},         {"lov"},          {"love"},       {"love", "n"},
                                          {"love", "ni"}, {"love", "ni"},   {"love"},       {"ö"},
                                          {"ÖLIG", "7"},  {"dream", "blue"}, {"zz"},         {"12", "fire"}};
        for (const QStringList &words : typed) {
            bool unchanged = false;
            QCOMPARE(filter.matching(words, &unchanged), naive(songs, words));
        }
        bool unchanged = false;
        // The loop ended on other words, so this call switches to "love" and the next one is the
        // repeat that must report no change.
        filter.matching({"love"}, &unchanged);
        filter.matching({"love"}, &unchanged);
        QVERIFY(unchanged);
        // After forget() the same words must count as changed, although the songs are the same.
        filter.forget();
        filter.matching({"love"}, &unchanged);
        QVERIFY(!unchanged);
    }
};

TUNEMILL_TEST_MAIN(TestLibraryFilter)
#include "tst_libraryfilter.moc"
