/*
 * Builds a parameter group key: the head's predicate, '#', then the clause index.
 */
#include "language/vemra/compiled_model.h"

#include <fmt/format.h>

namespace vemra {

std::string parameter_group_key(std::string_view head, uint64_t k) {
  return fmt::format("{}#{}", atom_predicate(head), k);
}

}  // namespace vemra
