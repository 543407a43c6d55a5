// The factories of libraries that are never contacted: every record is made from an address alone, registered or not.
// They keep no state, take no lock and never fail.
#pragma once

#include "Common/device/FixedTableFactory.h"
#include "Common/device/NamedLibraryFactory.h"
#include "ConfigOnly/zem/DeviceConfiguration.h"

namespace zem::pirn_device {

struct ComputerSystemFactory
    : NamedSingleRecordFactory<ComputerSystemFactory, LibrarySummaryRecord, DeviceConfiguration> {
    static constexpr auto ID = &Record::Name;

    Record getInstance(const std::string& id, const PropertySet&) const {
        return {.Name = id, .OperationalStatus = 2, .StatusDescriptions = "Online", .Caption = id, .ElementName = id};
    }
};

struct RemoteServiceAccessPointFactory
    : NamedSingleRecordFactory<RemoteServiceAccessPointFactory, AccessPointRecord, DeviceConfiguration> {
    static constexpr auto ID = &Record::name;

    Record getInstance(const std::string& id, const PropertySet&) const {
        return {.url = "http://" + id, .systemName = "ZEM " ZEM_DESIGNATION " Tape Library", .name = id};
    }
};

struct RegisteredProfileFactory : ProfileTableFactory<RegisteredProfileFactory, DeviceConfiguration> {
    static constexpr auto NAME = "RegisteredProfile" ZEM_DESIGNATION;
    static constexpr Record ROWS[] = {
        {"ZEMSML" ZEM_DESIGNATION "MI:Tape Library", "Storage Library Profile", "Storage Library"}};
};

} // namespace zem::pirn_device
