// The associations that say where things are, and which package and firmware a drive has.
#include "R710/device/LocationAssociations.h"
#include "Common/cim/AssociationMI.h"
#include "R710/cim/Media.h"
#include "R710/cim/Packaging.h"

namespace zem::pirn_cim {

struct ZEMKOSMLR710_MediaLocationRealizesTapeDrive
    : AssociationMapping<ZEMKOSMLR710_MediaLocationRealizesTapeDrive, ZEMKOSMLR710_StorageMediaLocation,
                         ZEMKOSMLR710_TapeDrive, pirn_device::StorageMediaLocationR710_MediaAccessDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_MediaLocationRealizesTapeDrive";
    // The media location is the physical side and the drive the logical device it realizes.
    // DrivePhysicalPackageRealizesTapeDrive ties the drive to its package with the same two key
    // names, so a client going from a drive to its Antecedent has to tell the two by the
    // association class.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_MediaLocationRealizesTapeDrive)

struct ZEMKOSMLR710_MediaLocationRealizesChangerDevice
    : AssociationMapping<ZEMKOSMLR710_MediaLocationRealizesChangerDevice, ZEMKOSMLR710_StorageMediaLocation,
                         ZEMKOSMLR710_ChangerDevice, pirn_device::StorageMediaLocationR710_ChangerDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_MediaLocationRealizesChangerDevice";
    // The changer likewise has two physical sides: a media location here, and the chassis in
    // ChassisRealizesChangerDevice.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_MediaLocationRealizesChangerDevice)

struct ZEMKOSMLR710_MagazineRealizesLimitedAccessPort
    : IndexedAssociationMapping<ZEMKOSMLR710_MagazineRealizesLimitedAccessPort, ZEMKOSMLR710_Magazine,
                                ZEMKOSMLR710_LimitedAccessPort,
                                pirn_device::MagazineR710_LimitedAccessPortR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_MagazineRealizesLimitedAccessPort";
    // The magazine is the physical side through which the port is reached. The port's tie to the
    // library as a system is a separate association, LibraryIOPort.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_MagazineRealizesLimitedAccessPort)

struct ZEMKOSMLR710_MagazineContainsMediaLocation
    : AssociationMapping<ZEMKOSMLR710_MagazineContainsMediaLocation, ZEMKOSMLR710_Magazine,
                         ZEMKOSMLR710_StorageMediaLocation, pirn_device::MagazineR710_StorageMediaLocationR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_MagazineContainsMediaLocation";
    // The first of two steps from a magazine to a cartridge: this one gives the media locations,
    // and PhysicalMediaInLocation gives the tape in a location. No association in this file joins
    // magazine and cartridge directly.
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_MagazineContainsMediaLocation)

struct ZEMKOSMLR710_PhysicalMediaInLocation
    : AssociationMapping<ZEMKOSMLR710_PhysicalMediaInLocation, ZEMKOSMLR710_StorageMediaLocation,
                         ZEMKOSMLR710_PhysicalTape, pirn_device::StorageMediaLocationR710_PhysicalMediaR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_PhysicalMediaInLocation";
    // The location is the Antecedent and the cartridge the Dependent, although the name puts the
    // media first. The order of the classes in the base list decides which key belongs to which
    // end.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_PhysicalMediaInLocation)

struct ZEMKOSMLR710_DrivePhysicalPackageRealizesTapeDrive
    : AssociationMapping<ZEMKOSMLR710_DrivePhysicalPackageRealizesTapeDrive, ZEMKOSMLR710_DrivesPhysicalPackage,
                         ZEMKOSMLR710_TapeDrive, pirn_device::DrivesPhysicalPackageR710_MediaAccessDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_DrivePhysicalPackageRealizesTapeDrive";
    // The package is the hardware, the drive the logical device. DrivePackageInChassis leads on
    // from the package to the chassis, which gives a way from a drive to its chassis that does not
    // pass through a media location.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_DrivePhysicalPackageRealizesTapeDrive)

struct ZEMKOSMLR710_TapeDriveElementSoftwareIdentity
    : AssociationMapping<ZEMKOSMLR710_TapeDriveElementSoftwareIdentity, ZEMKOSMLR710_TapeDriveSoftwareIdentity,
                         ZEMKOSMLR710_TapeDrive,
                         pirn_device::TapeDriveSoftwareIdentityR710_MediaAccessDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_TapeDriveElementSoftwareIdentity";
    // The firmware is the Antecedent and the drive the Dependent, as in the association for the
    // changer firmware, so the software class comes first in the base list.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_TapeDriveElementSoftwareIdentity)

} // namespace zem::pirn_cim
