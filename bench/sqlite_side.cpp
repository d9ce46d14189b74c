// SQLite reference side of the cases.
#include "sqlite_side.h"

#include <sqlite3.h>

#include <stdexcept>

namespace bench {

namespace {

// SQLITE_ROW and SQLITE_DONE are how a step reports success, so they pass as SQLITE_OK does. The
// message is the connection's latest error, so call this before using the connection again.
void check(int code, sqlite3* db, char const* what) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

} // namespace

SqlStatement::SqlStatement(sqlite3* db, std::string const& text) {
    check(sqlite3_prepare_v2(db, text.c_str(), int(text.size()), &m_stmt, nullptr), db, "prepare");
}

SqlStatement::~SqlStatement() {
    sqlite3_finalize(m_stmt);
}

std::size_t SqlStatement::stepAll() {
    std::size_t rows = 0;
    int code;
    while ((code = sqlite3_step(m_stmt)) == SQLITE_ROW) {
        ++rows;
    }
    // The loop ends on any code but SQLITE_ROW, so only this check tells the end of the rows from
    // a failure. A statement without result rows gives 0.
    check(code, sqlite3_db_handle(m_stmt), "step");
    // Makes the statement ready to run again; its bound parameters keep their values.
    sqlite3_reset(m_stmt);
    return rows;
}

SqlDatabase::SqlDatabase() {
    check(sqlite3_open(":memory:", &m_db), m_db, "open");
    exec("CREATE TABLE alarms(id INTEGER PRIMARY KEY, state INTEGER, priority INTEGER,"
         " area TEXT, message TEXT, raised INTEGER, acked INTEGER)");
    // Prepared after the table is created, since preparing resolves the table and column names.
    m_update = new SqlStatement(
        m_db, "UPDATE alarms SET state = ?2, priority = ?3, raised = ?4, acked = ?5 WHERE id = ?1");
}

SqlDatabase::~SqlDatabase() {
    // The statement must be finalized first: sqlite3_close refuses to close a connection that
    // still has prepared statements.
    delete m_update;
    sqlite3_close(m_db);
}

void SqlDatabase::exec(std::string const& text) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copies the text before SQLite's buffer is freed.
        std::string const message = error != nullptr ? error : "exec failed";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

void SqlDatabase::load(std::vector<Alarm> const& alarms) {
    // Without an explicit transaction each insert would commit on its own.
    exec("BEGIN");
    SqlStatement insert(m_db, "INSERT INTO alarms VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    auto const& areas = areaNames();
    for (Alarm const& a : alarms) {
        sqlite3_stmt* s = insert.get();
        sqlite3_bind_int64(s, 1, a.key);
        sqlite3_bind_int64(s, 2, a.state);
        sqlite3_bind_int64(s, 3, a.priority);
        std::string const& area = areas[std::size_t(a.area)];
        // SQLITE_STATIC makes SQLite use the string in place, without a copy, so it must outlive
        // the step below. The area list and the records both do.
        sqlite3_bind_text(s, 4, area.c_str(), int(area.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 5, a.message.c_str(), int(a.message.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 6, a.raised);
        sqlite3_bind_int(s, 7, a.acked ? 1 : 0);
        check(sqlite3_step(s), m_db, "insert");
        sqlite3_reset(s);
    }
    exec("COMMIT");
}

// Parameter 1 is the key, though it stands last in the SQL. Area and message are left alone, and a
// key with no row changes nothing and raises no error.
void SqlDatabase::update(Alarm const& a) {
    sqlite3_stmt* s = m_update->get();
    sqlite3_bind_int64(s, 1, a.key);
    sqlite3_bind_int64(s, 2, a.state);
    sqlite3_bind_int64(s, 3, a.priority);
    sqlite3_bind_int64(s, 4, a.raised);
    sqlite3_bind_int(s, 5, a.acked ? 1 : 0);
    check(sqlite3_step(s), m_db, "update");
    sqlite3_reset(s);
}

std::int64_t sqliteMemoryUsed() {
    return sqlite3_memory_used();
}

} // namespace bench
