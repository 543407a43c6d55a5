// The factories that pair the chassis with what it holds, and the changer firmware with the changers.
#pragma once

#include "Common/device/ListAssociationFactory.h"
#include "R710/device/Cartridges.h"
#include "R710/device/Firmware.h"
#include "R710/device/Library.h"
#include "R710/device/Packaging.h"

namespace zem::pirn_device {

template <class Primary, class Secondary>
struct WholeLibraryFactory : ByLibraryAssociationFactory<WholeLibraryFactory<Primary, Secondary>, Primary, Secondary> {
};

using ChassisR710_ComputerSystemR710Factory = WholeLibraryFactory<ChassisR710Factory, ComputerSystemR710Factory>;
using ChassisR710_MagazineR710Factory = WholeLibraryFactory<ChassisR710Factory, MagazineR710Factory>;
using ChassisR710_ChangerDeviceR710Factory = WholeLibraryFactory<ChassisR710Factory, ChangerDeviceR710Factory>;
using ChassisR710_LimitedAccessPortR710Factory = WholeLibraryFactory<ChassisR710Factory, LimitedAccessPortR710Factory>;
using ChassisR710_DrivesPhysicalPackageR710Factory =
    WholeLibraryFactory<ChassisR710Factory, DrivesPhysicalPackageR710Factory>;
using ChangerDeviceSoftwareIdentityR710_ChangerDeviceR710Factory =
    WholeLibraryFactory<ChangerDeviceSoftwareIdentityR710Factory, ChangerDeviceR710Factory>;

struct ChassisR710_PhysicalMediaR710Factory
    : ByLibraryAssociationFactory<ChassisR710_PhysicalMediaR710Factory, ChassisR710Factory, PhysicalMediaR710Factory> {
    auto associatorsFromPrimary(const std::string& id, const PropertySet& properties) const {
        return secondary().getCurrentInstances(Primary::findConfiguration(id), properties);
    }
};

} // namespace zem::pirn_device
