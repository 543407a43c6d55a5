// The associations that tie the elements to their library, and the products to what they describe.
#include "R710/device/MembershipAssociations.h"
#include "Common/cim/AssociationMI.h"
#include "R710/cim/Packaging.h"
#include "R710/cim/TargetPorts.h"

namespace zem::pirn_cim {

// The library is the whole and a drive a part of it. The associations for changers, FC ports,
// access ports and SCSI controllers below have the same shape, since CIM counts all of these as
// logical devices of a system.
struct ZEMKOSMLR710_LibraryDrive
    : AssociationMapping<ZEMKOSMLR710_LibraryDrive, ZEMKOSMLR710_TapeLibrary, ZEMKOSMLR710_TapeDrive,
                         pirn_device::ComputerSystemR710_MediaAccessDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryDrive";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryDrive)

struct ZEMKOSMLR710_LibraryChangerDevice
    : AssociationMapping<ZEMKOSMLR710_LibraryChangerDevice, ZEMKOSMLR710_TapeLibrary, ZEMKOSMLR710_ChangerDevice,
                         pirn_device::ComputerSystemR710_ChangerDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryChangerDevice";
    // This is the changer's tie to the library as a system. Its ties to hardware are the realizing
    // associations, which start from the chassis or a media location.
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryChangerDevice)

struct ZEMKOSMLR710_LibraryFCPort
    : AssociationMapping<ZEMKOSMLR710_LibraryFCPort, ZEMKOSMLR710_TapeLibrary, ZEMKOSMLR710_FCPort,
                         pirn_device::ComputerSystemR710_FCPortR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryFCPort";
    // The port belongs to the library as a whole: no association in this file leads from a drive
    // to a port.
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryFCPort)

struct ZEMKOSMLR710_LibraryIOPort
    : AssociationMapping<ZEMKOSMLR710_LibraryIOPort, ZEMKOSMLR710_TapeLibrary, ZEMKOSMLR710_LimitedAccessPort,
                         pirn_device::ComputerSystemR710_LimitedAccessPortR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryIOPort";
    // The IOPort of the class name is the LimitedAccessPort mapping. Its other end is the library
    // here, and the chassis or a magazine in the associations that realize the port.
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryIOPort)

struct ZEMKOSMLR710_LibraryToSCSIController
    : AssociationMapping<ZEMKOSMLR710_LibraryToSCSIController, ZEMKOSMLR710_TapeLibrary,
                         ZEMKOSMLR710_SCSIProtocolController,
                         pirn_device::ComputerSystemR710_SCSIProtocolControllerR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryToSCSIController";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryToSCSIController)

struct ZEMKOSMLR710_SCSIEndpointHostedAccessPoint
    : AssociationMapping<ZEMKOSMLR710_SCSIEndpointHostedAccessPoint, ZEMKOSMLR710_TapeLibrary,
                         ZEMKOSMLR710_SCSIProtocolEndpoint,
                         pirn_device::ComputerSystemR710_SCSIProtocolEndpointR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_SCSIEndpointHostedAccessPoint";
    // A protocol endpoint is an access point that the library hosts, not a device that is part of
    // it, hence Antecedent and Dependent where the associations above have group and part.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_SCSIEndpointHostedAccessPoint)

struct ZEMKOSMLR710_TapeLibraryInstalledSoftwareIdentity
    : AssociationMapping<ZEMKOSMLR710_TapeLibraryInstalledSoftwareIdentity, ZEMKOSMLR710_TapeLibrary,
                         ZEMKOSMLR710_TapeLibrarySoftwareIdentity,
                         pirn_device::ComputerSystemR710_TapeLibrarySoftwareIdentityR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_TapeLibraryInstalledSoftwareIdentity";
    // These key names belong to installed software only. The library comes first and its firmware
    // second, while the firmware associations of drive and changer begin with the software, so the
    // class order cannot be copied from them.
    static constexpr KeyList KEYS{"System", "InstalledSoftware"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_TapeLibraryInstalledSoftwareIdentity)

struct ZEMKOSMLR710_DrivesProductPhysicalComponent
    : AssociationMapping<ZEMKOSMLR710_DrivesProductPhysicalComponent, ZEMKOSMLR710_TapeDriveProduct,
                         ZEMKOSMLR710_DrivesPhysicalPackage,
                         pirn_device::TapeDriveProductR710_DrivesPhysicalPackageR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_DrivesProductPhysicalComponent";
    // The product is the whole and the drive's package the part. The end is the physical package,
    // not the TapeDrive device; DrivePhysicalPackageRealizesTapeDrive leads on from the package to
    // the device.
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_DrivesProductPhysicalComponent)

struct ZEMKOSMLR710_LibrarysProductPhysicalComponent
    : AssociationMapping<ZEMKOSMLR710_LibrarysProductPhysicalComponent, ZEMKOSMLR710_TapeLibraryProduct,
                         ZEMKOSMLR710_Chassis, pirn_device::TapeLibraryProductR710_ChassisR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibrarysProductPhysicalComponent";
    // The same pattern one level up: the library product has the chassis as its physical part, and
    // LibraryPackage leads from the chassis to the library as a system.
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibrarysProductPhysicalComponent)

struct ZEMKOSMLR710_ProductLibraryDrive
    : AssociationMapping<ZEMKOSMLR710_ProductLibraryDrive, ZEMKOSMLR710_TapeLibraryProduct,
                         ZEMKOSMLR710_TapeDriveProduct,
                         pirn_device::TapeLibraryProductR710_TapeDriveProductR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ProductLibraryDrive";
    // Both ends are products, so the keys are Parent and Child: the library product is above the
    // drive product. Together with the two associations before it and DrivePackageInChassis this
    // closes a ring of library product, drive product, drive package and chassis, so a client that
    // follows every association comes back to where it began.
    static constexpr KeyList KEYS{"Parent", "Child"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ProductLibraryDrive)

} // namespace zem::pirn_cim
