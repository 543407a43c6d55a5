// The chassis, the drive packages and the products of a library. All are read afresh on every request.
#pragma once

#include "R710/device/SnmpFactory.h"

namespace zem::pirn_device {

struct ChassisR710 {
    std::string SerialNumber;
    std::uint16_t IsLocked = 0;
    std::uint16_t SecurityBreach = 0;
    std::string Model;
    std::string Tag;
    std::string Manufacturer;
    std::uint16_t LockPresent = 0;
    std::string ElementName;
    std::uint32_t Index = 0;
};

struct ChassisR710Factory : OnePerLibraryFactory<ChassisR710Factory, ChassisR710> {
    static constexpr auto NAME = "ChassisR710";
    static constexpr auto ID = &Record::Tag;
    static constexpr auto COLUMNS = std::tuple{
        scalar("SerialNumber", &Record::SerialNumber, "chassis-SerialNumber"),
        scalar("IsLocked", &Record::IsLocked, "chassis-IsLocked"),
        computed("SecurityBreach", &Record::SecurityBreach,
                 [](const SnmpClient& client, auto&&...) {
                     constexpr std::uint16_t UNKNOWN = 2; // the device says 0 for it
                     const auto value = snmp2cpp<std::uint16_t>(client.snmpGet("chassis-SecurityBreach", 0));
                     return value ? value : UNKNOWN;
                 }),
        scalar("Model", &Record::Model, "chassis-Model"),
        scalar("Tag", &Record::Tag, "chassis-Tag"),
        scalar("Manufacturer", &Record::Manufacturer, "chassis-Manufacturer"),
        scalar("LockPresent", &Record::LockPresent, "chassis-LockPresent"),
        scalar("ElementName", &Record::ElementName, "chassis-ElementName"),
        rowNumber("Index", &Record::Index),
    };
};

struct DrivesPhysicalPackageR710 {
    std::string SerialNumber;
    std::uint32_t Index = 0;
    std::string Model;
    std::uint32_t RealizesMediaAccessDevice = 0;
    std::string Tag;
    std::string Manufacturer;
};

struct DrivesPhysicalPackageR710Factory
    : ScannedTableFactory<DrivesPhysicalPackageR710Factory, DrivesPhysicalPackageR710> {
    static constexpr auto NAME = "DrivesPhysicalPackageR710";
    static constexpr auto COUNT = "numberOfPhysicalPackages";
    static constexpr auto ID = &Record::Tag;
    static constexpr auto COLUMNS = std::tuple{
        column("SerialNumber", &Record::SerialNumber, "physicalPackageEntry.physicalPackage-SerialNumber"),
        rowNumber("Index", &Record::Index),
        column("Model", &Record::Model, "physicalPackageEntry.physicalPackage-Model"),
        column("RealizesMediaAccessDevice", &Record::RealizesMediaAccessDevice,
               "physicalPackageEntry.physicalPackage-Realizes-MediaAccessDeviceIndex"),
        column("Tag", &Record::Tag, "physicalPackageEntry.physicalPackage-Tag"),
        column("Manufacturer", &Record::Manufacturer, "physicalPackageEntry.physicalPackage-Manufacturer"),
    };
};

struct ProductR710 {
    std::string Version;
    std::string IdentifyingNumber;
    std::string Name;
    std::string ElementName;
    std::string Vendor;
};

/// The device knows one product, which stands for the library and for its drives alike.
template <class Derived, class Record>
struct ProductFactory : OnePerLibraryFactory<Derived, Record> {
    static constexpr auto ID = &Record::IdentifyingNumber;
    static constexpr auto COLUMNS = std::tuple{
        scalar("Version", &Record::Version, "product-Version"),
        scalar("IdentifyingNumber", &Record::IdentifyingNumber, "product-IdentifyingNumber"),
        scalar("Name", &Record::Name, "product-Name"),
        scalar("ElementName", &Record::ElementName, "product-ElementName"),
        scalar("Vendor", &Record::Vendor, "product-Vendor"),
    };
};

struct TapeLibraryProductR710 : ProductR710 {};

struct TapeLibraryProductR710Factory : ProductFactory<TapeLibraryProductR710Factory, TapeLibraryProductR710> {
    static constexpr auto NAME = "TapeLibraryProductR710";
};

struct TapeDriveProductR710 : ProductR710 {};

struct TapeDriveProductR710Factory : ProductFactory<TapeDriveProductR710Factory, TapeDriveProductR710> {
    static constexpr auto NAME = "TapeDriveProductR710";
};

} // namespace zem::pirn_device
