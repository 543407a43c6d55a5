// Raised when an identifier names no registered library, or no element of one.
#pragma once

#include <stdexcept>
#include <string>

namespace zem::pirn_device {

struct ObjectNotFound_error : std::logic_error {
    using logic_error::logic_error;

    ObjectNotFound_error(const char* recordName, const std::string& id)
        : logic_error(recordName + (".id=" + id) + " not found") {}
};

} // namespace zem::pirn_device
