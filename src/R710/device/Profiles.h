// The profile and the subprofiles that this provider library implements. They are constants.
#pragma once

#include "Common/device/FixedTableFactory.h"
#include "R710/zem/DeviceConfigurationR710.h"

namespace zem::pirn_device {

struct RegisteredProfileR710Factory : ProfileTableFactory<RegisteredProfileR710Factory, DeviceConfigurationR710> {
    static constexpr auto NAME = "RegisteredProfileR710";
    static constexpr Record ROWS[] = {{"SNIA:Storage Library", "Storage Library Profile", "Storage Library"}};
};

struct RegisteredSubProfileR710Factory : ProfileTableFactory<RegisteredSubProfileR710Factory, DeviceConfigurationR710> {
    static constexpr auto NAME = "RegisteredSubProfileR710";
    static constexpr Record ROWS[] = {
        {"SNIA:Access Points", "Access Points Subprofile", "Access Points"},
        {"SNIA:Storage Library:FC Target Ports", "FC Target Ports Subprofile", "FC Target Ports"},
        {"SNIA:Storage Library:Software", "Software Subprofile", "Software"},
        {"SNIA:Storage Library:Storage Library Limited Access Port Elements",
         "Storage Library Limited Access Port Elements Subprofile", "Storage Library Limited Access Port Elements"},
    };
};

} // namespace zem::pirn_device
