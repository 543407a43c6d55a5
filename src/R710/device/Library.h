// The library as a system, and its web interface. Both are read afresh on every request.
#pragma once

#include "Common/device/LibraryRecords.h"
#include "R710/device/SnmpFactory.h"

namespace zem::pirn_device {

struct ComputerSystemR710 {
    std::string PrimaryOwnerContact;
    std::string Description;
    std::string PrimaryOwnerName;
    std::uint32_t RealizesSoftwareElement = 0;
    std::string Name;
    std::uint16_t OperationalStatus = 0;
    std::string Caption;
    std::string NameFormat;
    std::string ElementName;
    std::uint32_t Index = 0;
};

struct ComputerSystemR710Factory : OnePerLibraryFactory<ComputerSystemR710Factory, ComputerSystemR710> {
    static constexpr auto NAME = "ComputerSystemR710";
    static constexpr auto ID = &Record::Name;
    static constexpr auto COLUMNS = std::tuple{
        scalar("PrimaryOwnerContact", &Record::PrimaryOwnerContact, "computerSystem-PrimaryOwnerContact"),
        scalar("Description", &Record::Description, "computerSystem-Description"),
        scalar("PrimaryOwnerName", &Record::PrimaryOwnerName, "computerSystem-PrimaryOwnerName"),
        scalar("RealizesSoftwareElement", &Record::RealizesSoftwareElement,
               "computerSystem-Realizes-softwareElementIndex"),
        scalar("Name", &Record::Name, SYSTEM_NAME),
        scalar("OperationalStatus", &Record::OperationalStatus, "computerSystem-OperationalStatus"),
        scalar("Caption", &Record::Caption, "computerSystem-Caption"),
        scalar("NameFormat", &Record::NameFormat, "computerSystem-NameFormat"),
        scalar("ElementName", &Record::ElementName, "computerSystem-ElementName"),
        rowNumber("Index", &Record::Index),
    };
};

using RemoteServiceAccessPointR710 = AccessPointRecord;

struct RemoteServiceAccessPointR710Factory
    : OnePerLibraryFactory<RemoteServiceAccessPointR710Factory, RemoteServiceAccessPointR710> {
    static constexpr auto NAME = "RemoteServiceAccessPointR710";
    static constexpr auto ID = &Record::name;
    static constexpr auto COLUMNS = std::tuple{
        computed("url", &Record::url,
                 [](const SnmpClient& client, auto&&...) { return "http://" + client.getHostName(); }),
        computed("systemName", &Record::systemName, [](auto&&...) { return "ZEM Tape Library"; }),
        scalar("name", &Record::name, SYSTEM_NAME),
    };
};

} // namespace zem::pirn_device
