#pragma once
// The user store behind the token routes: queries over "KOV_USUARIO" and the
// small controller layer the token service and the Basic check call.
#include <string>

#include "foundation/database/database.h"

namespace ov {

// Data access over one connection.
class TAuthDAO {
 public:
  explicit TAuthDAO(IConnectionPtr Aconnection) : Fconnection(std::move(Aconnection)) {}
  // Enabled users whose login, e-mail or taxpayer number is AUserName, lowest
  // code first: USER_ID, USER_NAME ("S" + system id + login without "#"),
  // PASSKEY, USER_ACCESS.
  IDataSetPtr DataUser(const std::string& AUserName);
  // The enabled user of that code, same columns.
  IDataSetPtr DataUserById(const std::string& AId);
  // True when exactly one enabled user matches AUserName and its stored
  // password text is APassword (case counts).
  bool ValidateUser(const std::string& AUserName, const std::string& APassword);

  // The SQL of the queries above (for the logs and the tests).
  static std::string DataUserSql(const std::string& AUserName);
  static std::string DataUserByIdSql(const std::string& AId);

 private:
  IConnectionPtr Fconnection;
};

namespace TAuthController {

bool ValidateUser(const std::string& AUserName, const std::string& APassword, IConnectionPtr AConnection);
// The rows of DataUser; Akey is left as it came.
IDataSetPtr ValidateDataUser(const std::string& AUser, std::string& Akey, IConnectionPtr AConnection);
// An access token for the enabled user of that code, or empty.
std::string AuthWithId(const std::string& AId, IConnectionPtr AConnection);
// MD5 of the text, 32 upper-case hexadecimal digits.
std::string MD5String(const std::string& Avalue);
// Called after the connection layer created a database user.
bool oncreateUser(const TUserParams& AUserParams);
// Called by the technician login once a technician was recognised; the
// login and password may be changed here.
void DoIsUserTolvera(std::string& AUserName, std::string& APassword);

}  // namespace TAuthController
}  // namespace ov
