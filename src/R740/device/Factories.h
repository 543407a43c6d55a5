// The factories of a library behind the library manager. Each call opens its own sessions and closes them again, so
// they keep no state and take no lock. A fetch asks the library manager, whether or not the library is registered.
#pragma once

#include "Common/device/FixedTableFactory.h"
#include "Common/device/NamedLibraryFactory.h"
#include "R740/comm/TavraR740Interface.h"
#include "R740/zem/DeviceConfigurationR740.h"

namespace zem::pirn_device {

using pirn_comm::TavraR740Interface;

/// A record made from the library's address record. Derived supplies makeRecord.
template <class Derived, class Record>
struct AddressFactory : NamedSingleRecordFactory<Derived, Record, DeviceConfigurationR740> {
    // Both factories below report a miss under this name, for the throw uses this constant and not
    // one of Derived's.
    static constexpr auto NAME = "LibraryDataR740";

    // The session lives only for the if statement, so it is closed before a miss is reported. A
    // failed open and an answer with another library's name both fall through to that. White space
    // does not count in the comparison, and the record gets its name from the answer, not from the
    // id asked for.
    Record getInstance(const std::string& id, const PropertySet&) const {
        if (TavraR740Interface session(id); session.open()) {
            const pirn_comm::LibraryData data = session.getLibraryData();
            if (compareIgnoreWhiteSpace(id, data.getLibraryName()) == 0)
                return Derived::makeRecord(data);
        }
        // Called through Derived, so that a factory's own version hides the empty one below. If
        // that one throws, its error takes the place of the error on the next line.
        Derived::onMissing(id);
        throw ObjectNotFound_error(NAME, id);
    }

    static void onMissing(const std::string&) {}
};

using LibraryDataR740 = LibrarySummaryRecord;

struct LibraryDataR740Factory : AddressFactory<LibraryDataR740Factory, LibraryDataR740> {
    static constexpr auto ID = &Record::Name;

    static Record makeRecord(const pirn_comm::LibraryData& data) {
        return {.Name = data.getLibraryName(),
                .OperationalStatus = data.getPrimaryStatusNr(),
                .StatusDescriptions = data.getPrimaryStatus(),
                .Caption = data.getPrimaryIP(),
                .ElementName = data.getPrimaryIP()};
    }

    // Reached only when the library manager had no match, so a library that is really called c is
    // still found. For the id c, in either case, the runtime_error goes out instead of
    // ObjectNotFound_error; another id returns and gets the usual error.
    static void onMissing(const std::string& id) {
        if (equalsIgnoreCase(id.c_str(), "c"))
            throw std::runtime_error("With thanks to everyone who worked on this provider.");
    }
};

using RemoteServiceAccessPointLibraryData = AccessPointRecord;

struct RemoteServiceAccessPointLibraryDataFactory
    : AddressFactory<RemoteServiceAccessPointLibraryDataFactory, RemoteServiceAccessPointLibraryData> {
    static constexpr auto ID = &Record::name;

    static Record makeRecord(const pirn_comm::LibraryData& data) {
        return {.url = "http://" + data.getPrimaryIP(),
                .systemName = "ZEM R740 Tape Library",
                .name = data.getLibraryName()};
    }
};

/// The entries of a list that the library manager keeps. Derived supplies readList and makeRecord.
template <class Derived, class Record>
struct ListFactory : NamedLibraryFactory<Derived, Record, DeviceConfigurationR740> {
    /// A library that the library manager does not have has no entries.
    std::vector<Record> readLibrary(const std::string& alias) const {
        // Stays empty when the session does not open, which a caller cannot tell from a library
        // without entries. The records are made while the session is still open.
        std::vector<Record> records;
        if (TavraR740Interface session(alias); session.open())
            for (const auto& entry : Derived::readList(session))
                records.push_back(Derived::makeRecord(alias, entry));
        return records;
    }

    // The id is an alias and an entry joined by a colon. One entry is found by reading the
    // library's whole list; an unknown alias gives an empty list and so ends in the same error as
    // an unknown entry.
    Record getInstance(const std::string& id, const PropertySet&) const {
        const std::string alias = this->extractDeviceId(id);
        const std::string wanted = alias + ':' + this->extractObjectId(id);
        // The list is a temporary that lasts as long as the loop, so a match can be moved out of
        // it; without the move the record would be copied.
        for (Record& record : readLibrary(alias))
            if (compareIgnoreWhiteSpace(wanted, this->getId(record)) == 0)
                return std::move(record);
        throw ObjectNotFound_error(Derived::NAME, id);
    }
};

struct DriveDataR740 {
    std::string DeviceID;
    std::string SystemName;
    std::string Name;
    std::array<std::string, 2> OtherIdentifyingInfo;
};

struct DriveDataR740Factory : ListFactory<DriveDataR740Factory, DriveDataR740> {
    static constexpr auto NAME = "DriveDataR740";
    static constexpr auto ID = &Record::DeviceID;

    static auto readList(TavraR740Interface& session) { return session.getDrives(); }

    static Record makeRecord(const std::string& alias, const pirn_comm::Drive& drive) {
        return {.DeviceID = alias + ':' + drive.getDevNumber(),
                .SystemName = alias,
                .Name = drive.getSerial(),
                .OtherIdentifyingInfo = {drive.getType(), drive.getModel()}};
    }
};

// MediaDescription and StatusDescriptions hold bare pointers. readLibrary drops the cartridge list
// before its records are used, so the texts behind getClass and getState must outlast the
// Cartridge that gave them.
struct PhysicalMediaR740 {
    std::string Tag;
    const char* MediaDescription;
    std::array<std::uint16_t, 1> LabelStates;
    std::array<const char*, 1> StatusDescriptions;
};

struct PhysicalMediaR740Factory : ListFactory<PhysicalMediaR740Factory, PhysicalMediaR740> {
    static constexpr auto NAME = "PhysicalMediaR740";
    static constexpr auto ID = &Record::Tag;

    static auto readList(TavraR740Interface& session) { return session.getCartridges(); }

    static Record makeRecord(const std::string& alias, const pirn_comm::Cartridge& cartridge) {
        return {.Tag = alias + ':' + cartridge.getSerial(),
                .MediaDescription = cartridge.getClass(),
                .LabelStates = {cartridge.isLabelUnreadable()},
                .StatusDescriptions = {cartridge.getState()}};
    }
};

struct RegisteredProfileFactory : ProfileTableFactory<RegisteredProfileFactory, DeviceConfigurationR740> {
    static constexpr auto NAME = "RegisteredProfile";
    static constexpr Record ROWS[] = {{"ZEMSMLR740MI:Storage Library", "Storage Library Profile", "Storage Library"}};
};

} // namespace zem::pirn_device
