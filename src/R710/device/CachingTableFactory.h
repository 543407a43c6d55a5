// A table in which an element is found through a cache of rows. A cached row is confirmed with the device before it is
// used. Lookups run one at a time under the factory's mutex, with the list of libraries had before it; enumerations do
// not touch the cache and take no lock.
#pragma once

#include "R710/device/SnmpFactory.h"

#include <map>

namespace zem::pirn_device {

/// Derived also supplies KIND, the word for its elements in a warning.
template <class Derived, class Record>
class CachingTableFactory : public TableFactory<Derived, Record> {
public:
    Record getInstance(const std::string& id, const PropertySet& properties) const {
        // Had before the mutex, which is waited for without limit: getting the list may read it through the server.
        const Configurations configurations = this->getConfigurations();
        const DeviceConfigurationR710 configuration = this->findConfiguration(configurations, id);
        const std::string objectId = this->extractObjectId(id);
        const Mutex::Lock lock(mMutex, Mutex::WAIT_FOREVER);
        const auto row =
            getIndexFromId(configurations, configuration.getSnmpSession(), this->extractDeviceId(id), objectId);
        if (!row)
            throw ObjectNotFound_error(Derived::NAME, objectId);
        return this->getInstanceFromIndex(configuration, *row, properties);
    }

private:
    using Rows = std::map<std::string, std::uint32_t>;
    using Configurations = std::vector<DeviceConfigurationR710>;

    /// Costs at most one rebuild and one scan.
    std::optional<std::uint32_t> getIndexFromId(const Configurations& configurations, const SnmpClient& client,
                                                const std::string& deviceId, const std::string& objectId,
                                                bool retry = false) const {
        if (const auto library = mIdIndexMap.find(deviceId); library != mIdIndexMap.end() && !library->second.empty()) {
            const auto cached = library->second.find(objectId);
            if (cached == library->second.end())
                return scan(client, objectId, library->second);
            if (holds(client, cached->second, objectId))
                return cached->second;
            if (retry)
                ZEM_LOG(Warn, getGlobalLogger(),
                        "Bad entry found in " << Derived::KIND << " map: index=" << cached->second << ", objectId="
                                              << escapeControls(objectId) << ", deviceId=" << escapeControls(deviceId));
        }
        if (retry)
            return std::nullopt;
        updateMaps(configurations, deviceId);
        return getIndexFromId(configurations, client, deviceId, objectId, true);
    }

    static bool holds(const SnmpClient& client, std::uint32_t row, const std::string& objectId) {
        try {
            return Derived::readObjectId(client, row) == objectId;
        } catch (const SnmpNoSuchInstance_error&) {
            return false; // the table has shrunk
        }
    }

    static std::optional<std::uint32_t> scan(const SnmpClient& client, const std::string& objectId, Rows& rows) {
        for (std::uint32_t row = 1, count = countRows(client); row <= count; ++row)
            if (Derived::readObjectId(client, row) == objectId)
                return rows[objectId] = row;
        return std::nullopt;
    }

    /// A library that cannot be read is left out until the next rebuild; only its own lookups fail for it.
    void updateMaps(const Configurations& configurations, const std::string& deviceId) const {
        mIdIndexMap.clear();
        readEachLibrary(configurations, deviceId, [&](const DeviceConfigurationR710& configuration) {
            const SnmpClient& client = configuration.getSnmpSession();
            Rows rows;
            for (std::uint32_t row = 1, count = countRows(client); row <= count; ++row)
                rows.emplace(this->readObjectId(client, row), row);
            mIdIndexMap.emplace(configuration.getIdentifier(), std::move(rows));
        });
    }

    static std::uint32_t countRows(const SnmpClient& client) {
        return std::max(readBoundedCount(client, Derived::COUNT), 0);
    }

    mutable std::map<std::string, Rows> mIdIndexMap;
    mutable Mutex mMutex;
};

} // namespace zem::pirn_device
