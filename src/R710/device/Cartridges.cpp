#include "R710/device/Cartridges.h"

namespace zem::pirn_device {

using Cartridges = PhysicalMediaR710Factory;

// The list of libraries is had before the mutex, which is waited for without limit: getting it may read it through the
// server.

Cartridges::Result Cartridges::enumerateInstances(const PropertySet& properties) const {
    const Configurations configurations = getConfigurations();
    const Mutex::Lock lock(mMutex, Mutex::WAIT_FOREVER);
    mMediaSlotMap.clear();
    mMediaTagMap.clear();
    std::vector<Configuration> readable;
    for (const Configuration& configuration : configurations)
        if (readOrLeaveOut(configuration, [&] { updateMaps(configuration); }))
            readable.push_back(configuration);
    return leavingOut(makeResult(std::move(readable), properties, [](auto count) { return countOrLeaveOut(count); }));
}

Cartridges::Result Cartridges::enumerateInstances(const Configuration& configuration,
                                                  const PropertySet& properties) const {
    const Configurations configurations = getConfigurations();
    const Mutex::Lock lock(mMutex, Mutex::WAIT_FOREVER);
    updateAllMaps(configurations, configuration.getIdentifier());
    return makeResult({configuration}, properties, std::identity());
}

PhysicalMediaR710 Cartridges::getInstance(const std::string& id, const PropertySet& properties) const {
    if (properties == getIdPropertyList()) {
        Record record;
        record.Tag = id;
        return record;
    }
    const Configurations configurations = getConfigurations();
    const Mutex::Lock lock(mMutex, Mutex::WAIT_FOREVER);
    const std::uint32_t number = determineInstanceIndex(configurations, id, false);
    const Configuration& configuration = findConfiguration(configurations, id);
    return readRow(configuration, getSlotRow(configuration, number), properties);
}

PhysicalMediaR710 Cartridges::getInstanceFromIndex(const Configuration& configuration, std::uint32_t number,
                                                   const PropertySet& properties) const {
    std::uint32_t row = 0;
    {
        const Mutex::Lock lock(mMutex, Mutex::WAIT_FOREVER);
        row = getSlotRow(configuration, number);
    }
    return readRow(configuration, row, properties);
}

std::vector<PhysicalMediaR710> Cartridges::getCurrentInstances(const Configuration& configuration,
                                                               const PropertySet& properties) const {
    const Mutex::Lock lock(mMutex, Mutex::WAIT_FOREVER);
    updateMaps(configuration);
    std::vector<Record> cartridges;
    for (std::uint32_t number = 1, count = getInstanceCount(configuration); number <= count; ++number)
        cartridges.push_back(readRow(configuration, getSlotRow(configuration, number), properties));
    return cartridges;
}

std::vector<PhysicalMediaR710> Cartridges::getInstancesInSlot(const Configuration& configuration,
                                                              const StorageMediaLocationR710& slot,
                                                              const PropertySet& properties) const {
    const Mutex::Lock lock(mMutex, Mutex::WAIT_FOREVER);
    const std::uint32_t count = getInstanceCount(configuration);
    const auto isListed = [&] { return std::ranges::binary_search(getSlots(configuration), slot.Index); };
    if (!mMediaSlotMap.contains(configuration.getIdentifier()) || getSlots(configuration).size() != count ||
        isListed() != (slot.PhysicalMediaPresent == MEDIA_PRESENT))
        updateMaps(configuration);
    if (!isListed())
        return {};
    return {readRow(configuration, slot.Index, properties)};
}

bool Cartridges::isInSlot(const Configuration& configuration, const StorageMediaLocationR710& slot,
                          const std::string& id) const {
    return slot.PhysicalMediaPresent == MEDIA_PRESENT &&
           readRow(configuration, slot.Row, getIdPropertyList()).Tag == id;
}

void Cartridges::updateAllMaps(const Configurations& configurations, std::string_view deviceId) const {
    mMediaSlotMap.clear();
    mMediaTagMap.clear();
    readEachLibrary(configurations, deviceId,
                    [this](const Configuration& configuration) { updateMaps(configuration); });
}

void Cartridges::updateMaps(const Configuration& configuration) const {
    const SnmpClient& client = configuration.getSnmpSession();
    const auto countOf = [&](const char* object) {
        return static_cast<std::uint32_t>(std::max(readBoundedCount(client, object), 0));
    };
    const std::uint32_t slotCount = countOf(SLOT_COUNT);
    const std::uint32_t expected = countOf(COUNT);
    std::vector<std::uint32_t> slots;
    slots.reserve(std::min(expected, slotCount)); // the device's word is only a hint
    std::map<std::string, std::uint32_t> tags;
    for (std::uint32_t row = 1; row <= slotCount; ++row) {
        if (client.snmpGet("storageMediaLocationEntry.storageMediaLocation-PhysicalMediaPresent", row).toLong() ==
            MEDIA_PRESENT) {
            slots.push_back(row);
            tags.emplace(readObjectId(client, row), slots.size());
        }
    }
    mMediaSlotMap[configuration.getIdentifier()] = std::move(slots);
    mMediaTagMap[configuration.getIdentifier()] = std::move(tags);
}

const std::vector<std::uint32_t>& Cartridges::getSlots(const Configuration& configuration) const {
    // Another request's rebuild may have failed before it came to this library, which is not the same as its being
    // empty.
    if (!mMediaSlotMap.contains(configuration.getIdentifier()))
        updateMaps(configuration);
    return mMediaSlotMap.at(configuration.getIdentifier());
}

std::uint32_t Cartridges::getSlotRow(const Configuration& configuration, std::uint32_t number) const {
    const auto& slots = getSlots(configuration);
    if (number == 0 || number > slots.size())
        throw ObjectNotFound_error("PhysicalMedia.id=" + toString(number) + " invalid");
    return slots[number - 1];
}

std::uint32_t Cartridges::determineInstanceIndex(const Configurations& configurations, const std::string& id,
                                                 bool retried) const {
    const auto library = mMediaTagMap.find(extractDeviceId(id));
    const std::string tag = extractObjectId(id);
    if (library != mMediaTagMap.end() && library->second.contains(tag)) {
        const std::uint32_t number = library->second.at(tag);
        const Configuration& configuration = findConfiguration(configurations, id);
        try {
            const Record found = readRow(configuration, getSlotRow(configuration, number), getIdPropertyList());
            if (compareIgnoreWhiteSpace(id, found.Tag) == 0)
                return number;
        } catch (const SnmpNoSuchInstance_error&) {
            // The slot that it was in is gone, which says nothing of the cartridge.
            if (retried)
                throw;
        }
        if (retried)
            throw std::logic_error("PhysicalMediaR710.id=" + id + " couldn't be found but must exist nevertheless");
    } else if (retried) {
        throw ObjectNotFound_error(NAME, id);
    }
    updateAllMaps(configurations, extractDeviceId(id));
    return determineInstanceIndex(configurations, id, true);
}

Cartridges::Result Cartridges::makeResult(std::vector<Configuration> configurations, const PropertySet& properties,
                                          const auto& failing) const {
    return {std::move(configurations), properties, failing([this](const Configuration& library) {
                const std::uint32_t count = getInstanceCount(library);
                return std::min(count, static_cast<std::uint32_t>(getSlots(library).size()) + MAX_MISSING_ROWS);
            })};
}

} // namespace zem::pirn_device
