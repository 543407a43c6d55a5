#include "R710/device/TargetPorts.h"

namespace zem::pirn_device {

std::uint32_t FCPortR710Factory::readControllerRow(const SnmpClient& client, std::uint32_t row, const Record&) {
    try {
        return snmp2cpp<std::uint32_t>(client.snmpGet("fCPortEntry.fCPort-Realizes-scsiProtocolControllerIndex", row));
    } catch (const SnmpNoSuchInstance_error& error) {
        ZEM_LOG(Warn, getGlobalLogger(),
                "Could not get SCSI protocol table index for FCport " << row << ": " << escapeControls(error.what()));
        throw ObjectNotFound_error("FCPortR710 " + toString(row) + " not found on device" + client.getHostName());
    }
}

std::string FCPortR710Factory::readControllerId(const SnmpClient& client, std::uint32_t, const Record& port) {
    const std::uint32_t row = port.RealizesSCSIProtocolController;
    return row ? client.snmpGet("scsiProtocolControllerEntry.scsiProtocolController-DeviceID", row).toString() : "";
}

std::string FCPortR710Factory::describeControllerId(const SnmpClient&, std::uint32_t, const Record& port) {
    return port.RealizesSCSIProtocolController ? "DeviceID of the scsiProtocolController, its WWNN.  This is deprecated"
                                               : "";
}

std::optional<FCPortR710> FCPortR710Factory::matchRow(const Configuration& configuration, std::uint32_t row,
                                                      const std::string& objectId,
                                                      const PropertySet& properties) const {
    try {
        return ScannedTableFactory::matchRow(configuration, row, objectId, properties);
    } catch (const SnmpNoSuchInstance_error&) {
        ZEM_LOG(Debug, getGlobalLogger(), "");
    } catch (const ObjectNotFound_error&) {
        ZEM_LOG(Debug, getGlobalLogger(), "");
    }
    return std::nullopt;
}

std::uint16_t SCSIProtocolEndpointR710Factory::readConnectionType(const SnmpClient& client, std::uint32_t row,
                                                                  const Record&) {
    enum : std::uint16_t { OTHER = 1, FIBRE_CHANNEL = 2, PARALLEL_SCSI = 3 };
    const std::string description =
        client.snmpGet("scsiProtocolControllerEntry.scsiProtocolController-Description", row).toString();
    const auto mentions = [&](const char* word) { return description.find(word) != std::string::npos; };
    const std::uint16_t type = mentions("Fibre") ? FIBRE_CHANNEL : mentions("SCSI") ? PARALLEL_SCSI : OTHER;
    ZEM_LOG(Warn, getGlobalLogger(), "ConnectionType: " << escapeControls(description) << ' ' << type);
    return type;
}

SCSIProtocolEndpointR710 SCSIProtocolEndpointR710Factory::getInstanceFromIndex(const Configuration& configuration,
                                                                               std::uint32_t row,
                                                                               const PropertySet& properties) const {
    for (const std::string_view property : properties)
        ZEM_LOG(Warn, getGlobalLogger(), "property: " << property << " for SPE " << row);
    try {
        return readRow(configuration, row, properties);
    } catch (const SnmpNoSuchInstance_error&) {
        ZEM_LOG(Warn, getGlobalLogger(), ": SNMP error while constructing SCSI Protocol Endpoint " << row);
        throw ObjectNotFound_error("SCSIProtocolEndpointR710 not found ");
    }
}

} // namespace zem::pirn_device
