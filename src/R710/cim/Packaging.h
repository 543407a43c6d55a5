// How the chassis, the drive packages, the products and the firmware appear in CIM.
#pragma once

#include "R710/cim/Library.h"
#include "R710/device/Firmware.h"
#include "R710/device/Packaging.h"

namespace zem::pirn_cim {

// Only the two lock flags of the chassis go through isTrue; SecurityBreach is listed below without
// a conversion. Being inline, these constants may stand in a header that several sources include.
inline constexpr auto mapOp_IsLocked = isTrue;
inline constexpr auto mapOp_LockPresent = isTrue;

// The class hands itself to its base as a template argument, and gets the name Native from there.
// Of its two keys CreationClassName is the same for every chassis, so Tag alone has to tell one
// chassis from another.
struct ZEMKOSMLR710_Chassis : ElementMapping<ZEMKOSMLR710_Chassis, pirn_device::ChassisR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_Chassis";
    // CLASSNAME has to be declared above this table: the initializer of a static member sees only
    // the members declared before it.
    static constexpr auto PROPERTIES = std::tuple{
        constantKey("CreationClassName", CLASSNAME),
        property("ElementName", &Native::ElementName),
        property("IsLocked", &Native::IsLocked, mapOp_IsLocked),
        property("LockPresent", &Native::LockPresent, mapOp_LockPresent),
        property("Manufacturer", &Native::Manufacturer),
        property("Model", &Native::Model),
        property("SecurityBreach", &Native::SecurityBreach),
        property("SerialNumber", &Native::SerialNumber),
        identifierKey("Tag", &Native::Tag),
    };
};

// Keyed like the chassis, by class name and Tag. The constant class name is what keeps a package
// apart from a chassis should both have the same Tag.
struct ZEMKOSMLR710_DrivesPhysicalPackage
    : ElementMapping<ZEMKOSMLR710_DrivesPhysicalPackage, pirn_device::DrivesPhysicalPackageR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_DrivesPhysicalPackage";
    static constexpr auto PROPERTIES = std::tuple{
        constantKey("CreationClassName", CLASSNAME),
        property("Manufacturer", &Native::Manufacturer),
        property("Model", &Native::Model),
        identifierKey("Tag", &Native::Tag),
    };
};

// The base depends on the template parameters here, so an unqualified Native would not be looked
// up in it; hence the alias of its own, taken from the factory's record.
template <class Derived, class Factory>
struct ProductMapping : ElementMapping<Derived, Factory> {
    using Native = typename Factory::Record;
    // Four values from the record make up the key, so a change in Name, Vendor or Version changes
    // the instance's object path just as a change in IdentifyingNumber does. Caption and
    // Description are fixed texts shared by both derived classes.
    static constexpr auto PROPERTIES = std::tuple{
        constant("Caption", "ZEM Kolvane Tape Library."),
        constant("Description", "An ZEM Kolvane Tape Library"),
        property("ElementName", &Native::ElementName),
        identifierKey("IdentifyingNumber", &Native::IdentifyingNumber),
        key("Name", &Native::Name),
        key("Vendor", &Native::Vendor),
        key("Version", &Native::Version),
    };
};

struct ZEMKOSMLR710_TapeLibraryProduct
    : ProductMapping<ZEMKOSMLR710_TapeLibraryProduct, pirn_device::TapeLibraryProductR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_TapeLibraryProduct";
};

struct ZEMKOSMLR710_TapeDriveProduct
    : ProductMapping<ZEMKOSMLR710_TapeDriveProduct, pirn_device::TapeDriveProductR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_TapeDriveProduct";
};

// InstanceID is the only key and no class name stands beside it, so its value must be unique by
// itself. The record's Version goes out under the CIM name VersionString.
template <class Derived, class Factory>
struct SoftwareIdentityMapping : ElementMapping<Derived, Factory> {
    using Native = typename Factory::Record;
    static constexpr auto PROPERTIES = std::tuple{
        identifierKey("InstanceID", &Native::InstanceID),
        property("Manufacturer", &Native::Manufacturer),
        property("VersionString", &Native::Version),
    };
};

struct ZEMKOSMLR710_TapeLibrarySoftwareIdentity
    : SoftwareIdentityMapping<ZEMKOSMLR710_TapeLibrarySoftwareIdentity,
                              pirn_device::TapeLibrarySoftwareIdentityR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_TapeLibrarySoftwareIdentity";
};

struct ZEMKOSMLR710_ChangerDeviceSoftwareIdentity
    : SoftwareIdentityMapping<ZEMKOSMLR710_ChangerDeviceSoftwareIdentity,
                              pirn_device::ChangerDeviceSoftwareIdentityR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ChangerDeviceSoftwareIdentity";
};

// The three identity classes differ only in factory and CLASSNAME. A property added to their
// common base shows up in all of them, and each of the three records then needs the field.
struct ZEMKOSMLR710_TapeDriveSoftwareIdentity
    : SoftwareIdentityMapping<ZEMKOSMLR710_TapeDriveSoftwareIdentity,
                              pirn_device::TapeDriveSoftwareIdentityR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_TapeDriveSoftwareIdentity";
};

} // namespace zem::pirn_cim
