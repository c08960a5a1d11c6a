#pragma once
// SQLite through its C API: one owning handle per resource, a statement that binds and steps with
// Result, and the shared write protocol ("BEGIN DEFERRED" ... "COMMIT", "ROLLBACK" on failure).

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"

namespace tavo_cards::sqlite {

struct SqliteClose {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct SqliteFinalize {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

using SqliteDb = std::unique_ptr<sqlite3, SqliteClose>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// Lets a C function fill an owning handle through a `T**` out-parameter:
// sqlite3_prepare_v2(db, sql, -1, out(stmt), nullptr). The handle adopts the pointer when the
// adaptor goes away at the end of the full expression.
template <class Handle>
class OutPtr {
  public:
    explicit OutPtr(Handle& handle) : m_handle(handle) {}
    OutPtr(const OutPtr&) = delete;
    OutPtr& operator=(const OutPtr&) = delete;
    ~OutPtr() { m_handle.reset(m_raw); }
    operator typename Handle::pointer *() { return &m_raw; }

  private:
    Handle& m_handle;
    typename Handle::pointer m_raw = nullptr;
};

template <class Handle>
OutPtr<Handle> out(Handle& handle) {
    return OutPtr<Handle>(handle);
}

// One value bound to a statement parameter.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string_view>;

// NULL for an absent text.
SqlValue text_or_null(const std::optional<std::string>& text);

// The connection's current error message.
std::string error_message(sqlite3* db);

// Runs SQL without parameters (fixed statements only, never built from input).
tavo_base::Result<void> exec(sqlite3* db, const char* sql);

class Statement {
  public:
    static tavo_base::Result<Statement> prepare(sqlite3* db, std::string_view sql);

    // Resets the statement and binds `values` as ?1, ?2, ...; their number must equal the
    // statement's parameter count.
    tavo_base::Result<void> bind_all(std::span<const SqlValue> values);
    tavo_base::Result<void> bind_all(std::initializer_list<SqlValue> values) {
        return bind_all(std::span<const SqlValue>(values.begin(), values.size()));
    }
    // Steps once: true when a row is ready, false when done.
    tavo_base::Result<bool> step();
    // Ends the current run: the statement releases the read lock it holds and can run again.
    void reset() noexcept { sqlite3_reset(m_stmt.get()); }
    // Runs a statement that must not return rows; yields the rows it changed.
    tavo_base::Result<std::uint64_t> execute();

    // Column readers for the current row; failures name the column.
    tavo_base::Result<std::string> text(int column) const;
    tavo_base::Result<std::optional<std::string>> optional_text(int column) const;
    tavo_base::Result<std::int64_t> integer(int column) const;
    tavo_base::Result<double> number(int column) const;

  private:
    Statement(sqlite3* db, SqliteStmt stmt) : m_db(db), m_stmt(std::move(stmt)) {}
    std::string type_error(int column) const;

    sqlite3* m_db;
    SqliteStmt m_stmt;
};

// The write protocol of every multi-row write: "BEGIN DEFERRED", then `body` (which yields the
// number of rows it changed), then "COMMIT". A failed body or commit is rolled back with
// "ROLLBACK" when the connection is still inside a transaction, and its error is returned.
tavo_base::Result<std::uint64_t> write_transaction(
    sqlite3* db, const std::function<tavo_base::Result<std::uint64_t>()>& body);

// Runs `body` in one read transaction ("BEGIN DEFERRED" ... "COMMIT"), so that its statements
// share one lock on the file instead of taking one each. Inside a transaction that is already
// open the body simply joins it. A failed body ends the transaction all the same.
tavo_base::Result<void> read_transaction(sqlite3* db,
                                         const std::function<tavo_base::Result<void>()>& body);

}  // namespace tavo_cards::sqlite
