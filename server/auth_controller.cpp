/*
 * Looks up enabled users in KOV_USUARIO and turns the row found into a password check or an access
 * token. The static Sql methods build the text and TAuthDAO runs it; the controller functions that
 * need data make a short-lived DAO over the connection they are given. Lookup by login and lookup
 * by id share one column list, so their rows have the same shape.
 */
#include "server/auth_controller.h"

#include "foundation/process/server_config.h"
#include "foundation/text/hashes.h"
#include "platform/core/concat.h"
#include "server/horse_auth.h"

namespace ov {
namespace {

// The login as an upper-case SQL text literal: quotes doubled inside.
std::string upperLiteral(const std::string& s) {
  // The text o'neil becomes 'O''NEIL', with the outer quotes included. Bytes outside a to z, such
  // as those of accented letters, pass unchanged.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out + "'";
}

std::string selectUser() {
  // With system id 7, the login #ana gives the USER_NAME S7ana.
  return concat("SELECT U.USU_CODIGO AS USER_ID, 'S", std::to_string(ServerConfig().SystemId),
                "' || replace(USU_USUARIO,'#','') AS USER_NAME,",
                "U.USU_SENHAMD5 AS PASSKEY,'tolveraVORLA' AS USER_ACCESS FROM KOV_USUARIO U ");
}

int64_t idNumber(const std::string& s) {
  try {
    size_t used = 0;
    long long v = std::stoll(s, &used);
    // The whole text must be a number: "12x" stops after two of three characters and gives 0.
    // Empty or overflowing text throws and also ends as 0.
    return used == s.size() ? v : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::string TAuthDAO::DataUserSql(const std::string& AUserName) {
  const std::string q = upperLiteral(AUserName);
  return selectUser() + "WHERE (UPPER(U.USU_USUARIO) = " + q + "    OR UPPER(U.USU_EMAIL) = " + q +
         "    OR UPPER(U.USU_CPF) = " + q + ") AND U.USU_DESABILITADO = 'N' ORDER BY U.USU_CODIGO";
}

std::string TAuthDAO::DataUserByIdSql(const std::string& AId) {
  // Only a converted number reaches the statement, so the id needs no quoting.
  return selectUser() + " WHERE U.USU_CODIGO = " + std::to_string(idNumber(AId)) + " AND U.USU_DESABILITADO = 'N'";
}

IDataSetPtr TAuthDAO::DataUser(const std::string& AUserName) { return Fconnection->GetDataSet(DataUserSql(AUserName), true); }

IDataSetPtr TAuthDAO::DataUserById(const std::string& AId) { return Fconnection->GetDataSet(DataUserByIdSql(AId), true); }

bool TAuthDAO::ValidateUser(const std::string& AUserName, const std::string& APassword) {
  // The password is checked against the very row the token is built from;
  // a login that names more than one enabled user names nobody.
  auto ds = DataUser(AUserName);
  TMemTable& rows = ds->DataSet();
  if (rows.RecordCount() != 1) return false;
  rows.First();
  const Value& stored = rows.FieldByName("PASSKEY");
  if (stored.isNull()) return false;
  const std::string text = stored.asText();
  // An empty stored password never matches, not even an empty APassword.
  return !text.empty() && text == APassword;
}

namespace TAuthController {

bool ValidateUser(const std::string& AUserName, const std::string& APassword, IConnectionPtr AConnection) {
  TAuthDAO dao(std::move(AConnection));
  return dao.ValidateUser(AUserName, APassword);
}

IDataSetPtr ValidateDataUser(const std::string& AUser, std::string& Akey, IConnectionPtr AConnection) {
  (void)Akey;
  TAuthDAO dao(std::move(AConnection));
  return dao.DataUser(AUser);
}

std::string AuthWithId(const std::string& AId, IConnectionPtr AConnection) {
  TAuthDAO dao(std::move(AConnection));
  auto ds = dao.DataUserById(AId);
  if (ds->DataSet().IsEmpty()) return {};
  ds->DataSet().First();
  return THorseAuth::makeAuthTokenFromDataset(ds->DataSet());
}

std::string MD5String(const std::string& Avalue) { return TLibFunctions::GetMD5(Avalue); }

bool oncreateUser(const TUserParams&) { return true; }

void DoIsUserTolvera(std::string&, std::string&) {}

}  // namespace TAuthController
}  // namespace ov
