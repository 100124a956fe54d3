#pragma once
// The login of the maker's support technicians, who are listed in a local
// file instead of the municipal user table. A recognised technician with the
// right password gets a database user of their own ("S" + system id + login
// without "#"), created by the connection layer on first use.
//
// The technicians file: "wqsCIDWQ.dat" in the programs folder's
// "Tolvera\ServidorApl\source" folder, a JSON array of rows with the
// columns TEC_LGN (login, upper case with a leading "#"), TEC_PSSWDMD5
// (password hash text), TEC_CODIGO (technician code), TEC_CPF (may be
// missing) and TEC_EMAIL.
#include <functional>
#include <stdexcept>
#include <string>

namespace ov::TLibSystemSecurity {

// The technicians file is missing or cannot be read.
struct TechniciansFileUnreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The path of the technicians file.
std::string TechniciansFile();

// True when AUserName (with or without the leading "#", any letter case) is
// a technician whose stored password text is APassword; then the
// technician's database user is provisioned. A wrong password, or a login
// not in the file, returns false and touches nothing. A missing or
// unreadable file, and a failure to connect, raise.
bool isUserTolvera(const std::string& AUserName, const std::string& APassword);

// Called with the "#"-prefixed login and the password once a technician was
// recognised; both may be changed. Installed by the token service.
using TTechnicianHook = std::function<void(std::string& AUserName, std::string& APassword)>;
void SetTechnicianHook(TTechnicianHook hook);

}  // namespace ov::TLibSystemSecurity
