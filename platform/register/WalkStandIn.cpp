// Stands in for the walk until it comes: the path resolved, with no check of its own.
#include "Register.h"

namespace zem::registering {

std::string walked(const std::string& /*role*/, const std::string& path) {
    return resolved(path, true);
}

} // namespace zem::registering
