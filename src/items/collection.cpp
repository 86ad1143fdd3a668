/*
 * Builds the collections' exception: its message names an overflow for coOverflow, or else an
 * index error that quotes `info`.
 */
#include "items/collection.h"

#include <string>

namespace qv {

ECollectionError::ECollectionError(int code, int info)
    : std::runtime_error(code == coOverflow
                             ? "collection overflow"
                             : "collection index out of range (" + std::to_string(info) + ")"),
      code_(code),
      info_(info) {}

}  // namespace qv
