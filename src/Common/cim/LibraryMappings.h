// The mappings of the element classes that several library models serve alike.
#pragma once

#include "Common/cim/Mapping.h"
#include "Common/device/LibraryRecords.h"

namespace zem::pirn_cim {

template <class Factory>
constexpr auto accessPointProperties() {
    using Configuration = typename Factory::Configuration;
    using Native = pirn_device::AccessPointRecord;
    return std::tuple{
        property("AccessInfo", &Native::url),
        constantKey("CreationClassName", CLASSNAME_OF<Configuration, "RemoteServiceAccessPoint">),
        constant("InfoFormat", std::uint16_t{200}), // a URL
        identifierKey("Name", &Native::name),
        constantKey("SystemCreationClassName", CLASSNAME_OF<Configuration, "TapeLibrary">),
        key("SystemName", &Native::systemName),
    };
}

template <class Factory>
struct AccessPointMapping : ElementMapping<AccessPointMapping<Factory>, Factory> {
    static constexpr const char* CLASSNAME = CLASSNAME_OF<typename Factory::Configuration, "RemoteServiceAccessPoint">;
    static constexpr auto PROPERTIES = accessPointProperties<Factory>();
};

template <class Factory>
struct LibrarySummaryMapping : ElementMapping<LibrarySummaryMapping<Factory>, Factory> {
    using Native = pirn_device::LibrarySummaryRecord;
    static constexpr const char* CLASSNAME = CLASSNAME_OF<typename Factory::Configuration, "TapeLibrary">;
    static constexpr auto PROPERTIES = std::tuple{
        property("Caption", &Native::Caption),
        constantKey("CreationClassName", CLASSNAME),
        property("ElementName", &Native::ElementName),
        identifierKey("Name", &Native::Name),
        property("OperationalStatus", &Native::OperationalStatus, createVector),
        property("StatusDescriptions", &Native::StatusDescriptions, createVector),
    };
};

} // namespace zem::pirn_cim
