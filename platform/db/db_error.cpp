/*
 * Records unavailability per thread in one string that outlives the exception, each mark replacing
 * the last.
 */
#include "platform/db/db_error.h"

namespace ov::db {
namespace {
thread_local std::string tUnavailable;
}  // namespace

DbUnavailable::DbUnavailable(const std::string& message, std::vector<intptr_t> codes)
    : DbError(message, std::move(codes)) {
  markUnavailable(message);
}

void markUnavailable(const std::string& message) { tUnavailable = message; }

// Refers to the live string: copy it before clearing or marking again.
const std::string& unavailableOnThisThread() { return tUnavailable; }

void clearUnavailable() { tUnavailable.clear(); }

}  // namespace ov::db
