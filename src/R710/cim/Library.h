// How the library, its web interface and its devices appear in CIM.
#pragma once

#include "Common/cim/LibraryMappings.h"
#include "R710/device/Devices.h"
#include "R710/device/Library.h"

namespace zem::pirn_cim {

/// The device's truth values: 1 is true, and 2 is false, like 0 for "unknown" and everything else.
inline bool isTrue(std::uint16_t code) {
    // The code is judged by its decimal text, such as "1" or "2". A plain conversion to bool would
    // turn 2, the device's false, into true.
    return toBoolean(zem::toString(code));
}

// Pointers to the one rule, each named after the property that uses it, so a property can get a
// rule of its own without touching the others.
inline constexpr auto mapOp_NeedsCleaning = isTrue;
inline constexpr auto mapOp_MediaFlipSupported = isTrue;
inline constexpr auto mapOp_Extended = isTrue;

// The library as a computer system, known by CreationClassName and Name. Drives, changers and
// access ports take their SystemCreationClassName from the CLASSNAME here, so this struct has to
// stand before them. Alert.cpp writes the class name out as text in its object paths, and a rename
// must be made there too.
struct ZEMKOSMLR710_TapeLibrary : ElementMapping<ZEMKOSMLR710_TapeLibrary, pirn_device::ComputerSystemR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_TapeLibrary";
    static constexpr auto PROPERTIES = std::tuple{
        property("Caption", &Native::Caption),
        constantKey("CreationClassName", CLASSNAME),
        constant("Dedicated", UINT16_ARRAY<3, 22>),
        property("Description", &Native::Description),
        property("ElementName", &Native::ElementName),
        identifierKey("Name", &Native::Name),
        property("NameFormat", &Native::NameFormat),
        property("OperationalStatus", &Native::OperationalStatus, createVector),
        property("PrimaryOwnerContact", &Native::PrimaryOwnerContact),
        property("PrimaryOwnerName", &Native::PrimaryOwnerName),
    };
};

struct ZEMKOSMLR710_RemoteServiceAccessPoint
    : ElementMapping<ZEMKOSMLR710_RemoteServiceAccessPoint, pirn_device::RemoteServiceAccessPointR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_RemoteServiceAccessPoint";
    // The list common to access points comes first, built for this mapping's Factory, and the
    // fixed ElementName is added at its end. It is the same text for every library.
    static constexpr auto PROPERTIES =
        std::tuple_cat(accessPointProperties<Factory>(), std::tuple{constant("ElementName", "ZEM Tape Library RSAP")});
};

struct ZEMKOSMLR710_TapeDrive : ElementMapping<ZEMKOSMLR710_TapeDrive, pirn_device::MediaAccessDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_TapeDrive";
    // Four properties form the key: class and DeviceID of the drive, and class and name of its
    // library. NeedsCleaning goes through isTrue, so a drive with code 0, unknown, shows as not
    // needing cleaning.
    static constexpr auto PROPERTIES = std::tuple{
        property("Availability", &Native::Availability),
        constantKey("CreationClassName", CLASSNAME),
        identifierKey("DeviceID", &Native::DeviceID),
        property("MountCount", &Native::MountCount),
        property("NeedsCleaning", &Native::NeedsCleaning, mapOp_NeedsCleaning),
        property("OperationalStatus", &Native::OperationalStatus, createVector),
        property("PowerOnHours", &Native::PowerOnHours),
        constantKey("SystemCreationClassName", ZEMKOSMLR710_TapeLibrary::CLASSNAME),
        key("SystemName", &Native::SystemName),
        property("TotalPowerOnHours", &Native::TotalPowerOnHours),
    };
};

struct ZEMKOSMLR710_ChangerDevice : ElementMapping<ZEMKOSMLR710_ChangerDevice, pirn_device::ChangerDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ChangerDevice";
    // The key has the same four parts as that of a drive, so only CreationClassName and DeviceID
    // tell the devices of one library apart.
    static constexpr auto PROPERTIES = std::tuple{
        property("Caption", &Native::Caption),
        constantKey("CreationClassName", CLASSNAME),
        property("Description", &Native::Description),
        identifierKey("DeviceID", &Native::DeviceID),
        property("ElementName", &Native::ElementName),
        property("MediaFlipSupported", &Native::MediaFlipSupported, mapOp_MediaFlipSupported),
        property("OperationalStatus", &Native::OperationalStatus, createVector),
        constantKey("SystemCreationClassName", ZEMKOSMLR710_TapeLibrary::CLASSNAME),
        key("SystemName", &Native::SystemName),
    };
};

struct ZEMKOSMLR710_LimitedAccessPort
    : ElementMapping<ZEMKOSMLR710_LimitedAccessPort, pirn_device::LimitedAccessPortR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LimitedAccessPort";
    // SystemName is filled from the native ComputerSystemName, where drive and changer have a
    // native SystemName. OperationalStatus is a fixed array holding one 0, so it does not follow
    // the state of the port.
    static constexpr auto PROPERTIES = std::tuple{
        property("Caption", &Native::Caption),
        constantKey("CreationClassName", CLASSNAME),
        property("Description", &Native::Description),
        identifierKey("DeviceID", &Native::DeviceID),
        property("ElementName", &Native::ElementName),
        property("Extended", &Native::Extended, mapOp_Extended),
        constant("OperationalStatus", UINT16_ARRAY<0>),
        constantKey("SystemCreationClassName", ZEMKOSMLR710_TapeLibrary::CLASSNAME),
        key("SystemName", &Native::ComputerSystemName),
    };
};

} // namespace zem::pirn_cim
