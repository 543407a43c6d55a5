// Native records that more than one library model fills. They are plain values.
#pragma once

#include <cstdint>
#include <string>

namespace zem::pirn_device {

/// Where a library's own web interface is found.
struct AccessPointRecord {
    std::string url;
    std::string systemName;
    std::string name;
};

/// A library of which little more than its name and address is known.
struct LibrarySummaryRecord {
    std::string Name;
    std::uint16_t OperationalStatus = 0;
    std::string StatusDescriptions;
    std::string Caption;
    std::string ElementName;
};

} // namespace zem::pirn_device
