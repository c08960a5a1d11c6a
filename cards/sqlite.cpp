/*
 * Wraps the SQLite C interface so that failures come back as Result errors carrying SQLite's
 * message. A Statement is prepared once, then bound, and either stepped row by row with typed
 * column reads or run with execute when no rows are expected. The column reads refuse a stored
 * type that does not match instead of letting SQLite convert it. The two transaction functions run
 * a callback between BEGIN and COMMIT and leave no transaction of their own open.
 */
#include "cards/sqlite.hpp"

#include <fmt/format.h>

namespace tavo_cards::sqlite {

using tavo_base::fail;
using tavo_base::Result;

namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_NULL:
            return "Null";
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        default:
            return "Blob";
    }
}

// Autocommit is off exactly while a transaction is open. SQLite ends the transaction itself after
// some errors, and a ROLLBACK would then fail, hence the test.
void rollback_if_open(sqlite3* db) {
    if (sqlite3_get_autocommit(db) == 0) {
        (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace

// The view borrows from text, so the optional must live until the value has been bound.
SqlValue text_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return std::string_view(*text);
}

// SQLite keeps one message per connection and later calls may replace it, so read it straight
// after the failure.
std::string error_message(sqlite3* db) {
    const char* message = sqlite3_errmsg(db);
    return message != nullptr ? message : "unknown SQLite error";
}

Result<void> exec(sqlite3* db, const char* sql) {
    char* raw = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &raw);
    // SQLite allocates the error text and the caller must free it with sqlite3_free. Taking
    // ownership before the test covers both return paths.
    const std::unique_ptr<char, decltype(&sqlite3_free)> message(raw, &sqlite3_free);
    if (rc != SQLITE_OK) {
        // The text can be null even on failure; the general description of the result code then
        // takes its place.
        return fail(message ? message.get() : sqlite3_errstr(rc));
    }
    return {};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    SqliteStmt stmt;
    // The length is passed along, so sql needs no terminating zero. Only the first statement in
    // the text is compiled.
    const int rc =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), out(stmt), nullptr);
    if (rc != SQLITE_OK) return fail(error_message(db));
    // Text with nothing but white space or comments prepares without an error and yields a null
    // statement.
    if (!stmt) return fail("SQL statement is empty");
    return Statement(db, std::move(stmt));
}

Result<void> Statement::bind_all(std::span<const SqlValue> values) {
    sqlite3_stmt* stmt = m_stmt.get();
    // SQLite refuses to bind to a statement that is in the middle of a run, so it is reset first.
    // Clearing the bindings keeps old values from surviving a call that fails halfway.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (static_cast<std::size_t>(expected) != values.size()) {
        return fail(fmt::format("wrong number of parameters: {} given, statement takes {}",
                                values.size(), expected));
    }
    // SQLite numbers parameters from 1, but columns from 0.
    int index = 1;
    for (const SqlValue& value : values) {
        int rc = SQLITE_OK;
        if (const auto* i = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt, index, *i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else if (const auto* s = std::get_if<std::string_view>(&value)) {
            // SQLITE_TRANSIENT makes SQLite copy the text at once, so the views need to be valid
            // only during this call.
            rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_null(stmt, index);
        }
        if (rc != SQLITE_OK) return fail(error_message(m_db));
        ++index;
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is copied before the reset, while it still belongs to the failed step.
    std::string message = error_message(m_db);
    sqlite3_reset(m_stmt.get());
    return fail(std::move(message));
}

Result<std::uint64_t> Statement::execute() {
    const bool has_row = TAVO_TRY(step());
    // Resets before looking at has_row, so the statement does not stay active on either path.
    sqlite3_reset(m_stmt.get());
    if (has_row) return fail("statement returned rows where none were expected");
    // SQLite counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the
    // earlier count in place.
    return static_cast<std::uint64_t>(sqlite3_changes64(m_db));
}

std::string Statement::type_error(int column) const {
    const char* name = sqlite3_column_name(m_stmt.get(), column);
    return fmt::format("invalid column type {} at index: {}, name: {}",
                       type_name(sqlite3_column_type(m_stmt.get(), column)), column,
                       name != nullptr ? name : "?");
}

Result<std::string> Statement::text(int column) const {
    // The type is tested before sqlite3_column_text, because reading a value as text can convert
    // it and make its reported type meaningless.
    if (sqlite3_column_type(m_stmt.get(), column) != SQLITE_TEXT) return fail(type_error(column));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), column));
    // The byte count is asked for after the text, so it describes the UTF-8 form just fetched.
    // Using it also keeps zero bytes inside the value.
    const int size = sqlite3_column_bytes(m_stmt.get(), column);
    return std::string(bytes != nullptr ? bytes : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL) return std::nullopt;
    return TAVO_TRY(text(column));
}

Result<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(m_stmt.get(), column) != SQLITE_INTEGER) {
        return fail(type_error(column));
    }
    return sqlite3_column_int64(m_stmt.get(), column);
}

Result<double> Statement::number(int column) const {
    const int type = sqlite3_column_type(m_stmt.get(), column);
    // Whole numbers may be stored as integers, so both numeric types are accepted: a stored 3
    // reads as 3.0.
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return fail(type_error(column));
    return sqlite3_column_double(m_stmt.get(), column);
}

Result<std::uint64_t> write_transaction(sqlite3* db,
                                        const std::function<Result<std::uint64_t>()>& body) {
    // SQLite does not nest BEGIN, so this fails when a transaction is already open. DEFERRED takes
    // no lock until the first read or write.
    TAVO_TRY(exec(db, "BEGIN DEFERRED"));
    Result<std::uint64_t> total = body();
    if (!total) {
        rollback_if_open(db);
        return total;
    }
    Result<void> committed = exec(db, "COMMIT");
    // A COMMIT that fails, for example because the database is busy, can leave the transaction
    // open. After a successful one this does nothing.
    rollback_if_open(db);
    if (!committed) return fail(std::move(committed.error()));
    return total;
}

Result<void> read_transaction(sqlite3* db, const std::function<Result<void>()>& body) {
    // Inside an open transaction the body simply joins it, and whoever began it also ends it.
    if (sqlite3_get_autocommit(db) == 0) return body();
    TAVO_TRY(exec(db, "BEGIN DEFERRED"));
    Result<void> done = body();
    // Commits even when the body failed; the body's error is then the one reported.
    Result<void> committed = exec(db, "COMMIT");
    rollback_if_open(db);
    if (!done) return done;
    return committed;
}

}  // namespace tavo_cards::sqlite
