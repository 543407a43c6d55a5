// The cartridges of a library. The device has no table of them: cartridge number n is what the n-th occupied slot
// holds. The factory remembers which slots those are, under its mutex, and any thread may use it.
#pragma once

#include "R710/device/Slots.h"

namespace zem::pirn_device {

struct PhysicalMediaR710 {
    std::uint32_t Index = 0; // the row of its slot, not its number
    std::uint64_t Capacity = 0;
    std::string MediaDescription;
    std::uint16_t CleanerMedia = 0;
    std::string PhysicalLabel;
    std::string Tag;
    std::uint16_t MediaType = 0;
    std::uint16_t DualSided = 0;
};

struct PhysicalMediaR710Factory : SnmpFactory<PhysicalMediaR710Factory, PhysicalMediaR710> {
    static constexpr auto NAME = "PhysicalMediaR710";
    static constexpr auto COUNT = "numberOfPhysicalMedias";
    static constexpr auto ID = &Record::Tag;
    static constexpr auto COLUMNS = std::tuple{
        rowNumber("Index", &Record::Index),
        column("Capacity", &Record::Capacity, "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-Capacity"),
        column("MediaDescription", &Record::MediaDescription,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-MediaDescription"),
        column("CleanerMedia", &Record::CleanerMedia,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-CleanerMedia"),
        column("PhysicalLabel", &Record::PhysicalLabel,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-PhysicalLabel"),
        column("Tag", &Record::Tag, "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-Tag"),
        column("MediaType", &Record::MediaType,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-MediaType"),
        column("DualSided", &Record::DualSided,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-DualSided"),
    };

    using Result = IncrementalResult<PhysicalMediaR710Factory, Configuration>;
    using Configurations = std::vector<Configuration>;

    // Both start by looking through the slots of every library. The first leaves out a library that fails the request;
    // the second fails if it is that library's.
    Result enumerateInstances(const PropertySet& properties) const;
    Result enumerateInstances(const Configuration& configuration, const PropertySet& properties) const;

    /// Asked for the identifier alone, it hands that back unchecked.
    Record getInstance(const std::string& id, const PropertySet& properties) const;
    std::uint32_t getInstanceCount(const Configuration& configuration) const { return readCount(configuration, COUNT); }
    Record getInstanceFromIndex(const Configuration& configuration, std::uint32_t number,
                                const PropertySet& properties) const;

    /// The cartridges that one library holds now. No other library is read.
    std::vector<Record> getCurrentInstances(const Configuration& configuration, const PropertySet& properties) const;
    /// The cartridge, if any, in a slot that has just been read with its Index and PhysicalMediaPresent.
    std::vector<Record> getInstancesInSlot(const Configuration& configuration, const StorageMediaLocationR710& slot,
                                           const PropertySet& properties) const;
    /// Whether a slot that has just been read with PhysicalMediaPresent holds this cartridge.
    bool isInSlot(const Configuration& configuration, const StorageMediaLocationR710& slot,
                  const std::string& id) const;

private:
    // All of these expect the mutex to be held. A rebuild of all leaves out a library that cannot be read, and fails
    // only for the library of that identifier.
    void updateAllMaps(const Configurations& configurations, std::string_view deviceId) const;
    void updateMaps(const Configuration& configuration) const;
    const std::vector<std::uint32_t>& getSlots(const Configuration& configuration) const;
    std::uint32_t getSlotRow(const Configuration& configuration, std::uint32_t number) const;
    std::uint32_t determineInstanceIndex(const Configurations& configurations, const std::string& id,
                                         bool retried) const;
    /// `failing` wraps the count of a library's cartridges with what becomes of a library that fails.
    Result makeResult(std::vector<Configuration> configurations, const PropertySet& properties,
                      const auto& failing) const;

    // By library: the rows of the occupied slots, ascending, and the number of the cartridge with each tag.
    mutable std::map<std::string, std::vector<std::uint32_t>> mMediaSlotMap;
    mutable std::map<std::string, std::map<std::string, std::uint32_t>> mMediaTagMap;
    mutable Mutex mMutex;
};

} // namespace zem::pirn_device
