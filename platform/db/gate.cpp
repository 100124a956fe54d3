#include "platform/db/gate.h"

#include <string>

#include "platform/db/db_error.h"

namespace ov::db {

Gate::Gate(GateOptions options)
    : ov::Gate(options, [](const Refusal& r) {
        if (r.stalled)
          throw DbUnavailable("O banco de dados não devolveu nenhuma das " + std::to_string(r.options.places) +
                              " conexões em uso.");
        throw DbUnavailable("Nenhuma conexão com o banco de dados ficou livre em " +
                            std::to_string(r.options.wait.count() / 1000) + " s.");
      }) {}

}  // namespace ov::db
