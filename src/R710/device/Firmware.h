// The firmware identities, read afresh on every request. The table has a row for each drive, and a last row that
// stands for the library and for its changer alike.
#pragma once

#include "R710/device/Devices.h"

namespace zem::pirn_device {

struct SoftwareIdentityR710 {
    std::string SerialNumber;
    std::uint32_t Index = 0;
    std::string Version;
    std::string SoftwareElementID;
    std::string InstanceID;
    std::string Manufacturer;
};

template <class Shape>
struct SoftwareIdentityFactory : Shape {
    using Row = SoftwareIdentityR710;
    static constexpr auto ID = &Row::InstanceID;
    static constexpr auto COLUMNS = std::tuple{
        column("SerialNumber", &Row::SerialNumber, "softwareElementEntry.softwareElement-SerialNumber"),
        column("Index", &Row::Index, "softwareElementEntry.softwareElementIndex"),
        column("Version", &Row::Version, "softwareElementEntry.softwareElement-Version"),
        column("SoftwareElementID", &Row::SoftwareElementID, "softwareElementEntry.softwareElement-SoftwareElementID"),
        column("InstanceID", &Row::InstanceID, "softwareElementEntry.softwareElement-InstanceID"),
        column("Manufacturer", &Row::Manufacturer, "softwareElementEntry.softwareElement-Manufacturer"),
    };
};

struct TapeDriveSoftwareIdentityR710 : SoftwareIdentityR710 {};

struct TapeDriveSoftwareIdentityR710Factory
    : SoftwareIdentityFactory<
          ScannedTableFactory<TapeDriveSoftwareIdentityR710Factory, TapeDriveSoftwareIdentityR710>> {
    static constexpr auto NAME = "TapeDriveSoftwareIdentityR710";
    static constexpr auto COUNT = MediaAccessDeviceR710Factory::COUNT;
};

template <class Derived, class Record>
struct LastSoftwareIdentityFactory : SoftwareIdentityFactory<OnePerLibraryFactory<Derived, Record>> {
    Record getTheInstance(const DeviceConfigurationR710& configuration, const PropertySet& properties) const {
        const auto lastRow =
            static_cast<std::uint32_t>(readBoundedCount(configuration.getSnmpSession(), "numberOfSoftwareElements"));
        return this->readRow(configuration, lastRow, properties);
    }
};

struct TapeLibrarySoftwareIdentityR710 : SoftwareIdentityR710 {};

struct TapeLibrarySoftwareIdentityR710Factory
    : LastSoftwareIdentityFactory<TapeLibrarySoftwareIdentityR710Factory, TapeLibrarySoftwareIdentityR710> {
    static constexpr auto NAME = "TapeLibrarySoftwareIdentityR710";
};

struct ChangerDeviceSoftwareIdentityR710 : SoftwareIdentityR710 {};

struct ChangerDeviceSoftwareIdentityR710Factory
    : LastSoftwareIdentityFactory<ChangerDeviceSoftwareIdentityR710Factory, ChangerDeviceSoftwareIdentityR710> {
    static constexpr auto NAME = "ChangerDeviceSoftwareIdentityR710";

    Record getTheInstance(const Configuration& configuration, const PropertySet& properties) const {
        Record record = LastSoftwareIdentityFactory::getTheInstance(configuration, properties);
        record.Index = 1; // where getInstanceFromIndex finds it
        return record;
    }
};

} // namespace zem::pirn_device
