/*
 * Checks where FlowLayout puts fixed-size buttons at several widths, and how it answers the usual
 * QLayout questions. The geometry tests share Row, which builds a shown host with n buttons;
 * arrange() then lays them out at a width of the test's choice, whatever size the host really has.
 */
#include <QtTest>

#include <QPushButton>

#include "support/TestMain.h"
#include "ui/FlowLayout.h"

class TestFlowLayout : public QObject {
    Q_OBJECT

private:
    // `host` must stay declared before `layout`, whose initializer takes its address. The host is
    // the parent of the layout and the buttons, and deletes them with itself.
    struct Row {
        QWidget host;
        FlowLayout *layout = new FlowLayout(&host, 0, 4, 3);
        QList<QPushButton *> buttons;
        Row(int n)
        {
            for (int i = 0; i < n; ++i) {
                auto *b = new QPushButton(QStringLiteral("Button %1").arg(i), &host);
                // With buttons of 80 by 20 and gaps of 4 and 3, the expected places don't depend
                // on font or style.
                b->setFixedSize(80, 20);
                layout->addWidget(b);
                buttons.append(b);
            }
            host.show();
        }
        void arrange(int width) { layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width))); }
    };

private slots:
    void wrapsOntoLines_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QPoint>>("places");
        QTest::addColumn<int>("height");
        // Three buttons need 3 * 80 + 2 * 4 = 248, which fits into 400.
        QTest::newRow("one line") << 400 << QList<QPoint>{{0, 0}, {84, 0}, {168, 0}} << 20;
        // Two buttons take 164 of the 200, and a third would end at 248, so it wraps to y = 20 + 3
        // = 23 and the height is 43.
        QTest::newRow("two lines") << 200 << QList<QPoint>{{0, 0}, {84, 0}, {0, 23}} << 43;
        // A line takes one button even when it is too wide: 3 * 20 + 2 * 3 = 66.
        QTest::newRow("narrower than a button") << 50 << QList<QPoint>{{0, 0}, {0, 23}, {0, 46}} << 66;
    }

    void wrapsOntoLines()
    {
        QFETCH(int, width);
        QFETCH(QList<QPoint>, places);
        QFETCH(int, height);
        Row row(3);
        QCOMPARE(row.layout->heightForWidth(width), height);
        row.arrange(width);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(row.buttons.at(i)->geometry().topLeft(), places.at(i));
    }

    void hiddenButtonsLeaveNoGap()
    {
        Row row(3);
        row.buttons.at(1)->hide();
        row.arrange(400);
        QCOMPARE(row.buttons.at(2)->geometry().topLeft(), QPoint(84, 0));
        // The two visible buttons need 164 and fit into 170; if the hidden one still counted, they
        // would wrap.
        QCOMPARE(row.layout->heightForWidth(170), 20);
    }

    void itemsAndSizes()
    {
        FlowLayout layout(nullptr, 5, -1, -1);
        QCOMPARE(layout.horizontalSpacing(), -1);
        QVERIFY(!layout.itemAt(0));
        QVERIFY(!layout.takeAt(-1));
        QWidget host;
        auto *a = new QWidget(&host);
        auto *b = new QWidget(&host);
        a->setMinimumSize(30, 10);
        b->setMinimumSize(10, 40);
        host.show();
        layout.addWidget(a);
        layout.addWidget(b);
        QCOMPARE(layout.count(), 2);
        // The widest minimum (30) and the tallest (40) come from different widgets, and the margin
        // of 5 on both sides makes 40 by 50.
        QCOMPARE(layout.minimumSize(), QSize(40, 50));
        QCOMPARE(layout.sizeHint(), layout.minimumSize());
        QCOMPARE(layout.expandingDirections(), Qt::Orientations());
        QVERIFY(layout.hasHeightForWidth());
        // takeAt passes the layout item to the caller, who must delete it; the widget itself stays
        // with the host.
        delete layout.takeAt(0);
        QCOMPARE(layout.count(), 1);
    }
};

TUNEMILL_TEST_MAIN(TestFlowLayout)
#include "tst_flowlayout.moc"
