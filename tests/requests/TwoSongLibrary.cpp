#include "TwoSongLibrary.h"

#include "db/Database.h"
#include "support/SqlFixture.h"
#include "support/TestEnvironment.h"

namespace TestSupport {

bool openTwoSongLibrary(std::unique_ptr<Database> &database, std::unique_ptr<SqlFixture> &sql)
{
    const QString path = freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db");
    database = std::make_unique<Database>();
    if (!database->open(path))
        return false;
    sql = std::make_unique<SqlFixture>(path);
    return sql->exec("INSERT INTO songs (title, artist, media_type, file_path) VALUES "
                     "('Bohemian Rhapsody', 'Queen', 'video', '/k/1.mp4'), ('Dancing Queen', 'ABBA', 'video', '/k/3.mp4')");
}

} // namespace TestSupport
