// The associations that tie the elements to their library, and the products to what they describe.
#include "Common/cim/AssociationMI.h"
#include "R710/cim/Packaging.h"
#include "R710/cim/TargetPorts.h"

namespace zem::pirn_cim {

struct ZEMKOSMLR710_LibraryDrive
    : SystemScopeMapping<ZEMKOSMLR710_LibraryDrive, ZEMKOSMLR710_TapeLibrary, ZEMKOSMLR710_TapeDrive> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryDrive";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryDrive)

struct ZEMKOSMLR710_LibraryChangerDevice
    : SystemScopeMapping<ZEMKOSMLR710_LibraryChangerDevice, ZEMKOSMLR710_TapeLibrary, ZEMKOSMLR710_ChangerDevice> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryChangerDevice";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryChangerDevice)

struct ZEMKOSMLR710_LibraryFCPort
    : SystemScopeMapping<ZEMKOSMLR710_LibraryFCPort, ZEMKOSMLR710_TapeLibrary, ZEMKOSMLR710_FCPort> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryFCPort";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryFCPort)

struct ZEMKOSMLR710_LibraryIOPort
    : SystemScopeMapping<ZEMKOSMLR710_LibraryIOPort, ZEMKOSMLR710_TapeLibrary, ZEMKOSMLR710_LimitedAccessPort> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryIOPort";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryIOPort)

struct ZEMKOSMLR710_LibraryToSCSIController
    : SystemScopeMapping<ZEMKOSMLR710_LibraryToSCSIController, ZEMKOSMLR710_TapeLibrary,
                         ZEMKOSMLR710_SCSIProtocolController> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryToSCSIController";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryToSCSIController)

struct ZEMKOSMLR710_SCSIEndpointHostedAccessPoint
    : SystemScopeMapping<ZEMKOSMLR710_SCSIEndpointHostedAccessPoint, ZEMKOSMLR710_TapeLibrary,
                         ZEMKOSMLR710_SCSIProtocolEndpoint> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_SCSIEndpointHostedAccessPoint";
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_SCSIEndpointHostedAccessPoint)

struct ZEMKOSMLR710_TapeLibraryInstalledSoftwareIdentity
    : SystemScopeMapping<ZEMKOSMLR710_TapeLibraryInstalledSoftwareIdentity, ZEMKOSMLR710_TapeLibrary,
                         ZEMKOSMLR710_TapeLibrarySoftwareIdentity> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_TapeLibraryInstalledSoftwareIdentity";
    static constexpr KeyList KEYS{"System", "InstalledSoftware"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_TapeLibraryInstalledSoftwareIdentity)

struct ZEMKOSMLR710_DrivesProductPhysicalComponent
    : SystemScopeMapping<ZEMKOSMLR710_DrivesProductPhysicalComponent, ZEMKOSMLR710_TapeDriveProduct,
                         ZEMKOSMLR710_DrivesPhysicalPackage> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_DrivesProductPhysicalComponent";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_DrivesProductPhysicalComponent)

struct ZEMKOSMLR710_LibrarysProductPhysicalComponent
    : SystemScopeMapping<ZEMKOSMLR710_LibrarysProductPhysicalComponent, ZEMKOSMLR710_TapeLibraryProduct,
                         ZEMKOSMLR710_Chassis> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibrarysProductPhysicalComponent";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibrarysProductPhysicalComponent)

struct ZEMKOSMLR710_ProductLibraryDrive
    : SystemScopeMapping<ZEMKOSMLR710_ProductLibraryDrive, ZEMKOSMLR710_TapeLibraryProduct,
                         ZEMKOSMLR710_TapeDriveProduct> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ProductLibraryDrive";
    static constexpr KeyList KEYS{"Parent", "Child"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ProductLibraryDrive)

} // namespace zem::pirn_cim
