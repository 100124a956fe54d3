/*
 * Stores a query result as one flat vector of cells, row after row, with the column count as
 * stride. Names resolve to a column index, which the cursor's row turns into a cell.
 */
#include "platform/db/result_table.h"

#include <stdexcept>
#include <strings.h>

namespace ov::db {
namespace {
const Value kNull;

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

ResultTable::ResultTable(std::vector<Column> columns) : columns_(std::move(columns)) {}

int ResultTable::findColumn(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (sameName(columns_[i].name, name)) return static_cast<int>(i);
  return -1;
}

size_t ResultTable::columnIndex(std::string_view name) const {
  int i = findColumn(name);
  if (i < 0) throw std::out_of_range("Field '" + std::string(name) + "' not found");
  return static_cast<size_t>(i);
}

const Value& ResultTable::field(std::string_view name) const { return field(columnIndex(name)); }

const Value& ResultTable::field(size_t column) const {
  // Tested first because at() checks no bounds; an unknown name still throws at eof, being
  // resolved earlier.
  if (eof()) return kNull;
  return at(cursor_, column);
}

void ResultTable::addColumn(Column c) {
  // A new stride would misplace stored cells: cell 2 starts row 1 with two columns, but ends row 0
  // with three.
  if (!cells_.empty()) throw std::logic_error("columns must be added before rows");
  columns_.push_back(std::move(c));
}

void ResultTable::addRow(std::vector<Value> row) {
  if (row.size() != columns_.size()) throw std::invalid_argument("row size differs from column count");
  for (auto& v : row) cells_.push_back(std::move(v));
}

// With three columns, row 2 is cells 6 to 8. The cursor stays, so removing its row leaves it on
// the following one.
void ResultTable::removeRow(size_t row) {
  if (row >= rowCount()) return;
  auto begin = cells_.begin() + static_cast<std::ptrdiff_t>(row * columns_.size());
  cells_.erase(begin, begin + static_cast<std::ptrdiff_t>(columns_.size()));
}

}  // namespace ov::db
