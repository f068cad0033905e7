/*
 * Checks that theme names turn into modes and back, and that going dark and then light again
 * brings back the palette, style and empty style sheet the application had at the start. The
 * switching test changes application-wide state, so its steps depend on order: the palette and
 * style name are read first, then the defaults are captured, and only then is a mode applied.
 * Those two early readings are what the restored look is compared with.
 */
#include <QtTest>

#include <QApplication>
#include <QProxyStyle>
#include <QStyle>

#include "program/Theme.h"
#include "widgets/ReadableColour.h"
#include "support/TestMain.h"

namespace {

// The start-up palette as the light look shows it: placeholder texts made readable, nothing else changed.
void compareWithReadablePlaceholders(const QPalette &shown, QPalette startUp)
{
    // The disabled group is left out, so a placeholder colour that changed there makes the final
    // comparison fail.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        QVERIFY(ReadableColour::contrast(shown.color(group, QPalette::PlaceholderText),
                                         shown.color(group, QPalette::Base)) >= 4.5);
        QVERIFY(ReadableColour::contrast(shown.color(group, QPalette::PlaceholderText),
                                         shown.color(group, QPalette::Window)) >= 4.5);
        // Copying the shown colour into the expected palette takes it out of the comparison; until
        // here it only had to pass the contrast checks.
        startUp.setColor(group, QPalette::PlaceholderText, shown.color(group, QPalette::PlaceholderText));
    }
    QCOMPARE(shown, startUp);
}

QString baseStyleName()
{
    // With a proxy style installed, the name comes from the style it wraps, so it can be compared
    // with the start-up name.
    auto *proxy = qobject_cast<QProxyStyle *>(QApplication::style());
    return proxy ? proxy->baseStyle()->name() : QApplication::style()->name();
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromNameAndBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << QStringLiteral("dark") << int(Theme::Mode::Dark);
        QTest::newRow("light") << QStringLiteral("light") << int(Theme::Mode::Light);
        // Names are matched by case: "Dark" is not "dark" and falls back to Light, like the empty
        // and unknown names below.
        QTest::newRow("capital Dark") << QStringLiteral("Dark") << int(Theme::Mode::Light);
        QTest::newRow("empty") << QString() << int(Theme::Mode::Light);
        QTest::newRow("unknown") << QStringLiteral("solarized") << int(Theme::Mode::Light);
    }

    void fromNameAndBack()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QCOMPARE(int(Theme::fromName(name)), mode);
        // The way back starts from the mode because several names share Light: "solarized" gives
        // Light, and the name of Light must give Light again.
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
        QVERIFY(ReadableColour::contrast(dark.color(QPalette::Active, QPalette::PlaceholderText), QColor(30, 30, 30))
                >= 4.5);

        // A second capture after the switch keeps the start-up look.
        Theme::captureDefaults();
        // Dark is applied twice in a row, yet a single switch to Light must undo it.
        Theme::apply(Theme::Mode::Dark);
        Theme::apply(Theme::Mode::Light);
        QCOMPARE(qApp->styleSheet(), QString());
        QCOMPARE(baseStyleName(), startStyle);
        compareWithReadablePlaceholders(QGuiApplication::palette(), startPalette);
        // The saved palette must be the untouched start-up one, without the readable placeholder
        // colours the light look adds.
        QCOMPARE(Theme::savedPalette(), startPalette);
    }
};

TUNEMILL_TEST_MAIN(TestTheme)
#include "tst_theme.moc"
