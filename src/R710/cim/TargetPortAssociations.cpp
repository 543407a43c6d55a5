// The associations among controllers, ports and endpoints, and with the drives and changers behind them.
#include "R710/device/TargetPortAssociations.h"
#include "Common/cim/AssociationMI.h"
#include "R710/cim/TargetPorts.h"

namespace zem::pirn_cim {

// The endpoint is the first class and the controller the second, and KEYS follows the same order:
// AvailableSAP refers to the endpoint, ManagedElement to the controller. Turning round only one of
// the two lists would put each reference under the wrong role.
struct ZEMKOSMLR710_ControllerSAPAvailableForElement
    : AssociationMapping<ZEMKOSMLR710_ControllerSAPAvailableForElement, ZEMKOSMLR710_SCSIProtocolEndpoint,
                         ZEMKOSMLR710_SCSIProtocolController,
                         pirn_device::SCSIProtocolEndpointR710_SCSIProtocolControllerR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ControllerSAPAvailableForElement";
    static constexpr KeyList KEYS{"AvailableSAP", "ManagedElement"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ControllerSAPAvailableForElement)

struct ZEMKOSMLR710_ProtocolControllerForPort
    : AssociationMapping<ZEMKOSMLR710_ProtocolControllerForPort, ZEMKOSMLR710_SCSIProtocolController,
                         ZEMKOSMLR710_FCPort, pirn_device::SCSIProtocolControllerR710_FCPortR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ProtocolControllerForPort";
    // The CIM association makes the controller the Antecedent and the port the Dependent, which is
    // why the controller comes first in the base's arguments.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ProtocolControllerForPort)

struct ZEMKOSMLR710_FCPortDeviceSAPImplementation
    : AssociationMapping<ZEMKOSMLR710_FCPortDeviceSAPImplementation, ZEMKOSMLR710_FCPort,
                         ZEMKOSMLR710_SCSIProtocolEndpoint, pirn_device::FCPortR710_SCSIProtocolEndpointR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_FCPortDeviceSAPImplementation";
    // The port changes its role here: it is the Antecedent of its endpoint, while it is the
    // Dependent of its controller in the association above.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_FCPortDeviceSAPImplementation)

struct ZEMKOSMLR710_DriveProtocolControllerForUnit
    : AssociationMapping<ZEMKOSMLR710_DriveProtocolControllerForUnit, ZEMKOSMLR710_SCSIProtocolController,
                         ZEMKOSMLR710_TapeDrive, pirn_device::SCSIProtocolControllerR710_MediaAccessDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_DriveProtocolControllerForUnit";
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
    // DeviceNumber belongs to the link and not to either end, so no element's property table can
    // supply it. CIM defines it as a string, hence the quotes.
    static void setFurtherProperties(CmpiInstance& instance) { instance.setProperty("DeviceNumber", "0"); }
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_DriveProtocolControllerForUnit)

struct ZEMKOSMLR710_ChgDeviceProtocolControllerForUnit
    : AssociationMapping<ZEMKOSMLR710_ChgDeviceProtocolControllerForUnit, ZEMKOSMLR710_SCSIProtocolController,
                         ZEMKOSMLR710_ChangerDevice, pirn_device::SCSIProtocolControllerR710_ChangerDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ChgDeviceProtocolControllerForUnit";
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
    // A changer gets 1 where a drive gets 0, so the two have different numbers when they are
    // reached through the same controller.
    static void setFurtherProperties(CmpiInstance& instance) { instance.setProperty("DeviceNumber", "1"); }
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ChgDeviceProtocolControllerForUnit)

} // namespace zem::pirn_cim
