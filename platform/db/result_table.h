#pragma once
// A query result materialised in memory: column descriptions plus rows of
// ov::Value, with lookup of columns by name and a simple record cursor.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/value.h"

namespace ov::db {

enum class ColumnType {
  Unknown,
  SmallInt,   // 16-bit
  Integer,    // 32-bit
  BigInt,     // 64-bit
  Float,      // single precision
  Double,
  Char,       // fixed length text (trailing blanks removed on read)
  VarChar,
  Date,
  Time,
  Timestamp,
  TextBlob,
  BinaryBlob,
  Boolean,
};

struct Column {
  std::string name;      // as the query returns it (alias), case kept
  std::string field;     // the underlying column, when there is one
  std::string relation;  // the table of that column, when there is one
  ColumnType type = ColumnType::Unknown;
  int scale = 0;         // 0, or minus the decimals of a NUMERIC/DECIMAL
  int length = 0;        // characters of text columns, bytes of others
  bool nullable = true;
  bool binary = false;   // text of character set OCTETS, or a binary blob

  // SMALLINT/INTEGER/BIGINT declared with decimals (NUMERIC/DECIMAL).
  bool scaled() const { return scale < 0; }
};

class ResultTable {
 public:
  ResultTable() = default;
  explicit ResultTable(std::vector<Column> columns);

  const std::vector<Column>& columns() const { return columns_; }
  size_t columnCount() const { return columns_.size(); }
  // Index of the column named `name` (letter case ignored), or -1.
  int findColumn(std::string_view name) const;
  // Same, but a missing column throws std::out_of_range naming it.
  size_t columnIndex(std::string_view name) const;

  size_t rowCount() const { return columns_.empty() ? 0 : cells_.size() / columns_.size(); }
  bool empty() const { return rowCount() == 0; }
  const Value& at(size_t row, size_t column) const { return cells_[row * columns_.size() + column]; }
  const Value& at(size_t row, std::string_view column) const { return at(row, columnIndex(column)); }
  // True when the fetch limit stopped reading before the end of the result.
  bool truncated() const { return truncated_; }

  // Record cursor, starting on the first row.
  bool eof() const { return cursor_ >= rowCount(); }
  void first() { cursor_ = 0; }
  void next() {
    if (!eof()) ++cursor_;
  }
  size_t recNo() const { return cursor_; }
  void moveTo(size_t row) { cursor_ = row; }
  // Value of a column in the current row (a null value at eof).
  const Value& field(std::string_view name) const;
  const Value& field(size_t column) const;

  // Building (the reader of this layer, and tables read back from JSON).
  void addColumn(Column c);
  void addRow(std::vector<Value> row);  // must have one value per column
  void appendCell(Value v) { cells_.push_back(std::move(v)); }
  void reserveRows(size_t n) { cells_.reserve(n * columns_.size()); }
  // Drops the rows, keeping the columns and the room they took.
  void clearRows() {
    cells_.clear();
    cursor_ = 0;
  }
  void setTruncated(bool t) { truncated_ = t; }
  void removeRow(size_t row);

 private:
  std::vector<Column> columns_;
  std::vector<Value> cells_;  // row-major
  size_t cursor_ = 0;
  bool truncated_ = false;
};

}  // namespace ov::db
