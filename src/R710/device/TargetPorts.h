// The SCSI protocol controllers, the Fibre Channel ports, and the endpoints, one for each controller. All are read
// afresh on every request. A port or an endpoint whose row the device says it does not have counts as not found, so
// enumerations skip it; any other error fails the request.
#pragma once

#include "R710/device/SnmpFactory.h"

namespace zem::pirn_device {

struct SCSIProtocolControllerR710 {
    std::uint16_t Availability = 0;
    std::uint32_t Index = 0;
    std::string DeviceID;
    std::string ComputerSystemName;
    std::string Description;
    std::uint32_t RealizesChangerDevice = 0;
    std::uint32_t RealizesMediaAccessDevice = 0;
    std::uint16_t OperationalStatus = 0;
    std::string ElementName;
};

struct SCSIProtocolControllerR710Factory
    : ScannedTableFactory<SCSIProtocolControllerR710Factory, SCSIProtocolControllerR710> {
    static constexpr auto NAME = "SCSIProtocolControllerR710";
    static constexpr auto COUNT = "numberOfSCSIProtocolControllers";
    static constexpr auto ID = &Record::DeviceID;
    static constexpr auto COLUMNS = std::tuple{
        column("Availability", &Record::Availability,
               "scsiProtocolControllerEntry.scsiProtocolController-Availability"),
        column("Index", &Record::Index, "scsiProtocolControllerEntry.scsiProtocolControllerIndex"),
        column("DeviceID", &Record::DeviceID, "scsiProtocolControllerEntry.scsiProtocolController-DeviceID"),
        scalar("ComputerSystemName", &Record::ComputerSystemName, SYSTEM_NAME),
        column("Description", &Record::Description, "scsiProtocolControllerEntry.scsiProtocolController-Description"),
        column("RealizesChangerDevice", &Record::RealizesChangerDevice,
               "scsiProtocolControllerEntry.scsiProtocolController-Realizes-ChangerDeviceIndex"),
        column("RealizesMediaAccessDevice", &Record::RealizesMediaAccessDevice,
               "scsiProtocolControllerEntry.scsiProtocolController-Realizes-MediaAccessDeviceIndex"),
        column("OperationalStatus", &Record::OperationalStatus,
               "scsiProtocolControllerEntry.scsiProtocolController-OperationalStatus"),
        column("ElementName", &Record::ElementName, "scsiProtocolControllerEntry.scsiProtocolController-ElementName"),
    };
};

struct FCPortR710 {
    std::uint32_t RealizesSCSIProtocolController = 0; // 0 if it names none
    std::uint32_t Index = 0;
    std::string DeviceID;
    std::string ComputerSystemName;
    std::string Description;
    std::string OtherIdentifyingInfo;
    std::string IdentifyingDescriptions;
    std::string PermanentAddress;
    std::uint16_t OperationalStatus = 0;
    std::string ElementName;
    std::string Caption;
};

struct FCPortR710Factory : ScannedTableFactory<FCPortR710Factory, FCPortR710> {
    static constexpr auto NAME = "FCPortR710";
    static constexpr auto COUNT = "numberOffCPorts";
    static constexpr auto ID = &Record::DeviceID;
    static constexpr auto MAX_ROWS = MAX_MISSING_ROWS;

    static std::uint32_t readControllerRow(const SnmpClient& client, std::uint32_t row, const Record&);
    static std::string readControllerId(const SnmpClient& client, std::uint32_t, const Record& port);
    static std::string describeControllerId(const SnmpClient&, std::uint32_t, const Record& port);

    static constexpr auto COLUMNS = std::tuple{
        always("RealizesSCSIProtocolController", &Record::RealizesSCSIProtocolController, readControllerRow),
        column("Index", &Record::Index, "fCPortEntry.fCPortIndex"),
        column("DeviceID", &Record::DeviceID, "fCPortEntry.fCPort-DeviceID"),
        scalar("ComputerSystemName", &Record::ComputerSystemName, SYSTEM_NAME),
        column("Description", &Record::Description, "fCPortEntry.fCPort-Description"),
        computed("OtherIdentifyingInfo", &Record::OtherIdentifyingInfo, readControllerId),
        computed("IdentifyingDescriptions", &Record::IdentifyingDescriptions, describeControllerId),
        column("PermanentAddress", &Record::PermanentAddress, "fCPortEntry.fCPort-PermanentAddress"),
        column("OperationalStatus", &Record::OperationalStatus, "fCPortEntry.fCPortController-OperationalStatus"),
        column("ElementName", &Record::ElementName, "fCPortEntry.fCPort-ElementName"),
        column("Caption", &Record::Caption, "fCPortEntry.fCPort-Caption"),
    };

    /// The search passes over a row that the device does not have.
    std::optional<Record> matchRow(const Configuration& configuration, std::uint32_t row, const std::string& objectId,
                                   const PropertySet& properties) const;
};

struct SCSIProtocolEndpointR710 {
    std::uint32_t Index = 0;
    std::string computerSystemName;
    std::string ElementName;
    std::uint16_t ConnectionType = 0;
};

struct SCSIProtocolEndpointR710Factory
    : ScannedTableFactory<SCSIProtocolEndpointR710Factory, SCSIProtocolEndpointR710> {
    static constexpr auto NAME = "SCSIProtocolEndpointR710";
    static constexpr auto COUNT = SCSIProtocolControllerR710Factory::COUNT;
    static constexpr auto ID = &Record::ElementName;
    static constexpr auto MAX_ROWS = MAX_MISSING_ROWS;

    static std::uint16_t readConnectionType(const SnmpClient& client, std::uint32_t row, const Record&);

    static constexpr auto COLUMNS = std::tuple{
        column("Index", &Record::Index, "scsiProtocolControllerEntry.scsiProtocolControllerIndex"),
        scalar("computerSystemName", &Record::computerSystemName, SYSTEM_NAME),
        column("ElementName", &Record::ElementName, "scsiProtocolControllerEntry.scsiProtocolController-ElementName"),
        computed("ConnectionType", &Record::ConnectionType, readConnectionType),
    };

    Record getInstanceFromIndex(const Configuration& configuration, std::uint32_t row,
                                const PropertySet& properties) const;
};

} // namespace zem::pirn_device
