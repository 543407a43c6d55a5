// One registered library, known by its network address. The build says which model this provider library is for.
#pragma once

#include "Common/zem/NamedDeviceConfiguration.h"

namespace zem {

using DeviceConfiguration = NamedDeviceConfiguration<ZEM_DESIGNATION>;

} // namespace zem
