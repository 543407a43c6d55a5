// The drives, changers and I/O ports of a library. Only the rows of changers and ports are cached, under their
// factory's mutex. A Realizes field holds a row of another table.
#pragma once

#include "R710/device/CachingTableFactory.h"

namespace zem::pirn_device {

struct MediaAccessDeviceR710 {
    std::uint32_t Index = 0;
    std::string Status;
    std::uint64_t PowerOnHours = 0;
    std::string SystemName;
    std::string DeviceID;
    std::uint32_t ObjectType = 0;
    std::uint16_t Availability = 0;
    std::uint32_t RealizesStorageLocation = 0;
    std::uint64_t MountCount = 0;
    std::uint16_t NeedsCleaning = 0;
    std::uint32_t RealizesSoftwareElement = 0;
    std::uint16_t OperationalStatus = 0;
    std::uint64_t TotalPowerOnHours = 0;
};

struct MediaAccessDeviceR710Factory : ScannedTableFactory<MediaAccessDeviceR710Factory, MediaAccessDeviceR710> {
    static constexpr auto NAME = "MediaAccessDeviceR710";
    static constexpr auto COUNT = "numberOfMediaAccessDevices";
    static constexpr auto ID = &Record::DeviceID;
    static constexpr auto COLUMNS = std::tuple{
        column("Index", &Record::Index, "mediaAccessDeviceEntry.mediaAccessDeviceIndex"),
        column("Status", &Record::Status, "mediaAccessDeviceEntry.mediaAccessDevice-Status"),
        column("PowerOnHours", &Record::PowerOnHours, "mediaAccessDeviceEntry.mediaAccessDevice-PowerOnHours"),
        scalar("SystemName", &Record::SystemName, SYSTEM_NAME),
        column("DeviceID", &Record::DeviceID, "mediaAccessDeviceEntry.mediaAccessDevice-DeviceID"),
        column("ObjectType", &Record::ObjectType, "mediaAccessDeviceEntry.mediaAccessDeviceObjectType"),
        column("Availability", &Record::Availability, "mediaAccessDeviceEntry.mediaAccessDevice-Availability"),
        column("RealizesStorageLocation", &Record::RealizesStorageLocation,
               "mediaAccessDeviceEntry.mediaAccessDevice-Realizes-StorageLocationIndex"),
        column("MountCount", &Record::MountCount, "mediaAccessDeviceEntry.mediaAccessDevice-MountCount"),
        column("NeedsCleaning", &Record::NeedsCleaning, "mediaAccessDeviceEntry.mediaAccessDevice-NeedsCleaning"),
        column("RealizesSoftwareElement", &Record::RealizesSoftwareElement,
               "mediaAccessDeviceEntry.mediaAccessDevice-Realizes-softwareElementIndex"),
        column("OperationalStatus", &Record::OperationalStatus,
               "mediaAccessDeviceEntry.mediaAccessDevice-OperationalStatus"),
        column("TotalPowerOnHours", &Record::TotalPowerOnHours,
               "mediaAccessDeviceEntry.mediaAccessDevice-TotalPowerOnHours"),
    };
};

struct ChangerDeviceR710 {
    std::string SystemName;
    std::uint16_t Availability = 0;
    std::uint32_t Index = 0;
    std::string DeviceID;
    std::string Description;
    std::uint32_t RealizesSML = 0;
    std::uint16_t OperationalStatus = 0;
    std::string Caption;
    std::uint16_t MediaFlipSupported = 0;
    std::string ElementName;
};

struct ChangerDeviceR710Factory : CachingTableFactory<ChangerDeviceR710Factory, ChangerDeviceR710> {
    static constexpr auto NAME = "ChangerDeviceR710";
    static constexpr auto KIND = "changer device";
    static constexpr auto COUNT = "numberOfChangerDevices";
    static constexpr auto ID = &Record::DeviceID;
    static constexpr auto COLUMNS = std::tuple{
        scalar("SystemName", &Record::SystemName, SYSTEM_NAME),
        column("Availability", &Record::Availability, "changerDeviceEntry.changerDevice-Availability"),
        rowNumber("Index", &Record::Index),
        column("DeviceID", &Record::DeviceID, "changerDeviceEntry.changerDevice-DeviceID"),
        column("Description", &Record::Description, "changerDeviceEntry.changerDevice-Description"),
        column("RealizesSML", &Record::RealizesSML, "changerDeviceEntry.changerDevice-Realizes-StorageLocationIndex"),
        column("OperationalStatus", &Record::OperationalStatus, "changerDeviceEntry.changerDevice-OperationalStatus"),
        column("Caption", &Record::Caption, "changerDeviceEntry.changerDevice-Caption"),
        column("MediaFlipSupported", &Record::MediaFlipSupported,
               "changerDeviceEntry.changerDevice-MediaFlipSupported"),
        column("ElementName", &Record::ElementName, "changerDeviceEntry.changerDevice-ElementName"),
    };
};

struct LimitedAccessPortR710 {
    std::uint32_t Index = 0;
    std::string DeviceID;
    std::uint32_t RealizesStorageLocation = 0;
    std::string ComputerSystemName;
    std::string Description;
    std::uint16_t Extended = 0;
    std::string Caption;
    std::string ElementName;
};

struct LimitedAccessPortR710Factory : CachingTableFactory<LimitedAccessPortR710Factory, LimitedAccessPortR710> {
    static constexpr auto NAME = "LimitedAccessPortR710";
    static constexpr auto KIND = "limited access port";
    static constexpr auto COUNT = "numberOflimitedAccessPorts";
    static constexpr auto ID = &Record::DeviceID;
    static constexpr auto COLUMNS = std::tuple{
        rowNumber("Index", &Record::Index),
        column("DeviceID", &Record::DeviceID, "limitedAccessPortEntry.limitedAccessPort-DeviceID"),
        column("RealizesStorageLocation", &Record::RealizesStorageLocation,
               "limitedAccessPortEntry.limitedAccessPort-Realizes-StorageLocationIndex"),
        scalar("ComputerSystemName", &Record::ComputerSystemName, SYSTEM_NAME),
        column("Description", &Record::Description, "limitedAccessPortEntry.limitedAccessPort-Description"),
        column("Extended", &Record::Extended, "limitedAccessPortEntry.limitedAccessPort-Extended"),
        column("Caption", &Record::Caption, "limitedAccessPortEntry.limitedAccessPort-Caption"),
        column("ElementName", &Record::ElementName, "limitedAccessPortEntry.limitedAccessPort-ElementName"),
    };
};

} // namespace zem::pirn_device
