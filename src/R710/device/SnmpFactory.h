// The shapes of the factories that read an SNMP-managed library. A factory lists its COLUMNS in the order in which
// they are read, and a read costs one GET for each that was asked for. These shapes keep no state and take no lock.
#pragma once

#include "Common/device/IncrementalResult.h"
#include "R710/zem/DeviceConfigurationR710.h"

#include <exception>
#include <tuple>

namespace zem::pirn_device {

using pirn_comm::snmp2cpp;
using pirn_comm::Snmp_error;
using pirn_comm::SnmpClient;
using pirn_comm::SnmpNoSuchInstance_error;

/// The library's own name, which most elements carry as a key.
inline constexpr auto SYSTEM_NAME = "computerSystem-Name";

/// Where missing rows are skipped rather than fatal, a wildly wrong count would keep a request busy for days. No
/// library comes near this many ports, or miscounts its cartridges by as much.
inline constexpr std::uint32_t MAX_MISSING_ROWS = 4096;

/// One native property. `read` gets the client, the row, and the record as far as it has been filled.
template <class Record, class T, class Read>
struct Column {
    const char* name;
    T Record::*field;
    Read read;
    bool always;
};

template <class Record, class T, class Read>
constexpr auto computed(const char* name, T Record::*field, Read read) {
    return Column<Record, T, Read>{name, field, read, false};
}

/// Filled whether it was asked for or not.
template <class Record, class T, class Read>
constexpr auto always(const char* name, T Record::*field, Read read) {
    return Column<Record, T, Read>{name, field, read, true};
}

template <class Record, class T>
constexpr auto column(const char* name, T Record::*field, const char* object) {
    return computed(name, field, [object](const SnmpClient& client, std::uint32_t row, const Record&) {
        return snmp2cpp<T>(client.snmpGet(object, row));
    });
}

template <class Record, class T>
constexpr auto scalar(const char* name, T Record::*field, const char* object) {
    return computed(name, field, [object](const SnmpClient& client, std::uint32_t, const Record&) {
        return snmp2cpp<T>(client.snmpGet(object, 0));
    });
}

/// The number of the row itself, which costs no GET.
template <class Record>
constexpr auto rowNumber(const char* name, std::uint32_t Record::*field) {
    return always(name, field, [](const SnmpClient&, std::uint32_t row, const Record&) { return row; });
}

/// No library has this many elements of a kind; a device that counts more is lying, and would keep a request busy.
inline constexpr std::int32_t MAX_COUNT = 1'000'000;

/// The value of a count object, which may be negative. One above MAX_COUNT is the library's failure, after a warning.
std::int32_t readBoundedCount(const SnmpClient& client, const char* object);

/// The same, where a negative count is 0 after a warning.
std::uint32_t readCount(const SnmpClient& client, const char* object);
inline std::uint32_t readCount(const DeviceConfigurationR710& configuration, const char* object) {
    return readCount(configuration.getSnmpSession(), object);
}

/// Reads each library in turn, as a rebuild of a cache does. One that cannot be read is left out, after the warning,
/// and the others are read all the same; then the failure of the library whose identifier is `about`, if any, reaches
/// the caller. A library's failure includes one that it gave earlier in the request, of any kind, which its client
/// raises again: that it was registered no longer, say, though it is listed again by now. Another library's failure
/// never fails the caller's lookup.
void readEachLibrary(const std::vector<DeviceConfigurationR710>& configurations, std::string_view about,
                     const auto& read) {
    std::exception_ptr failure;
    for (const DeviceConfigurationR710& configuration : configurations) {
        try {
            read(configuration);
        } catch (...) {
            if (!isFailureOf<DeviceConfigurationR710>(configuration.getIdentifier()))
                throw;
            leaveOut(configuration.getIdentifier());
            if (configuration.getIdentifier() == about)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

/// Derived supplies COLUMNS, NAME and ID.
template <class Derived, class Record>
class SnmpFactory : public ElementFactory<Derived, Record, DeviceConfigurationR710> {
public:
    static void addNativeName(PropertySet& properties, auto field) {
        withColumn(field, [&](const auto& column) { properties.insert(column.name); });
    }

    /// What becomes of an identifier as the device reports it.
    static std::string normalize(std::string id) { return id; }

protected:
    /// The row is not checked: what the agent answers for it decides.
    static Record readRow(const DeviceConfigurationR710& configuration, std::uint32_t row,
                          const PropertySet& properties) {
        const SnmpClient& client = configuration.getSnmpSession();
        Record record;
        forEachColumn([&](const auto& column) {
            if (column.always || properties.contains(column.name))
                record.*column.field = column.read(client, row, record);
        });
        record.*Derived::ID = Derived::normalize(configuration.getIdentifier() + ':' + record.*Derived::ID);
        return record;
    }

    /// The element's own part of the identifier in a row, for one GET.
    static std::string readObjectId(const SnmpClient& client, std::uint32_t row) {
        std::string id;
        withColumn(Derived::ID, [&](const auto& column) { id = column.read(client, row, Record{}); });
        return Derived::normalize(std::move(id));
    }

private:
    static void forEachColumn(auto visit) {
        std::apply([&](const auto&... columns) { (visit(columns), ...); }, Derived::COLUMNS);
    }

    template <class Field>
    static void withColumn(Field field, auto visit) {
        forEachColumn([&](const auto& column) {
            if constexpr (std::is_same_v<decltype(column.field), Field>)
                if (column.field == field)
                    visit(column);
        });
    }
};

/// Something that each library has once.
template <class Derived, class Record>
class OnePerLibraryFactory : public SnmpFactory<Derived, Record> {
public:
    /// A library that says it has no such thing is left out too, after the same warning.
    std::vector<Record> enumerateInstances(const PropertySet& properties) const {
        std::vector<Record> records;
        for (const auto& configuration : this->getConfigurations())
            readOrLeaveOut(configuration,
                           [&] { records.push_back(this->self().getTheInstance(configuration, properties)); });
        return records;
    }

    std::vector<Record> enumerateInstances(const DeviceConfigurationR710& configuration,
                                           const PropertySet& properties) const {
        return {this->self().getTheInstance(configuration, properties)};
    }

    /// The whole identifier must match, so here the library part is case-sensitive.
    Record getInstance(const std::string& id, const PropertySet& properties) const {
        Record record = this->self().getTheInstance(this->findConfiguration(id), properties);
        if (compareIgnoreWhiteSpace(id, this->getId(record)) != 0)
            throw ObjectNotFound_error(Derived::NAME, id);
        return record;
    }

    std::uint32_t getInstanceCount(const DeviceConfigurationR710&) const { return 1; }

    Record getInstanceFromIndex(const DeviceConfigurationR710& configuration, std::uint32_t index,
                                const PropertySet& properties) const {
        if (index != getInstanceCount(configuration))
            throw std::out_of_range("getInstanceFromIndex:Index>1 requested.");
        return this->self().getTheInstance(configuration, properties);
    }

    Record getTheInstance(const DeviceConfigurationR710& configuration, const PropertySet& properties) const {
        return this->readRow(configuration, 1, properties);
    }
};

/// The rows of a table. Derived also supplies COUNT, the object that counts them.
template <class Derived, class Record>
class TableFactory : public SnmpFactory<Derived, Record> {
public:
    using Result = IncrementalResult<Derived, DeviceConfigurationR710>;

    static constexpr std::uint32_t MAX_ROWS = MAX_COUNT;

    /// A library that fails the request is left out.
    Result enumerateInstances(const PropertySet& properties) const {
        return leavingOut(Result(this->getConfigurations(), properties, countOrLeaveOut([this](const auto& library) {
                                     return this->self().getInstanceCount(library);
                                 })));
    }

    /// A library that fails the request fails it here.
    Result enumerateInstances(const DeviceConfigurationR710& configuration, const PropertySet& properties) const {
        return {{configuration}, properties, [this](const auto& library) {
                    return this->self().getInstanceCount(library);
                }};
    }

    /// A library that says it has no count has no rows, after a warning; any other error fails the request.
    std::uint32_t getInstanceCount(const DeviceConfigurationR710& configuration) const {
        try {
            return std::min(readCount(configuration, Derived::COUNT), Derived::MAX_ROWS);
        } catch (const SnmpNoSuchInstance_error&) {
            warnUnreachable(configuration.getIdentifier());
            return 0;
        }
    }

    Record getInstanceFromIndex(const DeviceConfigurationR710& configuration, std::uint32_t row,
                                const PropertySet& properties) const {
        return this->readRow(configuration, row, properties);
    }
};

/// A table in which an element is found by reading the identifier column from the top.
template <class Derived, class Record>
class ScannedTableFactory : public TableFactory<Derived, Record> {
public:
    Record getInstance(const std::string& id, const PropertySet& properties) const {
        const DeviceConfigurationR710 configuration = this->findConfiguration(id);
        const std::string objectId = this->extractObjectId(id);
        const std::uint32_t count = this->self().getInstanceCount(configuration);
        for (std::uint32_t row = 1; row <= count; ++row)
            if (auto record = this->self().matchRow(configuration, row, objectId, properties))
                return std::move(*record);
        throw ObjectNotFound_error(Derived::NAME, objectId);
    }

    std::optional<Record> matchRow(const DeviceConfigurationR710& configuration, std::uint32_t row,
                                   const std::string& objectId, const PropertySet& properties) const {
        if (compareIgnoreWhiteSpace(objectId, this->readObjectId(configuration.getSnmpSession(), row)) != 0)
            return std::nullopt;
        return this->self().getInstanceFromIndex(configuration, row, properties);
    }
};

} // namespace zem::pirn_device
