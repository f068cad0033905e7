#include "program/Theme.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "widgets/ReadableColour.h"

namespace Theme {

namespace {

struct SavedLook {
    QPalette palette;
    QString styleName;
    bool captured = false;
};

SavedLook &savedLook()
{
    static SavedLook look;
    return look;
}

const char *const darkStyleSheet =
    "QGroupBox { border: 1px solid #5a5a5a; margin-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; color: #e0e0e0; }"
    "QToolTip { color: #ffffff; background-color: #2d2d2d; border: 1px solid #5a5a5a; }";

// Placeholder texts, and the muted labels drawn in their role, readable on fields and windows.
QPalette withReadablePlaceholders(QPalette palette)
{
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor window = palette.color(group, QPalette::Window);
        const QColor placeholder = ReadableColour::over(palette.color(group, QPalette::PlaceholderText), base);
        const QColor text = palette.color(group, QPalette::Text);
        palette.setColor(group, QPalette::PlaceholderText,
                         ReadableColour::firstReadable(placeholder, text, {base, window}, ReadableColour::text));
    }
    return palette;
}

// The base style, with the outlines of tick boxes, option buttons, input fields, push buttons,
// slider and scroll-bar handles drawn so that they stand out from the window and the field.
// Styles such as Fusion take those outlines from the window and highlight colours; they are
// handed colours that give readable outlines, and nothing else changes.
class ReadableOutlineStyle : public QProxyStyle {
public:
    explicit ReadableOutlineStyle(QStyle *base)
        : QProxyStyle(base)
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        switch (element) {
        case PE_IndicatorCheckBox:
        case PE_IndicatorRadioButton:
        case PE_FrameLineEdit:
        case PE_PanelButtonCommand:
            drawWithOutline(option,
                            [&](const QStyleOption *o) { QProxyStyle::drawPrimitive(element, o, painter, widget); });
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control != CC_SpinBox && control != CC_ComboBox && control != CC_Slider && control != CC_ScrollBar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        drawWithOutline(option, [&](const QStyleOption *o) {
            QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex *>(o), painter, widget);
        });
    }

private:
    template <typename Draw>
    static void drawWithOutline(const QStyleOption *option, Draw draw)
    {
        drawCopy<QStyleOptionSlider>(option, draw) || drawCopy<QStyleOptionSpinBox>(option, draw) ||
            drawCopy<QStyleOptionComboBox>(option, draw) || drawCopy<QStyleOptionButton>(option, draw) ||
            drawCopy<QStyleOptionFrame>(option, draw) || drawCopy<QStyleOptionViewItem>(option, draw) ||
            drawCopy<QStyleOption>(option, draw);
    }

    // Draws a copy of the option, when it is an Option, with the outline palette.
    template <typename Option, typename Draw>
    static bool drawCopy(const QStyleOption *option, Draw &draw)
    {
        const auto *typed = qstyleoption_cast<const Option *>(option);
        if (!typed)
            return false;
        Option copy(*typed);
        copy.palette = outlinePalette(option->palette);
        draw(&copy);
        return true;
    }

    // Fusion's outline is the window colour darkened by 140 %, a focused one the highlight
    // darkened by 125 %.
    static QPalette outlinePalette(QPalette palette)
    {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor window = palette.color(group, QPalette::Window);
            const QColor base = palette.color(group, QPalette::Base);
            const QColor text = palette.color(group, QPalette::WindowText);
            const QColor outline =
                ReadableColour::firstReadable(window.darker(140), text, {window, base}, ReadableColour::outline);
            const QColor focused = ReadableColour::firstReadable(palette.color(group, QPalette::Highlight).darker(125),
                                                                 text, {window, base}, ReadableColour::outline);
            palette.setColor(group, QPalette::Window, outline.lighter(140));
            palette.setColor(group, QPalette::Highlight, focused.lighter(125));
        }
        return palette;
    }
};

// The named style with readable outlines, or null when it can't be made.
QStyle *readableStyle(const QString &name)
{
    QStyle *base = QStyleFactory::create(name);
    return base ? new ReadableOutlineStyle(base) : nullptr;
}

QPalette darkPalette()
{
    const QColor window(45, 45, 45);
    const QColor disabled(127, 127, 127);
    QPalette p;
    p.setBrush(QPalette::All, QPalette::Window, window);
    p.setBrush(QPalette::All, QPalette::WindowText, QColor(Qt::white));
    // A control that can't be used is drawn greyed out, its field in the window's colour.
    p.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setBrush(QPalette::All, QPalette::Base, QColor(30, 30, 30));
    p.setBrush(QPalette::Disabled, QPalette::Base, window);
    p.setBrush(QPalette::All, QPalette::AlternateBase, window);
    p.setBrush(QPalette::All, QPalette::ToolTipBase, window);
    p.setBrush(QPalette::All, QPalette::ToolTipText, QColor(Qt::white));
    p.setBrush(QPalette::All, QPalette::Text, QColor(Qt::white));
    p.setBrush(QPalette::Disabled, QPalette::Text, disabled);
    p.setBrush(QPalette::All, QPalette::Button, window);
    p.setBrush(QPalette::All, QPalette::ButtonText, QColor(Qt::white));
    p.setBrush(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setBrush(QPalette::All, QPalette::BrightText, QColor(Qt::red));
    p.setBrush(QPalette::All, QPalette::Link, QColor(100, 170, 255));
    p.setBrush(QPalette::All, QPalette::Highlight, QColor(64, 128, 200));
    p.setBrush(QPalette::All, QPalette::HighlightedText, QColor(Qt::white));
    p.setBrush(QPalette::Disabled, QPalette::HighlightedText, disabled);
    return withReadablePlaceholders(p);
}

// A widget with a style sheet of its own keeps the colours it was polished with across a change
// of the application's look; setting its sheet again polishes it in the new look.
void repolishOwnStyleSheets()
{
    const QList<QWidget *> widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        const QString sheet = widget->styleSheet();
        if (sheet.isEmpty())
            continue;
        widget->setStyleSheet(QString());
        widget->setStyleSheet(sheet);
    }
}

void applyLook(Mode mode)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (mode == Mode::Dark) {
        if (QStyle *fusion = readableStyle(QStringLiteral("Fusion")))
            QApplication::setStyle(fusion);
        QApplication::setPalette(darkPalette());
        if (app)
            app->setStyleSheet(QString::fromLatin1(darkStyleSheet));
        return;
    }
    if (app)
        app->setStyleSheet(QString());
    const SavedLook &look = savedLook();
    if (!look.styleName.isEmpty()) {
        if (QStyle *style = readableStyle(look.styleName))
            QApplication::setStyle(style);
    }
    QApplication::setPalette(withReadablePlaceholders(look.palette));
}

} // namespace

void captureDefaults()
{
    SavedLook &look = savedLook();
    if (look.captured)
        return;
    look.palette = QGuiApplication::palette();
    QStyle *style = QApplication::style();
    // Qt's factory styles may carry their key only as name().
    look.styleName = style ? (style->objectName().isEmpty() ? style->name() : style->objectName()) : QString();
    look.captured = true;
}

void apply(Mode mode)
{
    captureDefaults();
    applyLook(mode);
    repolishOwnStyleSheets();
}

Mode fromName(const QString &name)
{
    return name == QLatin1String("dark") ? Mode::Dark : Mode::Light;
}

QString nameOf(Mode mode)
{
    return mode == Mode::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

QPalette savedPalette()
{
    return savedLook().palette;
}

QString savedStyleName()
{
    return savedLook().styleName;
}

bool defaultsCaptured()
{
    return savedLook().captured;
}

} // namespace Theme
