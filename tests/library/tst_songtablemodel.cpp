/*
 * Checks the table model behind the song list, partly with rows from a real library and partly
 * with items made by hand. Rows go in through setSongs() and updateSong() and are read back both
 * as a view would, through data(), and as whole songs, through songAt(). The two must agree after
 * every sort, because the model reorders its own rows instead of leaving that to a proxy. The sort
 * last asked for also stays in force for rows that arrive or change later.
 */
#include <QtTest>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>

#include "db/LibraryFixture.h"
#include "library/SongTableModel.h"
#include "widgets/ReadableColour.h"
#include "support/TestMain.h"

namespace {

// Reads the display text. An invalid value also turns into an empty string, so tests that care
// about the difference call data() themselves.
QString cell(const SongTableModel &model, int row, int column)
{
    return model.data(model.index(row, column)).toString();
}

// Builds a row without a database. The default length is three minutes, for tests in which the
// duration plays no part.
SongListItem item(int id, const QString &artist, const QString &title, qint64 durationMs = 180000)
{
    SongListItem s;
    s.id = id;
    s.artist = artist;
    s.title = title;
    s.durationMs = durationMs;
    return s;
}

} // namespace

class TestSongTableModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The table over a real library: every column's text as the view would read it.
    void showsTheLibraryRows()
    {
        LibraryFixture lib;
        QVERIFY(lib.open());
        Song cdg = karaokeSong(QStringLiteral("<b>x</b>"), QStringLiteral("Ballad"));
        cdg.mediaType = MediaType::Cdg;
        cdg.songId = QStringLiteral("SC1001");
        cdg.durationMs = 61000;
        cdg.isBestVersion = true;
        Song video = karaokeSong(QStringLiteral("Zed"), QStringLiteral("Anthem"));
        video.source = SongSource::Download;
        video.isBad = true;
        video.durationMs = 0;
        QVERIFY(lib.db.addSong(cdg));
        QVERIFY(lib.db.addSong(video));
        // The third song is there to be left out: karaokeSongList() returns only the two karaoke
        // songs.
        QVERIFY(lib.db.addSong(breakMusicSong(QStringLiteral("Interval"))));

        SongTableModel model;
        // The tester follows the model's signals and fails the test when the model breaks the
        // rules for item models, so it has to be attached before the first rows go in.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setSongs(lib.db.karaokeSongList());
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 9);
        // A cell has no children: a table that reported any would look like a tree to a view.
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        QCOMPARE(model.columnCount(model.index(0, 0)), 0);

        const QStringList headers{"Artist", "Title", "Best Version", "Song ID", "Type",
                                  "Category", "Duration", "Source", "Status"};
        for (int c = 0; c < 9; ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers.at(c));
        // Nine columns are numbered 0 to 8, so 9 is the first one past the end. Row headers count
        // from 1, giving section 0 the label 1.
        QVERIFY(!model.headerData(9, Qt::Horizontal).isValid());
        QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);

        const QStringList first{"<b>x</b>", "Ballad", "\u2605 Best", "SC1001", "CDG", "Karaoke", "1:01", "Local File", "OK"};
        const QStringList second{"Zed", "Anthem", "", "", "Video", "Karaoke", "--:--", "Downloaded", "Bad"};
        for (int c = 0; c < 9; ++c) {
            QCOMPARE(cell(model, 0, c), first.at(c));
            QCOMPARE(cell(model, 1, c), second.at(c));
            // Only the bad song is coloured, and in all of its columns; for the other song the
            // model gives no colour, which leaves the choice to the view.
            QVERIFY(!model.data(model.index(0, c), Qt::ForegroundRole).isValid());
            const QColor bad = model.data(model.index(1, c), Qt::ForegroundRole).value<QColor>();
            // A red that can be read on the rows.
            QVERIFY(bad.red() > 2 * std::max(bad.green(), bad.blue()));
            // Contrast is measured against the palette's Base colour, the background that item
            // views paint behind their rows.
            QVERIFY(ReadableColour::contrast(bad, QGuiApplication::palette().color(QPalette::Base)) >= 4.5);
        }
        QVERIFY(!model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
        // There are only two rows, so index(5, 0) is an invalid index, and data() has to answer it
        // with nothing.
        QVERIFY(!model.data(model.index(5, 0)).isValid());
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));

        // Made by hand because the library's karaoke list would not contain it. Setting it
        // replaces both earlier rows, so it is read from row 0.
        SongListItem breakItem;
        breakItem.category = SongCategory::BreakMusic;
        model.setSongs({breakItem});
        QCOMPARE(cell(model, 0, 5), QStringLiteral("Break Music"));
    }

    void durationText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "--:--";
        QTest::newRow("negative") << qint64(-5) << "--:--";
        QTest::newRow("under a second") << qint64(999) << "0:00";
        QTest::newRow("just short of a minute") << qint64(59999) << "0:59";
        QTest::newRow("61 s") << qint64(61000) << "1:01";
        QTest::newRow("62 min 3 s") << qint64(62 * 60000 + 3000) << "62:03";
    }

    // Milliseconds are cut down to whole seconds, not rounded: 59999 gives 0:59, not 1:00. Minutes
    // are not split into hours, so 62 minutes and 3 seconds read 62:03, and zero or less counts as
    // unknown.
    void durationText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(SongTableModel::durationText(ms), text);
    }

    void songAtAndUpdate()
    {
        SongTableModel model;
        // A row that does not exist yields an empty item with id -1 instead of failing, on an
        // empty model as well as below the first row or past the last.
        QCOMPARE(model.songAt(0).id, -1);
        QVERIFY(!model.updateSong(item(1, "A", "B")));
        model.setSongs({item(1, "Abba", "Waterloo"), item(2, "Blondie", "Call Me")});
        QCOMPARE(model.songAt(1).title, QStringLiteral("Call Me"));
        QCOMPARE(model.songAt(-1).id, -1);
        QCOMPARE(model.songAt(2).id, -1);
        QVERIFY(model.songAt(2).title.isEmpty());

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Songs are matched by id. An unknown one is refused, not appended, and no view is told of
        // a change.
        QVERIFY(!model.updateSong(item(7, "Nobody", "Nothing")));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model.songAt(0).artist, QStringLiteral("Abba"));

        SongListItem bad = item(2, "Blondie", "Call Me (live)");
        bad.isBad = true;
        QVERIFY(model.updateSong(bad));
        QCOMPARE(changed.count(), 1);
        // The signal covers the whole of row 1, from column 0 to column 8, since a changed song
        // can alter any of its cells.
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 0));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, 8));
        QCOMPARE(cell(model, 1, 1), QStringLiteral("Call Me (live)"));
        QCOMPARE(cell(model, 1, 8), QStringLiteral("Bad"));
        QCOMPARE(model.songAt(0).title, QStringLiteral("Waterloo"));
    }

    // Sorting moves the rows themselves, so songAt(row) stays the song a view shows in that row.
    void sortsTheRows()
    {
        LibraryFixture lib;
        QVERIFY(lib.open());
        // The mixed case is deliberate: with capitals sorted before small letters, "waterloo"
        // would come after "Yesterday".
        const QList<QPair<QString, QString>> songs{{"beatles", "Yesterday"}, {"Abba", "waterloo"},
                                                   {"Cher", "Believe"},      {"abba", "Dancing Queen"},
                                                   {"Beatles", "Help"}};
        for (const auto &s : songs)
            QVERIFY(lib.db.addSong(karaokeSong(s.first, s.second)));
        SongTableModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSongs(lib.db.karaokeSongList());
        // A persistent index is kept by the model across changes of order, so it can be read again
        // after the sort without being looked up anew.
        const QPersistentModelIndex cher = model.index(model.rowCount() - 1, 1);
        QCOMPARE(cher.data().toString(), model.songAt(cher.row()).title);

        model.sort(SongTableModel::TitleColumn);
        QStringList titles;
        for (int r = 0; r < model.rowCount(); ++r)
            titles.append(model.songAt(r).title);
        QCOMPARE(titles, (QStringList{"Believe", "Dancing Queen", "Help", "waterloo", "Yesterday"}));
        QCOMPARE(cher.data().toString(), model.songAt(cher.row()).title);

        // Artists equal but for case keep the title order of the sort before (stable).
        model.sort(SongTableModel::ArtistColumn, Qt::DescendingOrder);
        QStringList rows;
        for (int r = 0; r < model.rowCount(); ++r)
            rows.append(cell(model, r, 0) + '/' + cell(model, r, 1));
        // The title sort left Believe, Dancing Queen, Help, waterloo, Yesterday. Sorting by artist
        // downwards puts Cher first, then the Beatles pair and the Abba pair, each still with its
        // titles ascending. Reversing a finished ascending sort would have turned the pairs round.
        QCOMPARE(rows, (QStringList{"Cher/Believe", "Beatles/Help", "beatles/Yesterday", "abba/Dancing Queen",
                                    "Abba/waterloo"}));

        // A view with sorting on sorts through the model when the host clicks a header.
        QTableView view;
        view.setModel(&model);
        view.setSortingEnabled(true);
        view.resize(900, 300);
        // Setting the indicator stands in for the click on the header: with sorting enabled, the
        // view passes the column and order on to the model's sort().
        view.horizontalHeader()->setSortIndicator(SongTableModel::TitleColumn, Qt::AscendingOrder);
        QCOMPARE(view.model()->index(0, 1).data().toString(), QStringLiteral("Believe"));
        QCOMPARE(model.songAt(view.currentIndex().isValid() ? view.currentIndex().row() : 0).title,
                 QStringLiteral("Believe"));

        model.setSongs({item(1, "A", "Long", 600000), item(2, "B", "Short", 59000), item(3, "C", "Unknown", 0)});
        model.sort(SongTableModel::DurationColumn);
        // Durations are compared as numbers: 0, 59000, 600000. The unknown length counts as 0 and
        // therefore comes first.
        QCOMPARE(model.songAt(0).id, 3);
        QCOMPARE(model.songAt(1).id, 2);
        QCOMPARE(model.songAt(2).id, 1);
    }

    // Rows given after a sort (a search, a refresh) and a changed row come in the sort's order.
    void keepsItsSortForNewRows()
    {
        SongTableModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto titles = [&] {
            QStringList t;
            for (int r = 0; r < model.rowCount(); ++r)
                t.append(model.songAt(r).title);
            return t;
        };
        model.setSongs({item(1, "A", "b"), item(2, "B", "C"), item(3, "C", "a")});
        // Before any sort the rows stay in the order in which they were given.
        QCOMPARE(titles(), (QStringList{"b", "C", "a"}));
        model.sort(SongTableModel::TitleColumn, Qt::DescendingOrder);
        // Case is ignored here too; by character code the small letters would come first, giving
        // b, a, C.
        QCOMPARE(titles(), (QStringList{"C", "b", "a"}));

        model.setSongs({item(3, "C", "a"), item(4, "D", "d"), item(1, "A", "b")});
        QCOMPARE(titles(), (QStringList{"d", "b", "a"}));
        // The new title takes the song from the last row to the first, so a row number noted
        // before updateSong() may afterwards belong to another song.
        QVERIFY(model.updateSong(item(3, "C", "z")));
        QCOMPARE(titles(), (QStringList{"z", "d", "b"}));
    }
};

TUNEMILL_TEST_MAIN(TestSongTableModel)
#include "tst_songtablemodel.moc"
