#include <QApplication>
#include <QDir>

#include "core/DataFolder.h"
#include "core/Logging.h"
#include "db/Database.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tunemill"));
    QApplication::setApplicationName(QStringLiteral("Tunemill"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    Logging::ensureDefaultLogger();

    const QString dataFolder = DataFolder::path();
    QString error;
    if (!DataFolder::ensure(dataFolder, &error))
        spdlog::error("[Main] {}", error);
    spdlog::info("[Main] Tunemill {} starting", "0.3.6");

    // The main window is still to come: for now the program opens the song library and exits.
    Database database;
    const QString path = dataFolder + QStringLiteral("/tunemill.db");
    if (!database.open(path)) {
        spdlog::error("[Main] Database failed to open at {} - check the log for details.", path);
        return 1;
    }
    return 0;
}
