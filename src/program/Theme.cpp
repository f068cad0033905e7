#include "program/Theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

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

QPalette darkPalette()
{
    const QColor window(45, 45, 45);
    const QColor disabled(127, 127, 127);
    QPalette p;
    p.setBrush(QPalette::All, QPalette::Window, window);
    p.setBrush(QPalette::All, QPalette::WindowText, QColor(Qt::white));
    p.setBrush(QPalette::All, QPalette::Base, QColor(30, 30, 30));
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
    return p;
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
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (mode == Mode::Dark) {
        if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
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
        if (QStyle *style = QStyleFactory::create(look.styleName))
            QApplication::setStyle(style);
    }
    QApplication::setPalette(look.palette);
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
