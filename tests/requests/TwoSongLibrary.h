#pragma once

#include <memory>

class Database;

namespace TestSupport {

class SqlFixture;

// A library in a fresh folder holding two songs: "Bohemian Rhapsody" by Queen (id 1) and
// "Dancing Queen" by ABBA (id 2). `sql` reaches the same file.
bool openTwoSongLibrary(std::unique_ptr<Database> &database, std::unique_ptr<SqlFixture> &sql);

} // namespace TestSupport
