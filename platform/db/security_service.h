#pragma once
// User management through the server's services manager, for servers whose
// SQL has no CREATE USER (Firebird 2).
#include <string>

#include "platform/db/db_error.h"

namespace ov::db {

struct ServiceLogin {
  std::string server;  // "host/port" or "host"
  std::string user;
  std::string password;
};

// The user's name as the security database keeps it, or empty text when
// there is no such user. Throws DbError when the service cannot be used.
std::string displayUser(const ServiceLogin& login, const std::string& userName);

// Adds a user. Throws DbError (the user exists, no right, ...).
void addUser(const ServiceLogin& login, const std::string& userName, const std::string& password,
             const std::string& firstName, int groupId);

}  // namespace ov::db
