// The factories whose records are constants of the provider library: its profile, its subprofiles and the provider
// itself. They touch no device and take no lock.
#pragma once

#include "Common/device/Factory.h"

namespace zem::pirn_device {

/// Derived supplies ROWS, in ascending order of their identifiers.
template <class Derived, class Record, class Configuration>
class FixedTableFactory : public ElementFactory<Derived, Record, Configuration> {
public:
    std::vector<Record> enumerateInstances(const PropertySet&) const {
        static_assert(std::ranges::is_sorted(Derived::ROWS, {},
                                             [](const Record& row) { return std::string_view(row.*Derived::ID); }));
        return {std::begin(Derived::ROWS), std::end(Derived::ROWS)};
    }

    Record getInstance(const std::string& id, const PropertySet&) const {
        for (const Record& row : Derived::ROWS)
            if (id == row.*Derived::ID)
                return row;
        throw ObjectNotFound_error(Derived::NAME, id);
    }
};

struct ProfileRecord {
    const char* id;
    const char* name;
    const char* reg_name;
    const char* reg_version = "1.1.0";
};

template <class Derived, class Configuration>
struct ProfileTableFactory : FixedTableFactory<Derived, ProfileRecord, Configuration> {
    static constexpr auto ID = &ProfileRecord::id;
};

/// The subprofiles of a provider library that implements nothing but access points.
template <class Configuration>
struct AccessPointsSubProfileFactory
    : ProfileTableFactory<AccessPointsSubProfileFactory<Configuration>, Configuration> {
    static constexpr FixedString NAME{"RegisteredSubProfile", Configuration::DESIGNATION};
    static constexpr FixedString INSTANCE_ID{"ZEMSML", Configuration::DESIGNATION, "MI:Access Points"};
    static constexpr ProfileRecord ROWS[] = {{INSTANCE_ID, "Access Points Subprofile", "Access Points"}};
};

struct ProviderRecord {
    const char* name;
};

inline constexpr auto AGENT_NAME = "ZEM Korvath";

template <class Configuration>
struct ProviderTableFactory : FixedTableFactory<ProviderTableFactory<Configuration>, ProviderRecord, Configuration> {
    static constexpr FixedString NAME{"Provider", Configuration::DESIGNATION};
    static constexpr auto ID = &ProviderRecord::name;
    static constexpr ProviderRecord ROWS[] = {{AGENT_NAME}};
};

} // namespace zem::pirn_device
