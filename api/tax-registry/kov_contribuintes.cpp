#include "api/tax-registry/kov_contribuintes.h"

#include "foundation/text/sql_literals.h"

namespace ov {

IDataSetPtr TKovContribuintesResumidoDAOClass::getCipCodigo() {
  const std::string sql =
      " SELECT "
      "       SIP.* "
      "  FROM KOV_OUTROS SIP "
      " WHERE SIP.CIP_CERTIDAO = 13    ";
  return Fconnection->GetDataSet(sql, true);
}

int32_t TKovContribuintesResumidoDAOClass::getCobCodigoByDocument(std::string_view ADocument) {
  // A blank document names nobody: compared as text it would pick any row
  // whose CPF column holds an empty text.
  const std::string_view trimmed = TLibFunctions::TrimView(ADocument);
  if (trimmed.empty()) return 0;
  // The document is compared as stored (dots, dashes and slashes included);
  // it reaches the statement only as a quoted literal.
  const std::string document = TLibFunctions::QuotedStr(trimmed);
  std::string sql =
      " SELECT "
      "       C.COB_CODIGO "
      "  FROM KOV_CONTRIBUINTES C "
      " WHERE COB_ATIVO = 1 AND COALESCE(C.FIS_CPF, C.JUR_CNPJ) = ";
  sql += document;
  IDataSetPtr ds = Fconnection->GetDataSet(sql, true);
  if (!ds) return 0;
  TMemTable& rows = ds->DataSet();
  if (rows.IsEmpty()) return 0;
  const Value& code = rows.FieldByName("COB_CODIGO");
  return code.isNull() ? 0 : code.asInt();
}

}  // namespace ov
