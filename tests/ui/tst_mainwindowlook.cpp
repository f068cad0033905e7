#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QStyle>
#include <QTreeWidget>

#include "MainWindowFixture.h"
#include "PlaybackFixtures.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/MissingFilesDialog.h"
#include "program/Theme.h"
#include "requests/IncomingRequestsWindow.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowForm.h"
#include "ui/StartupSettingsDialog.h"
#include "support/TestMain.h"

using MainWindowFixture::freshStart;
using MainWindowFixture::inFolder;

namespace {

double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb colour)
{
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast the host sees in `region` of a grabbed widget: the commonest colour there is the
// background, the pixel that stands out from it most is the ink (the core of a glyph, or an
// outline).
double inkContrast(QWidget *widget, const QRect &region)
{
    const QImage image = widget->grab(region).toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(it.key(), background));
    return best;
}

template <typename T>
T *childWith(QWidget *parent, const std::function<bool(T *)> &test)
{
    const QList<T *> all = parent->findChildren<T *>();
    for (T *child : all) {
        if (test(child))
            return child;
    }
    return nullptr;
}

} // namespace

class TestMainWindowLook : public QObject {
    Q_OBJECT

    static void showAndWait(QWidget *widget)
    {
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
    }

private Q_SLOTS:
    void initTestCase()
    {
        PlaybackFixtures::useFakeVideoSinks();
        Theme::captureDefaults();
    }

    void cleanup() { Theme::apply(Theme::Mode::Light); }

    void textsAndOutlinesCanBeRead_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("what");
        QTest::addColumn<double>("needed");
        const QList<std::pair<const char *, double>> cases = {
            {"search box placeholder", 4.5},
            {"checklist placeholder", 4.5},
            {"incoming reply placeholder", 4.5},
            {"missing-files tick box", 3.0},
            {"flashing incoming button", 4.5},
            {"background music status line", 4.5},
            {"checklist port hint", 4.5},
        };
        for (const char *theme : {"light", "dark"}) {
            for (const auto &[what, needed] : cases)
                QTest::addRow("%s, %s", theme, what) << QString::fromLatin1(theme) << QString::fromLatin1(what) << needed;
        }
    }

    void textsAndOutlinesCanBeRead()
    {
        QFETCH(QString, theme);
        QFETCH(QString, what);
        QFETCH(double, needed);
        const QString folder = freshStart();
        QSettings().setValue(SettingsKeys::themeName, theme);
        auto window = std::make_unique<MainWindow>(inFolder(folder));
        window->resize(1400, 800);
        QWidget *target = nullptr;
        QRect region;

        std::unique_ptr<QWidget> extra;
        if (what == QLatin1String("search box placeholder")) {
            showAndWait(window.get());
            target = window->searchEdit;
            region = target->rect().adjusted(3, 3, -3, -3);
        } else if (what == QLatin1String("flashing incoming button")) {
            showAndWait(window.get());
            window->onIncomingRequestsFlashTick();
            QVERIFY(window->incomingRequestsFlashOn);
            target = window->incomingRequestsButton;
            region = target->rect().adjusted(3, 3, -3, -3);
        } else if (what == QLatin1String("background music status line")) {
            showAndWait(window.get());
            target = window->backgroundMusicStatusLabel;
            region = target->rect();
        } else if (what == QLatin1String("checklist placeholder") || what == QLatin1String("checklist port hint")) {
            auto *checklist = new StartupSettingsDialog(window->songDatabase());
            extra.reset(checklist);
            showAndWait(checklist);
            if (what == QLatin1String("checklist placeholder")) {
                target = childWith<QLineEdit>(checklist, [](QLineEdit *edit) { return edit->text().isEmpty(); });
                region = target->rect().adjusted(3, 3, -3, -3);
            } else {
                target = childWith<QLabel>(checklist, [](QLabel *label) {
                    return label->text().startsWith(QStringLiteral("What singers' phones connect to"));
                });
                region = target->rect();
            }
        } else if (what == QLatin1String("incoming reply placeholder")) {
            Database *db = window->songDatabase();
            const int account = db->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("Ann"),
                                                  QStringLiteral("1234"))
                                    .value_or(-1);
            QVERIFY(db->sendChatMessage(account, QStringLiteral("Hello"), false));
            auto *incoming = new IncomingRequestsWindow(db);
            extra.reset(incoming);
            incoming->refreshChat();
            showAndWait(incoming);
            auto *threads = incoming->findChild<QListWidget *>(QStringLiteral("threadList"));
            QVERIFY(threads);
            threads->setCurrentRow(0);
            target = incoming->findChild<QLineEdit *>(QStringLiteral("replyEdit"));
            QVERIFY(target->isEnabled());
            region = target->rect().adjusted(3, 3, -3, -3);
        } else if (what == QLatin1String("missing-files tick box")) {
            MissingFileEntry entry;
            entry.song.artist = QStringLiteral("Artist");
            entry.song.title = QStringLiteral("Title");
            entry.whatMissing = QStringLiteral("the audio file");
            entry.expectedLocation = QStringLiteral("/music/gone.mp3");
            auto *missing = new MissingFilesDialog(window->songDatabase(), {entry}, QStringLiteral("your whole library"));
            extra.reset(missing);
            showAndWait(missing);
            auto *tree = missing->findChild<QTreeWidget *>();
            QVERIFY(tree);
            target = tree->viewport();
            const QRect row = tree->visualItemRect(tree->topLevelItem(0));
            const int indicator = tree->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, tree);
            // The tick box and a little of the row around it, before the text begins.
            region = QRect(row.left(), row.top(), indicator + 6, row.height());
        }
        QVERIFY2(target, qPrintable(what));
        QVERIFY(target->isEnabled());
        if (qEnvironmentVariableIsSet("TUNEMILL_SHOT"))
            target->grab(region).save(qEnvironmentVariable("TUNEMILL_SHOT") + QStringLiteral("/%1-%2.png").arg(theme, what));
        const double measured = inkContrast(target, region);
        QVERIFY2(measured >= needed, qPrintable(QStringLiteral("%1:1").arg(measured, 0, 'f', 2)));
    }

    void switchedThemeLooksLikeAFreshStart_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("other");
        QTest::newRow("light, dark, light") << QStringLiteral("light") << QStringLiteral("dark");
        QTest::newRow("dark, light, dark") << QStringLiteral("dark") << QStringLiteral("light");
    }

    // A switch either way looks exactly like a fresh start in that theme.
    void switchedThemeLooksLikeAFreshStart()
    {
        QFETCH(QString, theme);
        QFETCH(QString, other);
        const auto openWindow = [](const QString &name) {
            const QString folder = freshStart();
            QSettings().setValue(SettingsKeys::themeName, name);
            auto window = std::make_unique<MainWindow>(inFolder(folder));
            window->resize(1400, 800);
            return window;
        };
        const auto shot = [](MainWindow &window) {
            // The columns are where the host left them, whatever the theme.
            window.columnSplitter->setSizes({400, 500, 500});
            window.ui->tableViewLibrary->setFocus();
            QCoreApplication::processEvents();
            return window.grab().toImage();
        };
        QHash<QString, QImage> fresh;
        for (const QString &name : {theme, other}) {
            std::unique_ptr<MainWindow> window = openWindow(name);
            showAndWait(window.get());
            fresh.insert(name, shot(*window));
        }
        QVERIFY(fresh.value(theme) != fresh.value(other));

        std::unique_ptr<MainWindow> window = openWindow(theme);
        showAndWait(window.get());
        const auto themeAction = [&window](const QString &name) {
            return name == QLatin1String("dark") ? window->darkThemeAction : window->lightThemeAction;
        };
        themeAction(other)->trigger();
        QCOMPARE(shot(*window), fresh.value(other));
        themeAction(theme)->trigger();
        QCOMPARE(shot(*window), fresh.value(theme));
    }
};

TUNEMILL_TEST_MAIN(TestMainWindowLook)
#include "tst_mainwindowlook.moc"
