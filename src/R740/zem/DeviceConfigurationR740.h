// One registered library, known by the alias that the library manager has for it.
#pragma once

#include "Common/zem/NamedDeviceConfiguration.h"

namespace zem {

using DeviceConfigurationR740 = NamedDeviceConfiguration<"R740">;

} // namespace zem
