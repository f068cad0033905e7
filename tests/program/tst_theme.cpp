#include <QtTest>

#include <QApplication>
#include <QStyle>

#include "program/Theme.h"
#include "support/TestMain.h"

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromNameAndBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << QStringLiteral("dark") << int(Theme::Mode::Dark);
        QTest::newRow("light") << QStringLiteral("light") << int(Theme::Mode::Light);
        QTest::newRow("capital Dark") << QStringLiteral("Dark") << int(Theme::Mode::Light);
        QTest::newRow("empty") << QString() << int(Theme::Mode::Light);
        QTest::newRow("unknown") << QStringLiteral("solarized") << int(Theme::Mode::Light);
    }

    void fromNameAndBack()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QCOMPARE(int(Theme::fromName(name)), mode);
        QCOMPARE(Theme::fromName(Theme::nameOf(Theme::Mode(mode))), Theme::Mode(mode));
    }

    void darkThenLightRestoresTheStartUpLook()
    {
        const QPalette startPalette = QGuiApplication::palette();
        const QString startStyle = QApplication::style()->name();
        Theme::captureDefaults();
        QVERIFY(Theme::defaultsCaptured());

        Theme::apply(Theme::Mode::Dark);
        const QPalette dark = QGuiApplication::palette();
        QCOMPARE(dark.color(QPalette::Active, QPalette::Window), QColor(45, 45, 45));
        QCOMPARE(dark.color(QPalette::Active, QPalette::Base), QColor(30, 30, 30));
        QCOMPARE(dark.color(QPalette::Disabled, QPalette::Text), QColor(127, 127, 127));
        QCOMPARE(dark.color(QPalette::Active, QPalette::Text), QColor(Qt::white));
        QCOMPARE(dark.color(QPalette::Active, QPalette::Highlight), QColor(64, 128, 200));
        QCOMPARE(dark.color(QPalette::Active, QPalette::Link), QColor(100, 170, 255));
        QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("QGroupBox { border: 1px solid #5a5a5a;")));
        QVERIFY(qApp->styleSheet().endsWith(QStringLiteral("border: 1px solid #5a5a5a; }")));

        // A second capture after the switch keeps the start-up look.
        Theme::captureDefaults();
        Theme::apply(Theme::Mode::Dark);
        Theme::apply(Theme::Mode::Light);
        QCOMPARE(qApp->styleSheet(), QString());
        QCOMPARE(QApplication::style()->name(), startStyle);
        QCOMPARE(QGuiApplication::palette(), startPalette);
        QCOMPARE(Theme::savedPalette(), startPalette);
    }
};

TUNEMILL_TEST_MAIN(TestTheme)
#include "tst_theme.moc"
