// How the SCSI protocol controllers, the Fibre Channel ports and the endpoints appear in CIM.
#pragma once

#include "R710/cim/Library.h"
#include "R710/device/TargetPorts.h"

namespace zem::pirn_cim {

// CIM identifies a logical device by four keys: its own class and DeviceID, and the class and name
// of the system it belongs to. The system's class is taken from ZEMKOSMLR710_TapeLibrary itself,
// so the reference stays right if that name changes.
struct ZEMKOSMLR710_SCSIProtocolController
    : ElementMapping<ZEMKOSMLR710_SCSIProtocolController, pirn_device::SCSIProtocolControllerR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_SCSIProtocolController";
    static constexpr auto PROPERTIES = std::tuple{
        property("Availability", &Native::Availability),
        constantKey("CreationClassName", CLASSNAME),
        property("Description", &Native::Description),
        identifierKey("DeviceID", &Native::DeviceID),
        property("ElementName", &Native::ElementName),
        property("OperationalStatus", &Native::OperationalStatus, createVector),
        constantKey("SystemCreationClassName", ZEMKOSMLR710_TapeLibrary::CLASSNAME),
        key("SystemName", &Native::ComputerSystemName),
    };
};

struct ZEMKOSMLR710_FCPort : ElementMapping<ZEMKOSMLR710_FCPort, pirn_device::FCPortR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_FCPort";
    // OperationalStatus, OtherIdentifyingInfo and IdentifyingDescriptions are arrays in CIM, hence
    // createVector. The last two are matched by position, so an entry added to one needs its
    // counterpart in the other. The explicit std::uint16_t gives UsageRestriction its CIM type; a
    // plain 2 would be an int.
    static constexpr auto PROPERTIES = std::tuple{
        constantKey("CreationClassName", CLASSNAME),
        identifierKey("DeviceID", &Native::DeviceID),
        property("OperationalStatus", &Native::OperationalStatus, createVector),
        property("PermanentAddress", &Native::PermanentAddress),
        constant("UsageRestriction", std::uint16_t{2}), // front-end only
        constantKey("SystemCreationClassName", ZEMKOSMLR710_TapeLibrary::CLASSNAME),
        key("SystemName", &Native::ComputerSystemName),
        property("Description", &Native::Description),
        property("ElementName", &Native::ElementName),
        property("Caption", &Native::Caption),
        property("OtherIdentifyingInfo", &Native::OtherIdentifyingInfo, createVector),
        property("IdentifyingDescriptions", &Native::IdentifyingDescriptions, createVector),
    };
};

// An endpoint has no DeviceID: the key that identifies it is Name, which is filled from the
// record's ElementName.
struct ZEMKOSMLR710_SCSIProtocolEndpoint
    : ElementMapping<ZEMKOSMLR710_SCSIProtocolEndpoint, pirn_device::SCSIProtocolEndpointR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_SCSIProtocolEndpoint";
    // ProtocolIFType and OtherTypeDescription belong together: the text has a meaning only while
    // the type is 1, so a change of one calls for a look at the other.
    static constexpr auto PROPERTIES = std::tuple{
        property("ConnectionType", &Native::ConnectionType),
        constantKey("CreationClassName", CLASSNAME),
        identifierKey("Name", &Native::ElementName),
        constant("ProtocolIFType", std::uint16_t{1}), // other
        constant("OtherTypeDescription", "SCSI"),
        constant("Role", std::uint16_t{3}), // target
        constantKey("SystemCreationClassName", ZEMKOSMLR710_TapeLibrary::CLASSNAME),
        key("SystemName", &Native::computerSystemName),
    };
};

} // namespace zem::pirn_cim
