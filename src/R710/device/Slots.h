// The two views of the slot table: each row is a slot, and also a magazine with the same tag. Each view has its own
// cache of rows and its own mutex.
#pragma once

#include "R710/device/CachingTableFactory.h"

namespace zem::pirn_device {

inline constexpr auto SLOT_COUNT = "numberOfStorageMediaLocations";

/// The value of PhysicalMediaPresent in a slot that holds a cartridge.
inline constexpr std::int32_t MEDIA_PRESENT = 1;

template <class Derived, class Record>
struct SlotTableFactory : CachingTableFactory<Derived, Record> {
    static constexpr auto COUNT = SLOT_COUNT;
    static constexpr auto ID = &Record::Tag;

    static std::string normalize(const std::string& id) { return flattenSpaces(id); }
};

struct StorageMediaLocationR710 {
    std::uint32_t Index = 0;
    std::string LocationCoordinates;
    std::uint32_t MediaCapacity = 0;
    std::uint16_t LocationType = 0;
    std::uint16_t PhysicalMediaPresent = 0;
    std::string Tag;
    std::string AssociationChangerDevice;
    std::uint16_t MediaTypesSupported = 0;
    std::uint32_t Row = 0;
};

struct StorageMediaLocationR710Factory : SlotTableFactory<StorageMediaLocationR710Factory, StorageMediaLocationR710> {
    static constexpr auto NAME = "StorageMediaLocationR710";
    static constexpr auto KIND = "SML";
    static constexpr auto COLUMNS = std::tuple{
        column("Index", &Record::Index, "storageMediaLocationEntry.storageMediaLocationIndex"),
        column("LocationCoordinates", &Record::LocationCoordinates,
               "storageMediaLocationEntry.storageMediaLocation-LocationCoordinates"),
        column("MediaCapacity", &Record::MediaCapacity, "storageMediaLocationEntry.storageMediaLocation-MediaCapacity"),
        column("LocationType", &Record::LocationType, "storageMediaLocationEntry.storageMediaLocation-LocationType"),
        column("PhysicalMediaPresent", &Record::PhysicalMediaPresent,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMediaPresent"),
        column("Tag", &Record::Tag, "storageMediaLocationEntry.storageMediaLocation-Tag"),
        column("AssociationChangerDevice", &Record::AssociationChangerDevice,
               "storageMediaLocationEntry.storageMediaLocation-Association-ChangerDeviceIndex"),
        column("MediaTypesSupported", &Record::MediaTypesSupported,
               "storageMediaLocationEntry.storageMediaLocation-MediaTypesSupported"),
        rowNumber("Row", &Record::Row),
    };
};

struct MagazineR710 {
    std::string PhysicalMediaTag;
    std::uint32_t Index = 0;
    std::uint64_t PhysicalMediaCapacity = 0;
    std::string LocationCoordinates;
    std::string MediaDescription;
    std::uint16_t PhysicalMediaReplaceable = 0;
    std::uint16_t PhysicalMediaPresent = 0;
    std::uint32_t AssociatesChangerDevice = 0;
    std::string Tag;
    std::uint16_t MediaTypesSupported = 0;
    std::uint16_t PhysicalMediaRemovable = 0;
    std::uint16_t MediaType = 0;
    std::uint16_t PhysicalMediaHotSwappable = 0;
    std::uint16_t DualSided = 0;
    std::uint16_t CleanerMedia = 0;
    std::uint16_t LocationType = 0;
    std::uint32_t MediaCapacity = 0;
    std::string PhysicalLabel;
};

struct MagazineR710Factory : SlotTableFactory<MagazineR710Factory, MagazineR710> {
    static constexpr auto NAME = "MagazineR710";
    static constexpr auto KIND = "magazine";
    static constexpr auto COLUMNS = std::tuple{
        column("PhysicalMediaTag", &Record::PhysicalMediaTag,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-Tag"),
        rowNumber("Index", &Record::Index),
        column("PhysicalMediaCapacity", &Record::PhysicalMediaCapacity,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-Capacity"),
        column("LocationCoordinates", &Record::LocationCoordinates,
               "storageMediaLocationEntry.storageMediaLocation-LocationCoordinates"),
        column("MediaDescription", &Record::MediaDescription,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-MediaDescription"),
        column("PhysicalMediaReplaceable", &Record::PhysicalMediaReplaceable,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-Replaceable"),
        column("PhysicalMediaPresent", &Record::PhysicalMediaPresent,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMediaPresent"),
        column("AssociatesChangerDevice", &Record::AssociatesChangerDevice,
               "storageMediaLocationEntry.storageMediaLocation-Association-ChangerDeviceIndex"),
        column("Tag", &Record::Tag, "storageMediaLocationEntry.storageMediaLocation-Tag"),
        column("MediaTypesSupported", &Record::MediaTypesSupported,
               "storageMediaLocationEntry.storageMediaLocation-MediaTypesSupported"),
        column("PhysicalMediaRemovable", &Record::PhysicalMediaRemovable,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-Removable"),
        column("MediaType", &Record::MediaType,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-MediaType"),
        column("PhysicalMediaHotSwappable", &Record::PhysicalMediaHotSwappable,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-HotSwappable"),
        column("DualSided", &Record::DualSided,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-DualSided"),
        column("CleanerMedia", &Record::CleanerMedia,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-CleanerMedia"),
        column("LocationType", &Record::LocationType, "storageMediaLocationEntry.storageMediaLocation-LocationType"),
        column("MediaCapacity", &Record::MediaCapacity, "storageMediaLocationEntry.storageMediaLocation-MediaCapacity"),
        column("PhysicalLabel", &Record::PhysicalLabel,
               "storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-PhysicalLabel"),
    };
};

} // namespace zem::pirn_device
