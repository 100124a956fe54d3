#pragma once
// Row to model: copies a result row into a model, field by field, applying
// the NULL sentinel rule of integer fields.
#include <memory>
#include <vector>

#include "foundation/database/data_row.h"
#include "foundation/models/model_base.h"

namespace ov::TDAOFunctions {

// Column positions of a class's fields in a result (-1: no such column). A
// field whose name is longer than Firebird's 31-character identifiers reads
// the column named by its first 31 characters.
std::vector<int> ColumnMap(const TModelInfo& info, const IDataRow& row);

// Fills every field of ARecord whose column (the field name less its first
// letter) is in the row; other fields keep their values. Raises
// "Invalid class typecast" for a column that a Boolean field cannot read.
void FillRecord(TModelBase& ARecord, const IDataRow& ADataSet);
void FillRecord(TModelBase& ARecord, const IDataRow& ADataSet, const std::vector<int>& columns);

// One new T per row, from the current row to the end.
template <class T>
void FillArray(std::vector<std::unique_ptr<T>>& AArray, IDataRows& ADataSet) {
  AArray.clear();
  if (const auto n = ADataSet.recordCount(); n > 0) AArray.reserve(static_cast<size_t>(n));
  std::vector<int> columns;
  bool mapped = false;
  while (!ADataSet.eof()) {
    auto m = std::make_unique<T>();
    if (!mapped) {
      columns = ColumnMap(m->modelInfo(), ADataSet);
      mapped = true;
    }
    FillRecord(*m, ADataSet, columns);
    AArray.push_back(std::move(m));
    ADataSet.next();
  }
}

}  // namespace ov::TDAOFunctions
