// How slots, magazines and cartridges appear in CIM.
#pragma once

#include "R710/cim/Library.h"
#include "R710/device/Cartridges.h"

namespace zem::pirn_cim {

inline constexpr auto MANUFACTURER = "Zemcorp";
// The same designation that Alert.cpp expects as the product code in a trap.
inline constexpr auto MODEL = DeviceConfigurationR710::DESIGNATION;

// isTrue gives false for 0, unknown, as well as for 2, so a CleanerMedia of false does not prove
// that a cartridge is no cleaning cartridge.
inline constexpr auto mapOp_CleanerMedia = isTrue;
inline constexpr auto mapOp_DualSided = isTrue;

struct ZEMKOSMLR710_StorageMediaLocation
    : ElementMapping<ZEMKOSMLR710_StorageMediaLocation, pirn_device::StorageMediaLocationR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_StorageMediaLocation";
    // Manufacturer and Model are constants, not values read from the device, so they are the same
    // for every location.
    static constexpr auto PROPERTIES = std::tuple{
        constantKey("CreationClassName", CLASSNAME),
        property("LocationCoordinates", &Native::LocationCoordinates),
        property("LocationType", &Native::LocationType),
        property("MediaCapacity", &Native::MediaCapacity),
        property("MediaTypesSupported", &Native::MediaTypesSupported, createVector),
        identifierKey("Tag", &Native::Tag),
        constant("Manufacturer", MANUFACTURER),
        constant("Model", MODEL),
    };
};

struct ZEMKOSMLR710_Magazine : ElementMapping<ZEMKOSMLR710_Magazine, pirn_device::MagazineR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_Magazine";
    // The native side has one PhysicalLabel where CIM has the list PhysicalLabels, hence
    // createVector. LabelFormats and LabelStates run parallel to that list in CIM, and each holds
    // one fixed entry.
    static constexpr auto PROPERTIES = std::tuple{
        constantKey("CreationClassName", CLASSNAME),
        constant("LabelFormats", UINT16_ARRAY<0>),
        constant("LabelStates", UINT16_ARRAY<0>),
        property("LocationCoordinates", &Native::LocationCoordinates),
        property("LocationType", &Native::LocationType),
        property("MediaCapacity", &Native::MediaCapacity),
        property("MediaTypesSupported", &Native::MediaTypesSupported, createVector),
        property("PhysicalLabels", &Native::PhysicalLabel, createVector),
        identifierKey("Tag", &Native::Tag),
        constant("Manufacturer", MANUFACTURER),
        constant("Model", MODEL),
    };
};

// A cartridge, known by its class and Tag. Alert.cpp names the same two keys when an alert is
// about a cartridge: event 204 lies in its cartridge ranges, so the path gets this class name and
// a Tag made of the trap's source, a colon and the cartridge argument. A change to class name or
// keys has to be made there too.
struct ZEMKOSMLR710_PhysicalTape : ElementMapping<ZEMKOSMLR710_PhysicalTape, pirn_device::PhysicalMediaR710Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR710_PhysicalTape";
    static constexpr auto PROPERTIES = std::tuple{
        property("Capacity", &Native::Capacity),
        property("CleanerMedia", &Native::CleanerMedia, mapOp_CleanerMedia),
        constantKey("CreationClassName", CLASSNAME),
        property("DualSided", &Native::DualSided, mapOp_DualSided),
        constant("LabelFormats", UINT16_ARRAY<0>),
        constant("LabelStates", UINT16_ARRAY<0>),
        property("MediaDescription", &Native::MediaDescription),
        property("MediaType", &Native::MediaType),
        property("PhysicalLabels", &Native::PhysicalLabel, createVector),
        identifierKey("Tag", &Native::Tag),
    };
};

} // namespace zem::pirn_cim
