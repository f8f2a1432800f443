#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Value.h"

struct sqlite3;

namespace vantry {

class Database;

enum class Table { Category, Routine };
const char* tableName(Table table);

// What a cursor selects: one table, optionally one row by Counter, in an order of name columns
// (each compared with ASCII letters folded), ties broken by Counter.
struct Query {
    Table table = Table::Routine;
    std::optional<long long> counter;
    std::vector<std::string> orderBy;
};

// An updatable keyset cursor. It keeps the ordered keys of its rows, with the name columns it is
// ordered by, and reads any other field of the current row only when asked, so a cursor over a
// million routines reads no description or code. It holds no statement or transaction open
// between calls.
class Recordset {
  public:
    Recordset(sqlite3* db, Query query, std::vector<std::string> columns);
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    bool eof() const;
    void moveNext();
    void moveFirst();
    size_t recordCount() const { return keys_.size(); }

    // The current row's field by name (letter case ignored). Raises "No current record" at
    // end-of-rows, "Record is deleted" after a delete, "Item not found" for an unknown name.
    Value field(const std::string& name);

    // Insert: addNew, setField..., update. The engine assigns Counter during update.
    void addNew();
    // Change the current row: edit, setField..., update.
    void edit();
    void setField(const std::string& name, Value value);
    void update();
    void cancelUpdate();

    // The key of the row last inserted or changed through this cursor.
    long long lastModified() const;
    long long bookmark() const;
    // Makes the row with that key current, adding it to the cursor when it lies outside the
    // cursor's rows (a row inserted through a one-row cursor, say).
    void setBookmark(long long key);

    // Deletes the current row; the cursor stays on it until moved.
    void remove();

    // A new cursor over this cursor's rows whose column equals value (ASCII letters folded),
    // in this cursor's order. This cursor is not moved.
    std::unique_ptr<Recordset> filter(const std::string& column, const std::string& value) const;

    void close();
    bool isOpen() const { return db_ != nullptr; }

  private:
    Recordset(sqlite3* db, Query query, std::vector<std::string> columns, bool empty);
    void load();
    size_t columnIndex(const std::string& name) const;
    int cachedSlot(size_t column) const;
    void requireOpen() const;
    void requireCurrent() const;
    void fetchCurrent();
    void noteKey(long long key);

    enum class Pending { None, AddNew, Edit };

    // The texts of one order column for every row, packed in one buffer. Rows come in the
    // column's order, so a text equal to the one before (a routine's category) is kept once.
    struct TextColumn {
        static constexpr uint32_t kNull = UINT32_MAX;
        struct Slot {
            uint32_t begin;
            uint32_t size;
        };
        std::string bytes;
        std::vector<Slot> entries;
        std::optional<std::string_view> get(size_t row) const;
        void set(size_t row, const Value& value);
        // The slot of a text (nullptr for NULL), its bytes added unless they are the last ones.
        Slot store(const char* data, size_t size);
    };

    size_t counterColumn() const;
    std::string selectList(const std::vector<size_t>& columns) const;

    sqlite3* db_;
    Query query_;
    std::vector<std::string> columns_;
    std::vector<size_t> cachedColumns_;  // indexes into columns_ of the order columns
    std::vector<long long> keys_;
    long long maxKey_ = std::numeric_limits<long long>::min();
    std::vector<TextColumn> cache_;  // one per order column
    std::vector<bool> deleted_;
    size_t position_ = 0;
    std::optional<std::vector<Value>> currentRow_;
    Pending pending_ = Pending::None;
    std::map<size_t, Value> pendingValues_;
    std::optional<long long> lastModified_;
};

}  // namespace vantry
