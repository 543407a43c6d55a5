// The factories that say where things are, and which package and firmware a drive has: one end names the other's row.
#pragma once

#include "Common/device/ListAssociationFactory.h"
#include "R710/device/Cartridges.h"
#include "R710/device/Firmware.h"
#include "R710/device/Packaging.h"

namespace zem::pirn_device {

struct StorageMediaLocationR710_MediaAccessDeviceR710Factory
    : IndexMatchedAssociationFactory<StorageMediaLocationR710_MediaAccessDeviceR710Factory,
                                     StorageMediaLocationR710Factory, MediaAccessDeviceR710Factory,
                                     &MediaAccessDeviceR710::RealizesStorageLocation> {
    static bool wantsMore(const Holders& drives) { return drives.empty(); }
};

struct StorageMediaLocationR710_ChangerDeviceR710Factory
    : IndexMatchedAssociationFactory<StorageMediaLocationR710_ChangerDeviceR710Factory, StorageMediaLocationR710Factory,
                                     ChangerDeviceR710Factory, &ChangerDeviceR710::RealizesSML> {};

struct MagazineR710_LimitedAccessPortR710Factory
    : IndexMatchedAssociationFactory<MagazineR710_LimitedAccessPortR710Factory, MagazineR710Factory,
                                     LimitedAccessPortR710Factory, &LimitedAccessPortR710::RealizesStorageLocation> {};

struct DrivesPhysicalPackageR710_MediaAccessDeviceR710Factory
    : IndexMatchedAssociationFactory<DrivesPhysicalPackageR710_MediaAccessDeviceR710Factory,
                                     DrivesPhysicalPackageR710Factory, MediaAccessDeviceR710Factory,
                                     &DrivesPhysicalPackageR710::RealizesMediaAccessDevice> {};

struct TapeDriveSoftwareIdentityR710_MediaAccessDeviceR710Factory
    : IndexMatchedAssociationFactory<TapeDriveSoftwareIdentityR710_MediaAccessDeviceR710Factory,
                                     TapeDriveSoftwareIdentityR710Factory, MediaAccessDeviceR710Factory,
                                     &MediaAccessDeviceR710::RealizesSoftwareElement> {};

struct MagazineR710_StorageMediaLocationR710Factory
    : SameRowAssociationFactory<MagazineR710_StorageMediaLocationR710Factory, MagazineR710Factory,
                                StorageMediaLocationR710Factory> {
    /// Nothing, if the table changed between the two counts.
    std::uint32_t getPairCount(const Configuration& configuration) const {
        const std::uint32_t magazines = primary().getInstanceCount(configuration);
        return secondary().getInstanceCount(configuration) == magazines ? magazines : 0;
    }
};

/// Cartridges move, so a slot is always asked what it holds now.
struct StorageMediaLocationR710_PhysicalMediaR710Factory
    : IndexMatchedAssociationFactory<StorageMediaLocationR710_PhysicalMediaR710Factory, StorageMediaLocationR710Factory,
                                     PhysicalMediaR710Factory, &PhysicalMediaR710::Index> {
    using Slot = StorageMediaLocationR710;

    Holders associatorsFromPrimary(const std::string& id, const PropertySet& properties) const {
        const Slot slot = primary().getInstance(id, Primary::select(&Slot::Index, &Slot::PhysicalMediaPresent));
        return secondary().getInstancesInSlot(Primary::findConfiguration(id), slot, properties);
    }

    Record getInstance(const AssociationId& ids, const PropertySet&) const {
        const Slot slot = primary().getInstance(ids.first, Primary::select(&Slot::Tag, &Slot::PhysicalMediaPresent));
        if (!secondary().isInSlot(Primary::findConfiguration(ids.first), slot, ids.second))
            throw notAssociated(ids);
        return {slot.Tag, ids.second};
    }
};

} // namespace zem::pirn_device
