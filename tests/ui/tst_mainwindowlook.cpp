#include <QtTest>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTreeWidget>

#include "MainWindowFixture.h"
#include "PlaybackFixtures.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/MissingFilesDialog.h"
#include "library/SongFoldersDialog.h"
#include "program/Theme.h"
#include "requests/AccountsDialog.h"
#include "requests/IncomingRequestsWindow.h"
#include "requests/ServerAddressDialog.h"
#include "singer/BackgroundSettingsDialog.h"
#include "singer/QrOverlayWidget.h"
#include "singer/SingerWindow.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowForm.h"
#include "ui/RegularsDialog.h"
#include "ui/StartupSettingsDialog.h"
#include "widgets/ReadableColour.h"
#include "support/TestMain.h"

using MainWindowFixture::freshStart;
using MainWindowFixture::inFolder;

namespace {

// The contrast the host sees in `region` of a grabbed widget: the commonest colour there is the
// background, the pixel that stands out from it most is the ink (the core of a glyph, or an
// outline).
double inkContrast(QWidget *widget, const QRect &region)
{
    // RGB32 makes each pixel one opaque value, so equal colours land on the same key when they are
    // counted.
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
    // 1.0 is the ratio of a colour to itself, so a region of one flat colour, with no text or
    // outline in it, answers 1.0 and fails.
    double best = 1.0;
    // Pixels smoothed at a glyph's edge lie between ink and background, so they don't win. A
    // single foreign pixel could, though, so callers must keep frames and neighbours out of the
    // region.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, ReadableColour::contrast(QColor(it.key()), QColor(background)));
    return best;
}

// Searches all levels below the parent and answers the first match, or null. The type can't be
// deduced from a lambda, so callers have to name it.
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

// Made up of texts only: no such song is in the database, as the dialog is merely drawn.
MissingFileEntry missingEntry()
{
    MissingFileEntry entry;
    entry.song.artist = QStringLiteral("Artist");
    entry.song.title = QStringLiteral("Title");
    entry.whatMissing = QStringLiteral("the audio file");
    entry.expectedLocation = QStringLiteral("/music/gone.mp3");
    return entry;
}

// Names a widget in a failure message by its class and the first 40 characters of its text. Kinds
// other than labels and buttons get empty quotes.
QString describe(QWidget *widget)
{
    QString text;
    if (auto *label = qobject_cast<QLabel *>(widget))
        text = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), text.left(40));
}

// The controls the host reads or uses: labels, buttons, fields, lists, sliders.
bool isControl(QWidget *widget)
{
    // The casts accept subclasses too, so scroll bars count as sliders and tables as views. Plain
    // containers are left out, since they are meant to lie under their children.
    return qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget) ||
           qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget) ||
           qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSlider *>(widget) ||
           qobject_cast<QAbstractItemView *>(widget);
}

// Where a widget lies on the window's contents; empty when it is not on screen (hidden, or
// scrolled out of a scroll area's view).
QRect onWindow(QWidget *widget, QWidget *top)
{
    QRect rect(widget->mapTo(top, QPoint(0, 0)), widget->size());
    // Cuts the rectangle down by each ancestor in turn. A widget 100 pixels down inside a viewport
    // only 80 high is left with an empty rectangle, which then overlaps nothing.
    for (QWidget *w = widget->parentWidget(); w && w != top; w = w->parentWidget())
        rect &= QRect(w->mapTo(top, QPoint(0, 0)), w->size());
    return rect & top->rect();
}

// Controls whose text does not fit them, or that lie over one another.
QStringList layoutProblems(QWidget *top)
{
    // Works in two passes: the first gathers the visible controls and checks each one's size, the
    // second compares them in pairs.
    QStringList problems;
    QList<QWidget *> controls;
    const QList<QWidget *> all = top->findChildren<QWidget *>();
    for (QWidget *widget : all) {
        if (!widget->isVisibleTo(top) || !isControl(widget))
            continue;
        // Parts of a control (a field's clear button, a spin box's field) belong to it.
        bool part = false;
        // Looks at the ancestors up to the window but not the window itself. Without this a spin
        // box would be reported as lying over its own field.
        for (QWidget *up = widget->parentWidget(); up && up != top; up = up->parentWidget())
            part = part || isControl(up);
        if (part)
            continue;
        controls << widget;
        // A widget without a hint answers -1 for both sides, so it can't be found too small.
        const QSize needed = widget->minimumSizeHint();
        int neededHeight = needed.height();
        // A wrapped text grows taller as it gets narrower, so the height is asked for at the width
        // the widget really has.
        if (widget->hasHeightForWidth())
            neededHeight = std::max(neededHeight, widget->heightForWidth(widget->width()));
        if (widget->width() < needed.width() || widget->height() < neededHeight)
            problems << QStringLiteral("%1 is %2x%3 but needs %4x%5")
                            .arg(describe(widget)).arg(widget->width()).arg(widget->height())
                            .arg(needed.width()).arg(neededHeight);
        auto *label = qobject_cast<QLabel *>(widget);
        // The size check can miss one long word in a wrapped label, so the text is laid out again
        // at the label's width. Rich text is skipped, because its tags would be measured as
        // characters.
        if (label && label->wordWrap() && label->textFormat() == Qt::PlainText) {
            const QRect room = label->contentsRect();
            // The height of 100000 is simply no limit. Where a word can't be broken, the result is
            // wider than the room given, and that is the sign of a cut text.
            const QRect used = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000),
                                                                 Qt::TextWordWrap, label->text());
            if (used.width() > room.width())
                problems << QStringLiteral("%1 is cut at the right").arg(describe(widget));
        }
    }
    for (int i = 0; i < controls.size(); ++i) {
        const QRect a = onWindow(controls.at(i), top);
        // Starting after i takes each pair once and never compares a control with itself.
        for (int j = i + 1; j < controls.size(); ++j) {
            if (a.intersects(onWindow(controls.at(j), top)))
                problems << QStringLiteral("%1 lies over %2").arg(describe(controls.at(i)), describe(controls.at(j)));
        }
    }
    return problems;
}

} // namespace

class TestMainWindowLook : public QObject {
    Q_OBJECT

    static void showAndWait(QWidget *widget)
    {
        // Sizes and pixels can be relied on only after the window is on screen. A failed QVERIFY
        // marks the test as failed but returns from this helper alone, so the caller carries on.
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
    }

private Q_SLOTS:
    void initTestCase()
    {
        PlaybackFixtures::useFakeVideoSinks();
        // Has to come before the first window, which applies a theme; after that the defaults
        // would no longer be the untouched ones.
        Theme::captureDefaults();
    }

    // Runs after each row as well, so a dark row doesn't colour the next one.
    void cleanup() { Theme::apply(Theme::Mode::Light); }

    // Texts have to reach 4.5 to 1; outlines, handles and the tick box 3 to 1.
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
            {"volume slider handle", 3.0},
            {"search box outline", 3.0},
            {"focused search box outline", 3.0},
            {"push button outline", 3.0},
            {"library scroll bar handle", 3.0},
            {"background dialog preview text", 4.5},
            {"QR card hint", 4.5},
        };
        // Fourteen cases in two themes make 28 rows. The names are also the keys of the branches
        // in the test, so a new case needs both.
        for (const char *theme : {"light", "dark"}) {
            for (const auto &[what, needed] : cases)
                QTest::addRow("%s, %s", theme, what)
                    << QString::fromLatin1(theme) << QString::fromLatin1(what) << needed;
        }
    }

    void textsAndOutlinesCanBeRead()
    {
        QFETCH(QString, theme);
        QFETCH(QString, what);
        QFETCH(double, needed);
        const QString folder = freshStart();
        // Written before the window is built, so that it starts in this theme and needs no switch.
        QSettings().setValue(SettingsKeys::themeName, theme);
        auto window = std::make_unique<MainWindow>(inFolder(folder));
        window->resize(1400, 800);
        QWidget *target = nullptr;
        QRect region;

        // Declared after the window and so destroyed before it, which matters because some of
        // these dialogs work on the window's database.
        std::unique_ptr<QWidget> extra;
        if (what == QLatin1String("search box placeholder")) {
            showAndWait(window.get());
            target = window->searchEdit;
            // Three pixels in from each side keep the field's frame out; otherwise a strong
            // outline could pass for readable text.
            region = target->rect().adjusted(3, 3, -3, -3);
        } else if (what == QLatin1String("flashing incoming button")) {
            showAndWait(window.get());
            // Calls the timer's slot directly instead of waiting for a flash, and the next line
            // makes sure that the button is in its lit state.
            window->onIncomingRequestsFlashTick();
            QVERIFY(window->incomingRequestsFlashOn);
            target = window->incomingRequestsButton;
            region = target->rect().adjusted(3, 3, -3, -3);
        } else if (what == QLatin1String("background dialog preview text")) {
            auto *dialog = new BackgroundSettingsDialog;
            extra.reset(dialog);
            showAndWait(dialog);
            target = childWith<QLabel>(
                dialog, [](QLabel *label) { return label->text() == QStringLiteral("(nothing chosen)"); });
            // A label that wasn't found leaves the target null, which the check after the branches
            // reports with the case's name.
            region = target ? target->rect().adjusted(2, 2, -2, -2) : QRect();
        } else if (what.endsWith(QLatin1String("search box outline"))) {
            // Matches the plain and the focused outline; the two differ only in who has the focus.
            showAndWait(window.get());
            if (what.startsWith(QLatin1String("focused"))) {
                window->searchEdit->setFocus();
                QTRY_VERIFY(window->searchEdit->hasFocus());
            }
            // The field's left edge, with the row's background beside it.
            const QRect edit = window->searchEdit->geometry();
            // The parent is grabbed, because a picture of the field alone wouldn't include the
            // background next to it.
            target = window->searchEdit->parentWidget();
            // Four columns by four rows, from 3 pixels left of the field to its first column: 12
            // pixels of background against 4 of outline, so the background is sure to be the
            // commonest colour.
            region = QRect(edit.left() - 3, edit.center().y() - 2, 4, 4);
        } else if (what == QLatin1String("library scroll bar handle")) {
            showAndWait(window.get());
            QScrollBar *bar = window->ui->tableViewLibrary->horizontalScrollBar();
            // The table has to be too narrow for its columns at this window size; with no scroll
            // bar there would be nothing to measure.
            QVERIFY(bar->isVisible());
            target = bar;
            // Past the arrows: the handle and its groove.
            region = QRect(bar->width() / 4, 0, bar->width() / 2, bar->height());
        } else if (what == QLatin1String("push button outline")) {
            showAndWait(window.get());
            // "Reset" of the equaliser: its left edge, with the panel beside it.
            QWidget *button = childWith<QPushButton>(
                window.get(), [](QPushButton *b) { return b->text() == QStringLiteral("Reset"); });
            QVERIFY(button);
            // A strip of 1 by 4 pixels at the middle of the button's left edge, in the parent's
            // coordinates. Widened by 3 to the left, it gives the same 12 to 4 split as for the
            // search box.
            const QRect edge(button->mapTo(button->parentWidget(), QPoint(0, button->height() / 2 - 2)), QSize(1, 4));
            target = button->parentWidget();
            region = edge.adjusted(-3, 0, 0, 0);
        } else if (what == QLatin1String("volume slider handle")) {
            showAndWait(window.get());
            QSlider *slider = window->volumeSlider;
            // The slider's own function for filling this option is protected, so the fields that
            // decide where the handle sits are copied by hand.
            QStyleOptionSlider option;
            option.initFrom(slider);
            option.orientation = slider->orientation();
            option.minimum = slider->minimum();
            option.maximum = slider->maximum();
            option.sliderPosition = slider->sliderPosition();
            option.sliderValue = slider->value();
            option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
            target = slider;
            // The handle's top edge, with the window above it.
            const QRect handle =
                slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
            // Two rows above the handle and its first two rows. Three pixels are left off at
            // either end to stay clear of its corners.
            region = QRect(handle.left() + 3, handle.top() - 2, handle.width() - 6, 4);
        } else if (what == QLatin1String("QR card hint")) {
            SingerWindow *screen = window->singerScreen();
            // The overlay must be switched on and the background showing before the screen is
            // grabbed; the visibility check below confirms that both took effect.
            screen->setQrOverlayEnabled(true);
            screen->showBackground();
            showAndWait(screen);
            target = screen->qrOverlay();
            QVERIFY(target->isVisible());
            // The square above the caption, short of the resize grip.
            const int side = target->width();
            // On a card 200 wide the region is 188 wide, and 188 less the grip's size in height.
            region = QRect(6, 6, side - 12, side - 12 - QrOverlayWidget::gripSize);
        } else if (what == QLatin1String("background music status line")) {
            showAndWait(window.get());
            target = window->backgroundMusicStatusLabel;
            region = target->rect();
        } else if (what == QLatin1String("checklist placeholder") || what == QLatin1String("checklist port hint")) {
            auto *checklist = new StartupSettingsDialog(window->songDatabase());
            extra.reset(checklist);
            showAndWait(checklist);
            if (what == QLatin1String("checklist placeholder")) {
                // A placeholder is drawn only in an empty field, so the first field without text
                // is taken.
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
            // The reply field belongs to a conversation, so an account with a message has to exist
            // before the window loads its list.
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
            // Selecting the conversation is what makes the reply field usable, as the check on the
            // next lines confirms.
            threads->setCurrentRow(0);
            target = incoming->findChild<QLineEdit *>(QStringLiteral("replyEdit"));
            QVERIFY(target->isEnabled());
            region = target->rect().adjusted(3, 3, -3, -3);
        } else if (what == QLatin1String("missing-files tick box")) {
            auto *missing =
                new MissingFilesDialog(window->songDatabase(), {missingEntry()}, QStringLiteral("your whole library"));
            extra.reset(missing);
            showAndWait(missing);
            auto *tree = missing->findChild<QTreeWidget *>();
            QVERIFY(tree);
            // Item rectangles are in viewport coordinates, so the viewport is grabbed and not the
            // tree with its header.
            target = tree->viewport();
            const QRect row = tree->visualItemRect(tree->topLevelItem(0));
            const int indicator = tree->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, tree);
            // The tick box and a little of the row around it, before the text begins.
            region = QRect(row.left(), row.top(), indicator + 6, row.height());
        }
        // Also catches a case name that matches no branch, which leaves the target null.
        QVERIFY2(target, qPrintable(what));
        // Disabled widgets are drawn in weaker colours, so a measurement of one would say nothing
        // about normal use.
        QVERIFY(target->isEnabled());
        const double measured = inkContrast(target, region);
        // The message gives the measured ratio with two decimals, such as "3.87:1", to show how
        // far off it is.
        QVERIFY2(measured >= needed, qPrintable(QStringLiteral("%1:1").arg(measured, 0, 'f', 2)));
    }

    void disabledTickBoxLooksDisabled_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    // "Shuffle the order" can't be used in one-picture mode, and looks it: fainter than when it can.
    void disabledTickBoxLooksDisabled()
    {
        QFETCH(QString, theme);
        freshStart();
        Theme::apply(Theme::fromName(theme));
        BackgroundSettingsDialog dialog;
        showAndWait(&dialog);
        auto *shuffle = childWith<QCheckBox>(
            &dialog, [](QCheckBox *box) { return box->text() == QStringLiteral("Shuffle the order"); });
        QVERIFY(shuffle && !shuffle->isEnabled());
        const QImage disabled = shuffle->grab().toImage();
        const double disabledInk = inkContrast(shuffle, shuffle->rect());
        shuffle->setEnabled(true);
        const QImage enabled = shuffle->grab().toImage();
        const double enabledInk = inkContrast(shuffle, shuffle->rect());
        QVERIFY(disabled != enabled);
        QVERIFY2(disabledInk < enabledInk,
                 qPrintable(QStringLiteral("disabled %1:1, enabled %2:1").arg(disabledInk, 0, 'f', 2).arg(enabledInk, 0, 'f', 2)));
    }

    // Both directions are needed, because colours left behind by dark and by light would show up
    // in different rows.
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
        // Takes a new folder for each window, so nothing stored by an earlier one can change the
        // picture.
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
            // The focus frame is part of the picture, so it is put on the same widget each time.
            window.ui->tableViewLibrary->setFocus();
            // Lets pending layout and style changes finish; a picture taken before them would mix
            // old and new.
            QCoreApplication::processEvents();
            return window.grab().toImage();
        };
        QHash<QString, QImage> fresh;
        // Each window is destroyed at the end of its round, so only its picture is kept for the
        // comparison.
        for (const QString &name : {theme, other}) {
            std::unique_ptr<MainWindow> window = openWindow(name);
            showAndWait(window.get());
            fresh.insert(name, shot(*window));
        }
        // If both themes looked the same, the comparisons below would pass without any switch
        // having happened.
        QVERIFY(fresh.value(theme) != fresh.value(other));

        std::unique_ptr<MainWindow> window = openWindow(theme);
        showAndWait(window.get());
        const auto themeAction = [&window](const QString &name) {
            return name == QLatin1String("dark") ? window->darkThemeAction : window->lightThemeAction;
        };
        themeAction(other)->trigger();
        QCOMPARE(shot(*window), fresh.value(other));
        // Going back is compared as well, pixel for pixel, which finds anything the first switch
        // changed and the second didn't restore.
        themeAction(theme)->trigger();
        QCOMPARE(shot(*window), fresh.value(theme));
    }

    void nothingOverlapsOrIsCut_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QSize>("screen");
        // The room a window manager leaves for a window on such a screen (a panel and a title bar).
        for (const QSize &screen : {QSize(1366, 700), QSize(1920, 1010)}) {
            // Ten windows on two screens make 20 rows. Both checklist names end in the last branch
            // of the test, and only the setting written beforehand tells them apart.
            for (const char *what : {"main window", "start-up checklist", "checklist with a long background text",
                                     "incoming requests", "background pictures", "missing files", "song folders",
                                     "server address", "accounts", "regulars"})
                QTest::addRow("%s at %dx%d", what, screen.width(), screen.height())
                    << QString::fromLatin1(what) << screen;
        }
    }

    void nothingOverlapsOrIsCut()
    {
        QFETCH(QString, what);
        QFETCH(QSize, screen);
        const QString folder = freshStart();
        // Set before the dialog is built. The long path to a picture that doesn't exist stands for
        // the longest text this row of the checklist has to cope with.
        if (what == QLatin1String("checklist with a long background text"))
            QSettings().setValue(SettingsKeys::singerWindowBackgroundImagePath,
                                 folder + QStringLiteral("/pictures/for tonight/the venue's own/gone backdrop.png"));
        MainWindow window(inFolder(folder));
        // Declared after the main window, so the dialog goes first and never outlives the database
        // it was given.
        std::unique_ptr<QWidget> other;
        QWidget *shown = &window;
        if (what == QLatin1String("main window")) {
            // Maximised on that screen.
            const QSize least = window.minimumSizeHint();
            // Checked before resizing, because a window can't be made smaller than its minimum: on
            // too small a screen it would simply stick out.
            QVERIFY2(least.width() <= screen.width() && least.height() <= screen.height(),
                     qPrintable(QStringLiteral("needs at least %1x%2").arg(least.width()).arg(least.height())));
            window.resize(screen);
        } else {
            if (what == QLatin1String("incoming requests"))
                other = std::make_unique<IncomingRequestsWindow>(window.songDatabase());
            else if (what == QLatin1String("song folders"))
                other = std::make_unique<SongFoldersDialog>(window.songDatabase());
            else if (what == QLatin1String("server address"))
                other = std::make_unique<ServerAddressDialog>();
            else if (what == QLatin1String("accounts"))
                other = std::make_unique<AccountsDialog>(window.songDatabase());
            else if (what == QLatin1String("regulars"))
                other = std::make_unique<RegularsDialog>(window.songDatabase(), QSet<int>());
            else if (what == QLatin1String("background pictures"))
                other = std::make_unique<BackgroundSettingsDialog>();
            else if (what == QLatin1String("missing files"))
                other = std::make_unique<MissingFilesDialog>(
                    window.songDatabase(), QList<MissingFileEntry>{missingEntry()}, QStringLiteral("your whole library"));
            else
                other = std::make_unique<StartupSettingsDialog>(window.songDatabase());
            shown = other.get();
            // As the window manager places it: the size it asks for, within the screen.
            other->resize(other->sizeHint().boundedTo(screen).expandedTo(other->minimumSizeHint()));
            // The dialog was given its preferred size, cut to the screen but not below its
            // minimum. On 1366x700, a wish for 1500x600 becomes 1366x600; with a minimum width of
            // 1400 it would grow back to 1400x600 and fail here.
            QVERIFY(other->width() <= screen.width() && other->height() <= screen.height());
        }
        showAndWait(shown);
        // Layouts may still be pending after the window appears, and sizes read too early would
        // give false reports.
        QCoreApplication::processEvents();
        const QStringList problems = layoutProblems(shown);
        // Joins all the findings, one per line, so a single run shows every problem of this
        // window.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

};

// The moc include below belongs to the class above, whose Q_OBJECT stands in a .cpp file and not
// in a header.
TUNEMILL_TEST_MAIN(TestMainWindowLook)
#include "tst_mainwindowlook.moc"
