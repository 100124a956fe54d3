#pragma once
// A client data set's XML data packet read into a row set:
//
//   <DATAPACKET Version="2.0"><METADATA><FIELDS>
//     <FIELD attrname="CNPJ" fieldtype="string" WIDTH="14"/>
//     <FIELD attrname="ID" fieldtype="i4"/></FIELDS><PARAMS/></METADATA>
//   <ROWDATA><ROW CNPJ="12345678000190" ID="7"/></ROWDATA></DATAPACKET>
//
// Field types: "i1" to "i8" and "ui1" to "ui4" whole numbers, "r8", "fixed"
// and "fixedFMT" decimals (written with "."), "boolean" ("TRUE"/"FALSE"),
// "date" (YYYYMMDD), "time" (hh:mm:ss[mmm]), "dateTime" and "SQLdateTime"
// (YYYYMMDDThh:mm:ss[mmm]), "bin.hex" with SUBTYPE "Text" a text blob; any
// other type is read as text. A row without a field's attribute holds null
// there.
#include <string_view>

#include "foundation/database/database.h"

namespace ov::TLibFunctions {

// Replaces ADataSet's columns and rows with the packet's. Raises "Pacote de
// dados XML inválido: ..." for a text that is no data packet or a value that
// does not read as its field's type; ADataSet is then left empty.
void LoadXmlData(TMemTable& ADataSet, std::string_view AXml);

}  // namespace ov::TLibFunctions
