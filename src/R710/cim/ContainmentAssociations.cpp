// The associations of the chassis with what it holds, and of the changer firmware with the changers.
#include "R710/device/ContainmentAssociations.h"
#include "Common/cim/AssociationMI.h"
#include "R710/cim/Media.h"
#include "R710/cim/Packaging.h"

namespace zem::pirn_cim {

// Ties the chassis, as the physical package, to the library, as the computer system it houses. The
// struct hands itself to its base as a template argument, so the base can reach the static
// CLASSNAME and KEYS without virtual calls.
struct ZEMKOSMLR710_LibraryPackage
    : IndexedAssociationMapping<ZEMKOSMLR710_LibraryPackage, ZEMKOSMLR710_Chassis, ZEMKOSMLR710_TapeLibrary,
                                pirn_device::ChassisR710_ComputerSystemR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_LibraryPackage";
    // The key names stand in the order of the two classes in the base list: the chassis is the
    // Antecedent, the library the Dependent. The factory's name follows that order too, so
    // classes, factory and key names have to be kept in step.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_LibraryPackage)

struct ZEMKOSMLR710_ChassisContainsMagazine
    : IndexedAssociationMapping<ZEMKOSMLR710_ChassisContainsMagazine, ZEMKOSMLR710_Chassis, ZEMKOSMLR710_Magazine,
                                pirn_device::ChassisR710_MagazineR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ChassisContainsMagazine";
    // A container names its ends as whole and part: the chassis is the group, a magazine the part.
    // MagazineContainsMediaLocation leads on from there to the slots, and PhysicalMediaInLocation
    // to the cartridge in a slot.
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ChassisContainsMagazine)

struct ZEMKOSMLR710_ChassisRealizesChangerDevice
    : IndexedAssociationMapping<ZEMKOSMLR710_ChassisRealizesChangerDevice, ZEMKOSMLR710_Chassis,
                                ZEMKOSMLR710_ChangerDevice, pirn_device::ChassisR710_ChangerDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ChassisRealizesChangerDevice";
    // The chassis is the physical side and the changer the logical device it realizes, hence these
    // names and not the group and part of a container.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ChassisRealizesChangerDevice)

struct ZEMKOSMLR710_ChassisRealizesLimitedAccessPort
    : IndexedAssociationMapping<ZEMKOSMLR710_ChassisRealizesLimitedAccessPort, ZEMKOSMLR710_Chassis,
                                ZEMKOSMLR710_LimitedAccessPort, pirn_device::ChassisR710_LimitedAccessPortR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ChassisRealizesLimitedAccessPort";
    // MagazineRealizesLimitedAccessPort ties the same ports to magazines, so there are two
    // associations from a port to its physical side.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ChassisRealizesLimitedAccessPort)

struct ZEMKOSMLR710_DrivePackageInChassis
    : AssociationMapping<ZEMKOSMLR710_DrivePackageInChassis, ZEMKOSMLR710_Chassis, ZEMKOSMLR710_DrivesPhysicalPackage,
                         pirn_device::ChassisR710_DrivesPhysicalPackageR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_DrivePackageInChassis";
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_DrivePackageInChassis)

struct ZEMKOSMLR710_ChassisPacksPhysicalTape
    : AssociationMapping<ZEMKOSMLR710_ChassisPacksPhysicalTape, ZEMKOSMLR710_Chassis, ZEMKOSMLR710_PhysicalTape,
                         pirn_device::ChassisR710_PhysicalMediaR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ChassisPacksPhysicalTape";
    // This leads from the chassis to the cartridges directly, without the steps through magazine
    // and slot.
    static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ChassisPacksPhysicalTape)

struct ZEMKOSMLR710_ChgDeviceElementSoftwareIdentity
    : IndexedAssociationMapping<ZEMKOSMLR710_ChgDeviceElementSoftwareIdentity,
                                ZEMKOSMLR710_ChangerDeviceSoftwareIdentity, ZEMKOSMLR710_ChangerDevice,
                                pirn_device::ChangerDeviceSoftwareIdentityR710_ChangerDeviceR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_ChgDeviceElementSoftwareIdentity";
    // The firmware is the first end here and the changer the second.
    // TapeLibraryInstalledSoftwareIdentity has it the other way round, with the library before its
    // firmware.
    static constexpr KeyList KEYS{"Antecedent", "Dependent"};
};
ZEM_ASSOCIATION_PROVIDER(ZEMKOSMLR710_ChgDeviceElementSoftwareIdentity)

} // namespace zem::pirn_cim
