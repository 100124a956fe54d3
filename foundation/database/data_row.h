#pragma once
// What the model fillers need of a result row: columns found by name (letter
// case ignored), each with its value and its type. The database layer's
// result tables implement these; tests use small in-memory rows.
#include <cstdint>
#include <string_view>

#include "platform/core/value.h"

namespace ov {

// The column type as the database declared it.
enum class TRowFieldType : uint8_t {
  ftUnknown, ftInteger, ftLargeint, ftFloat, ftString, ftDate, ftTime, ftDateTime, ftBoolean, ftBlob
};

class IDataRow {
 public:
  virtual ~IDataRow() = default;
  // Position of the column of that name, letter case ignored; -1 when none.
  virtual int columnIndex(std::string_view name) const = 0;
  // The current row's value of a column (null for SQL NULL) and its type.
  virtual const Value& value(int index) const = 0;
  virtual TRowFieldType type(int index) const = 0;
};

// A result positioned on its current row.
class IDataRows : public IDataRow {
 public:
  virtual bool eof() const = 0;
  virtual void next() = 0;
  // Rows in the result, when known (-1 otherwise).
  virtual int64_t recordCount() const { return -1; }
};

}  // namespace ov
