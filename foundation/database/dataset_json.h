#pragma once
// Dataset JSON: query results leave the server as an array of row objects,
// optionally headed by {"fieldTypes":[{"field","type","size","requerid"}...]},
// and come back from peers in the same shape.
//
//   [{"fieldTypes":[{"field":"CODIGO","type":"ftInteger","size":0,"requerid":-1},
//                   {"field":"NOME","type":"ftString","size":60,"requerid":0}]},
//    {"codigo":1,"nome":"ANA"}]
//
// An empty result still writes one row (every column empty) ending with
// "isempty":"True", and the column list then ends with an "isempty" entry.
#include <string>

#include "foundation/database/database.h"
#include "platform/core/json.h"

namespace ov::TLibFunctions {

// The field-type name of a column ("ftInteger", "ftString", ...).
std::string FieldTypeName(const db::Column& AColumn);

// The rows of the handle's DataSet, from its current record to the end.
Json DataSetToJson(IDataSet& ADataSet, bool AExportFields);
inline Json DataSetToJson(const IDataSetPtr& ADataSet, bool AExportFields) {
  return DataSetToJson(*ADataSet, AExportFields);
}
// The same from the handle's ClientDataset; 64-bit integers are written as
// text there.
Json ClientDataSetToJson(IDataSet& ADataSet, bool AExportFields);
inline Json ClientDataSetToJson(const IDataSetPtr& ADataSet, bool AExportFields) {
  return ClientDataSetToJson(*ADataSet, AExportFields);
}
// The same straight from a table (its current record to the end).
Json TableToJson(TMemTable& ATable, bool AExportFields, bool ALargeIntAsText = false);

// Fills ADataSet from the "data" array of AJson: by its column list
// (AFiedTypes) or by the names and kinds of the first row's values.
void JsonToDataSet(const Json& AJson, TMemTable& ADataSet, bool AFiedTypes);
// Raises for a JSON without a non-empty "data" array.
void JsonToDataSetDataType(const Json& AJson, TMemTable& ADataSet);
// Columns from the first row object's pairs: text values give text columns,
// any other value a floating-point column. AJson is the array of rows.
void JsonToDataSetAdapeter(const Json& AJson, TMemTable& ADataSet);

// The text of the program folder's file AFileName + ".ath", lines ended by
// CR LF; empty text when it is missing or empty.
std::string LoadFileToObject(const std::string& AFileName);

}  // namespace ov::TLibFunctions
