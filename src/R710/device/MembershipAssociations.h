// The factories that pair a library with its elements, and its products with what they describe.
#pragma once

#include "Common/device/AssociationFactory.h"
#include "R710/device/Firmware.h"
#include "R710/device/Library.h"
#include "R710/device/Packaging.h"
#include "R710/device/TargetPorts.h"

namespace zem::pirn_device {

using ComputerSystemR710_MediaAccessDeviceR710Factory =
    SystemScopeAssociationFactory<ComputerSystemR710Factory, MediaAccessDeviceR710Factory>;
using ComputerSystemR710_ChangerDeviceR710Factory =
    SystemScopeAssociationFactory<ComputerSystemR710Factory, ChangerDeviceR710Factory>;
using ComputerSystemR710_FCPortR710Factory =
    SystemScopeAssociationFactory<ComputerSystemR710Factory, FCPortR710Factory>;
using ComputerSystemR710_LimitedAccessPortR710Factory =
    SystemScopeAssociationFactory<ComputerSystemR710Factory, LimitedAccessPortR710Factory>;
using ComputerSystemR710_SCSIProtocolControllerR710Factory =
    SystemScopeAssociationFactory<ComputerSystemR710Factory, SCSIProtocolControllerR710Factory>;
using ComputerSystemR710_SCSIProtocolEndpointR710Factory =
    SystemScopeAssociationFactory<ComputerSystemR710Factory, SCSIProtocolEndpointR710Factory>;
using ComputerSystemR710_TapeLibrarySoftwareIdentityR710Factory =
    SystemScopeAssociationFactory<ComputerSystemR710Factory, TapeLibrarySoftwareIdentityR710Factory>;

using TapeDriveProductR710_DrivesPhysicalPackageR710Factory =
    SystemScopeAssociationFactory<TapeDriveProductR710Factory, DrivesPhysicalPackageR710Factory>;
using TapeLibraryProductR710_ChassisR710Factory =
    SystemScopeAssociationFactory<TapeLibraryProductR710Factory, ChassisR710Factory>;
using TapeLibraryProductR710_TapeDriveProductR710Factory =
    SystemScopeAssociationFactory<TapeLibraryProductR710Factory, TapeDriveProductR710Factory>;

} // namespace zem::pirn_device
