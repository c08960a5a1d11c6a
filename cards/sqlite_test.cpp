/*
 * Exercises the SQLite wrappers against a private in-memory database that each test opens for
 * itself, so no rows or open transactions carry over between tests. The statement tests follow a
 * handle from prepare through bind and step to its finalisation, and check what is refused on the
 * way. The transaction tests watch SQLite's autocommit flag, which is zero exactly while a
 * transaction is open, to see whether a wrapper ended its transaction or left the caller's alone.
 */
#include "cards/sqlite.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"

namespace tavo_cards::sqlite {
namespace {

SqliteDb memory_db() {
    SqliteDb db;
    // The handle is filled only when the `out(db)` temporary dies at the end of this statement, so
    // `db.get()` may be used from the next statement on, not within this one.
    EXPECT_EQ(sqlite3_open(":memory:", out(db)), SQLITE_OK);
    EXPECT_TRUE(exec(db.get(), "CREATE TABLE t (x INTEGER, s TEXT)"));
    return db;
}

// Walks the connection's own list of statements not yet finalised: a null previous statement asks
// for the first one, and a null result ends the walk.
int open_statements(sqlite3* db) {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
         s = sqlite3_next_stmt(db, s)) {
        ++n;
    }
    return n;
}

TEST(Statement, finalises_every_statement_it_prepared) {
    SqliteDb db = memory_db();
    {
        TAVO_ASSERT_OK_AND_ASSIGN(Statement a, Statement::prepare(db.get(), "SELECT 1"));
        TAVO_ASSERT_OK_AND_ASSIGN(Statement b, Statement::prepare(db.get(), "SELECT 2"));
        EXPECT_EQ(open_statements(db.get()), 2);
        // The move hands over the owning pointer and leaves `a` empty, so the count stays at 2 and
        // the end of the scope finalises two statements, not three.
        Statement moved = std::move(a);
        EXPECT_EQ(open_statements(db.get()), 2);
    }
    EXPECT_EQ(open_statements(db.get()), 0);
    // The unknown column already fails in prepare, and the count after it shows that a failed
    // prepare leaves no statement behind.
    EXPECT_FALSE(Statement::prepare(db.get(), "SELECT nope FROM t"));
    EXPECT_EQ(open_statements(db.get()), 0);
}

TEST(Statement, binds_values_and_reads_columns) {
    SqliteDb db = memory_db();
    TAVO_ASSERT_OK_AND_ASSIGN(Statement insert,
                              Statement::prepare(db.get(), "INSERT INTO t VALUES (?1, ?2)"));
    const std::optional<std::string> none;
    // A bound text is data and never parsed as SQL, so the quote and the semicolon come back
    // unchanged in the last row read below.
    TAVO_ASSERT_OK(insert.bind_all({std::int64_t{7}, "it's; DROP TABLE t"}));
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t changed, insert.execute());
    EXPECT_EQ(changed, 1u);
    // Binding again resets the finished run first. The INTEGER column keeps 2.5 as a real, since
    // converting it would lose the fraction.
    TAVO_ASSERT_OK(insert.bind_all({2.5, text_or_null(none)}));
    TAVO_ASSERT_OK(insert.execute());

    TAVO_ASSERT_OK_AND_ASSIGN(Statement select,
                              Statement::prepare(db.get(), "SELECT x, s FROM t ORDER BY x"));
    // Ordering by x puts 2.5 before 7, the reverse of the insertion order, so the row with the
    // NULL text comes first.
    TAVO_ASSERT_OK_AND_ASSIGN(bool row, select.step());
    ASSERT_TRUE(row);
    EXPECT_EQ(*select.number(0), 2.5);
    // A real is refused instead of being cut to 2.
    EXPECT_FALSE(select.integer(0));
    EXPECT_EQ(*select.optional_text(1), std::nullopt);
    TAVO_EXPECT_ERROR_TEXT(select.text(1), "invalid column type Null at index: 1, name: s");
    TAVO_ASSERT_OK_AND_ASSIGN(row, select.step());
    ASSERT_TRUE(row);
    EXPECT_EQ(*select.integer(0), 7);
    EXPECT_EQ(*select.text(1), "it's; DROP TABLE t");
    TAVO_ASSERT_OK_AND_ASSIGN(row, select.step());
    EXPECT_FALSE(row);
}

TEST(Statement, refuses_wrong_parameter_count_and_rows_from_execute) {
    SqliteDb db = memory_db();
    TAVO_ASSERT_OK_AND_ASSIGN(Statement insert,
                              Statement::prepare(db.get(), "INSERT INTO t VALUES (?1, ?2)"));
    TAVO_EXPECT_ERROR_TEXT(insert.bind_all({std::int64_t{1}}),
                           "wrong number of parameters: 1 given, statement takes 2");
    TAVO_ASSERT_OK_AND_ASSIGN(Statement select, Statement::prepare(db.get(), "SELECT 1"));
    TAVO_ASSERT_OK(select.bind_all({}));
    // The SELECT yields a row, which execute treats as an error.
    EXPECT_FALSE(select.execute());
}

TEST(WriteTransaction, commits_on_success_and_rolls_back_on_failure) {
    SqliteDb db = memory_db();
    const auto insert_then = [&](bool fail_after) {
        return write_transaction(db.get(), [&]() -> tavo_base::Result<std::uint64_t> {
            TAVO_TRY(exec(db.get(), "INSERT INTO t VALUES (1, 'a')"));
            // The failure comes after the insert, so there is a row for the rollback to remove.
            if (fail_after) return tavo_base::fail("stop");
            return 1;
        });
    };
    TAVO_EXPECT_ERROR_TEXT(insert_then(true), "stop");
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t written, insert_then(false));
    EXPECT_EQ(written, 1u);
    TAVO_ASSERT_OK_AND_ASSIGN(Statement count,
                              Statement::prepare(db.get(), "SELECT COUNT(*) FROM t"));
    ASSERT_TRUE(*count.step());
    // One row, not two: the row of the failed call is gone and that of the second call was
    // committed.
    EXPECT_EQ(*count.integer(0), 1);
}

// SQLite does not nest BEGIN, so the error comes from starting the transaction; the body itself
// would have succeeded with 0.
TEST(WriteTransaction, fails_inside_an_open_transaction) {
    SqliteDb db = memory_db();
    ASSERT_TRUE(exec(db.get(), "BEGIN"));
    const auto result =
        write_transaction(db.get(), []() -> tavo_base::Result<std::uint64_t> { return 0; });
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("within a transaction"), std::string::npos) << result.error();
}

TEST(ReadTransaction, ends_its_own_transaction_and_joins_an_open_one) {
    SqliteDb db = memory_db();
    bool inside = false;
    const auto note = [&]() -> tavo_base::Result<void> {
        inside = sqlite3_get_autocommit(db.get()) == 0;
        return {};
    };
    ASSERT_TRUE(read_transaction(db.get(), note));
    EXPECT_TRUE(inside);
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);

    const auto failing = read_transaction(
        db.get(), []() -> tavo_base::Result<void> { return tavo_base::fail("lookup failed"); });
    TAVO_EXPECT_ERROR_TEXT(failing, "lookup failed");
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);

    ASSERT_TRUE(exec(db.get(), "BEGIN"));
    // Cleared because the first call left it true, which would hide a body that never ran.
    inside = false;
    ASSERT_TRUE(read_transaction(db.get(), note));
    EXPECT_TRUE(inside);
    EXPECT_EQ(sqlite3_get_autocommit(db.get()), 0);  // the caller's transaction stays open
}

}  // namespace
}  // namespace tavo_cards::sqlite
