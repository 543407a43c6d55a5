// The factories that link controllers, ports and endpoints with each other and with the drives and changers behind
// them.
#pragma once

#include "Common/device/ListAssociationFactory.h"
#include "R710/device/Devices.h"
#include "R710/device/TargetPorts.h"

namespace zem::pirn_device {

struct SCSIProtocolEndpointR710_SCSIProtocolControllerR710Factory
    : SameRowAssociationFactory<SCSIProtocolEndpointR710_SCSIProtocolControllerR710Factory,
                                SCSIProtocolEndpointR710Factory, SCSIProtocolControllerR710Factory> {};

struct SCSIProtocolControllerR710_MediaAccessDeviceR710Factory
    : IndexMatchedAssociationFactory<SCSIProtocolControllerR710_MediaAccessDeviceR710Factory,
                                     SCSIProtocolControllerR710Factory, MediaAccessDeviceR710Factory,
                                     &SCSIProtocolControllerR710::RealizesMediaAccessDevice> {};

/// A controller names its changer's row, but a changer knows its controllers by their having its DeviceID. A
/// controller that names no changer is no changer's, whatever its DeviceID.
struct SCSIProtocolControllerR710_ChangerDeviceR710Factory
    : IndexMatchedAssociationFactory<SCSIProtocolControllerR710_ChangerDeviceR710Factory,
                                     SCSIProtocolControllerR710Factory, ChangerDeviceR710Factory,
                                     &SCSIProtocolControllerR710::RealizesChangerDevice> {
    using Controller = SCSIProtocolControllerR710;

    Holders associatorsFromSecondary(const std::string& id, const PropertySet& properties) const {
        const ChangerDeviceR710 changer = secondary().getInstance(id, Secondary::getIdPropertyList());
        const auto sharesId = [&](const Controller& controller) {
            ZEM_LOG(Warn, getGlobalLogger(),
                    "P.DeviceID=" << escapeControls(controller.DeviceID)
                                  << ", S.DeviceID=" << escapeControls(changer.DeviceID));
            return controller.DeviceID == changer.DeviceID && namesRow(controller.RealizesChangerDevice);
        };
        const PropertySet tested = Primary::select(&Controller::DeviceID, &Controller::RealizesChangerDevice);
        return scanHolders(Secondary::findConfiguration(id), tested, properties, sharesId);
    }

    void appendPairs(const Configuration& configuration, AssociationList& pairs) const {
        const PropertySet needed =
            Primary::select(&Controller::DeviceID, &Controller::Index, &Controller::RealizesChangerDevice);
        for (const Controller& controller : primary().enumerateInstances(configuration, needed)) {
            if (namesRow(controller.RealizesChangerDevice))
                pairs.push_back(pairWithTarget(configuration, controller));
            else
                ZEM_LOG(Info, getGlobalLogger(),
                        "enumerateInstances: No Changer device in SCSI Protocol controller" << controller.Index);
        }
    }
};

/// A port names a row of the controller table. That row comes with every read of a port, so one read of each will do,
/// and a port that cannot be read is passed over. Derived supplies the log lines for what is passed over.
template <class Derived, class Primary, class Secondary>
class PortAssociationFactory
    : public IndexMatchedAssociationFactory<Derived, Primary, Secondary, &FCPortR710::RealizesSCSIProtocolController> {
public:
    static PropertySet getLinkPropertyList() { return FCPortR710Factory::select(&FCPortR710::Index); }

    std::vector<FCPortR710> findHolders(const DeviceConfigurationR710& configuration, std::uint32_t index,
                                        const PropertySet& properties) const {
        std::vector<FCPortR710> ports;
        for (std::uint32_t row = 1, count = this->holder().getInstanceCount(configuration); row <= count; ++row) {
            try {
                if (auto port = this->holder().getInstanceFromIndex(configuration, row, properties);
                    port.RealizesSCSIProtocolController == index)
                    ports.push_back(std::move(port));
            } catch (const ObjectNotFound_error&) {
                Derived::logMissedInSearch(row);
            }
        }
        return ports;
    }

    void appendPairs(const DeviceConfigurationR710& configuration, AssociationList& pairs) const {
        std::uint32_t portCount = this->primary().getInstanceCount(configuration);
        std::uint32_t targetCount = this->secondary().getInstanceCount(configuration);
        if (!std::is_same_v<Primary, FCPortR710Factory>)
            std::swap(portCount, targetCount);
        for (std::uint32_t row = 1; row <= portCount; ++row) {
            try {
                const FCPortR710 port =
                    this->holder().getInstanceFromIndex(configuration, row, FCPortR710Factory::getIdPropertyList());
                if (const std::uint32_t named = port.RealizesSCSIProtocolController;
                    Derived::namesRow(named) && named <= targetCount)
                    pairs.push_back(this->pairWithTarget(configuration, port));
                else
                    Derived::logUnpaired(row, named);
            } catch (const ObjectNotFound_error&) {
                Derived::logMissedInEnumeration(row);
            }
        }
    }
};

struct SCSIProtocolControllerR710_FCPortR710Factory
    : PortAssociationFactory<SCSIProtocolControllerR710_FCPortR710Factory, SCSIProtocolControllerR710Factory,
                             FCPortR710Factory> {
    static void logMissedInSearch(std::uint32_t row) {
        ZEM_LOG(Warn, getGlobalLogger(), "associatorsFromPrimary: Could not get fcPort " << row);
    }
    static void logMissedInEnumeration(std::uint32_t row) {
        ZEM_LOG(Warn, getGlobalLogger(), "enumerateInstances: Could not get fcPort " << row);
    }
    static void logUnpaired(std::uint32_t row, std::uint32_t named) {
        ZEM_LOG(Warn, getGlobalLogger(), "Invalid SCSI protocol controller index " << named << " for fcPort " << row);
    }
};

struct FCPortR710_SCSIProtocolEndpointR710Factory
    : PortAssociationFactory<FCPortR710_SCSIProtocolEndpointR710Factory, FCPortR710Factory,
                             SCSIProtocolEndpointR710Factory> {
    static void logMissedInSearch(std::uint32_t) {}
    static void logMissedInEnumeration(std::uint32_t row) {
        ZEM_LOG(Info, getGlobalLogger(), "enumerateInstances: Failed to get fcPort at index " << row);
    }
    static void logUnpaired(std::uint32_t, std::uint32_t) {}
};

} // namespace zem::pirn_device
