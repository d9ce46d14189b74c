// The reference side: an in-memory SQLite database holding the alarm table,
// used as a user would, with prepared statements and bound parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alarm_data.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bench {

// One prepared statement, finalized on destruction.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, std::string const& text);
    ~SqlStatement();
    SqlStatement(SqlStatement const&) = delete;
    SqlStatement& operator=(SqlStatement const&) = delete;

    sqlite3_stmt* get() const noexcept { return m_stmt; }
    // Steps through every row; gives the number of rows.
    std::size_t stepAll();

private:
    sqlite3_stmt* m_stmt = nullptr;
};

class SqlDatabase {
public:
    // An empty in-memory database with the alarm table (no index besides the
    // integer primary key, which is SQLite's row id).
    SqlDatabase();
    ~SqlDatabase();
    SqlDatabase(SqlDatabase const&) = delete;
    SqlDatabase& operator=(SqlDatabase const&) = delete;

    sqlite3* get() const noexcept { return m_db; }
    // Inserts the records in one transaction.
    void load(std::vector<Alarm> const& alarms);
    // Writes the changed fields of one record back (by primary key).
    void update(Alarm const& alarm);
    void exec(std::string const& text);

private:
    sqlite3* m_db = nullptr;
    SqlStatement* m_update = nullptr;
};

// Bytes SQLite holds at the moment (all connections of the process).
std::int64_t sqliteMemoryUsed();

} // namespace bench
