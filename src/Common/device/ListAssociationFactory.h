// The association shapes that finish their lists before they return them, so that a failure returns nothing. Like
// every association factory they keep no state and take no lock.
#pragma once

#include "Common/device/AssociationFactory.h"

namespace zem::pirn_device {

using AssociationList = std::vector<AssociationRecord>;

/// Derived supplies appendPairs, which adds the pairs of one library.
template <class Derived, class Primary, class Secondary>
class ListAssociationFactory : public AssociationFactory<Derived, Primary, Secondary> {
public:
    AssociationList enumerateInstances(const PropertySet&) const {
        AssociationList pairs;
        for (const auto& configuration : this->getConfigurations()) {
            const std::size_t before = pairs.size();
            if (!readOrLeaveOut(configuration, [&] { this->self().appendPairs(configuration, pairs); }))
                pairs.resize(before);
        }
        return pairs;
    }
};

/// Pairs something that each library has once with every element of that library. Following the association uses
/// only the library part of an identifier.
template <class Derived, class Primary, class Secondary>
class ByLibraryAssociationFactory : public ListAssociationFactory<Derived, Primary, Secondary> {
public:
    auto associatorsFromPrimary(const std::string& id, const PropertySet& properties) const {
        std::vector<typename Secondary::Record> elements;
        for (auto element : this->secondary().enumerateInstances(Primary::findConfiguration(id), properties))
            elements.push_back(std::move(element));
        return elements;
    }

    auto associatorsFromSecondary(const std::string& id, const PropertySet& properties) const {
        return std::vector{this->primary().getInstanceFromIndex(Secondary::findConfiguration(id), 1, properties)};
    }

    void appendPairs(const auto& configuration, AssociationList& pairs) const {
        const auto theOne = this->primary().getInstanceFromIndex(configuration, 1, Primary::getIdPropertyList());
        for (const auto& element : this->secondary().enumerateInstances(configuration, Secondary::getIdPropertyList()))
            pairs.push_back(this->makeInstance(theOne, element));
    }
};

/// Pairs two views of one table. An enumeration goes by row; from either end it is that end's Index that names the
/// other's row.
template <class Derived, class Primary, class Secondary>
class SameRowAssociationFactory : public ListAssociationFactory<Derived, Primary, Secondary> {
public:
    auto associatorsFromPrimary(const std::string& id, const PropertySet& properties) const {
        return otherView(this->primary(), this->secondary(), id, properties);
    }

    auto associatorsFromSecondary(const std::string& id, const PropertySet& properties) const {
        return otherView(this->secondary(), this->primary(), id, properties);
    }

    std::uint32_t getPairCount(const auto& configuration) const {
        return this->primary().getInstanceCount(configuration);
    }

    void appendPairs(const auto& configuration, AssociationList& pairs) const {
        const std::uint32_t count = this->self().getPairCount(configuration);
        for (std::uint32_t row = 1; row <= count; ++row) {
            const auto first = this->primary().getInstanceFromIndex(configuration, row, Primary::getIdPropertyList());
            const auto second =
                this->secondary().getInstanceFromIndex(configuration, row, Secondary::getIdPropertyList());
            pairs.push_back(this->makeInstance(first, second));
        }
    }

private:
    template <class Source>
    static auto otherView(const Source& source, const auto& target, const std::string& id,
                          const PropertySet& properties) {
        const std::uint32_t row = source.getInstance(id, Source::select(&Source::Record::Index)).Index;
        return std::vector{target.getInstanceFromIndex(Source::findConfiguration(id), row, properties)};
    }
};

/// One end, the holder, names a row of the other, the target, in the field LINK. From a holder that row is read
/// unchecked; from a target the holders are those whose LINK equals the target's Index. A link of 0 names no row, so it
/// is followed nowhere, and a target whose Index is 0 has no holders.
template <class Derived, class Primary, class Secondary, auto LINK>
class IndexMatchedAssociationFactory : public ListAssociationFactory<Derived, Primary, Secondary> {
    static constexpr bool PRIMARY_HOLDS = std::is_invocable_v<decltype(LINK), typename Primary::Record>;

public:
    using Holder = std::conditional_t<PRIMARY_HOLDS, Primary, Secondary>;
    using Target = std::conditional_t<PRIMARY_HOLDS, Secondary, Primary>;
    using Holders = std::vector<typename Holder::Record>;
    using Targets = std::vector<typename Target::Record>;

    /// Whether a link names a row at all.
    static bool namesRow(std::uint32_t row) { return row != 0; }
    /// Whether the search for a target's holders goes on after these.
    static bool wantsMore(const Holders&) { return true; }
    /// What a holder is looked up with in order to follow its link.
    static PropertySet getLinkPropertyList() { return Holder::select(LINK); }

    auto associatorsFromPrimary(const std::string& id, const PropertySet& properties) const {
        return follow<PRIMARY_HOLDS>(id, properties);
    }

    auto associatorsFromSecondary(const std::string& id, const PropertySet& properties) const {
        return follow<!PRIMARY_HOLDS>(id, properties);
    }

    Holders findHolders(const auto& configuration, std::uint32_t index, const PropertySet& properties) const {
        return scanHolders(configuration, Holder::select(LINK), properties,
                           [&](const auto& candidate) { return candidate.*LINK == index; });
    }

    void appendPairs(const auto& configuration, AssociationList& pairs) const {
        for (const auto& record : holder().enumerateInstances(configuration, Holder::select(Holder::ID, LINK)))
            if (Derived::namesRow(record.*LINK))
                pairs.push_back(pairWithTarget(configuration, record));
    }

protected:
    static const Holder& holder() { return Holder::getFactory(); }
    static const Target& target() { return Target::getFactory(); }

    /// Reads every row with what the test needs, and those that pass once more with what the caller asked for.
    static Holders scanHolders(const auto& configuration, const PropertySet& tested, const PropertySet& properties,
                               auto passes) {
        Holders holders;
        const std::uint32_t count = holder().getInstanceCount(configuration);
        for (std::uint32_t row = 1; row <= count && Derived::wantsMore(holders); ++row)
            if (passes(holder().getInstanceFromIndex(configuration, row, tested)))
                holders.push_back(holder().getInstanceFromIndex(configuration, row, properties));
        return holders;
    }

    static AssociationRecord pairWithTarget(const auto& configuration, const typename Holder::Record& record) {
        const auto named = target().getInstanceFromIndex(configuration, record.*LINK, Target::getIdPropertyList());
        if constexpr (PRIMARY_HOLDS)
            return Derived::makeInstance(record, named);
        else
            return Derived::makeInstance(named, record);
    }

private:
    template <bool FROM_HOLDER>
    auto follow(const std::string& id, const PropertySet& properties) const {
        if constexpr (FROM_HOLDER) {
            const std::uint32_t row = holder().getInstance(id, Derived::getLinkPropertyList()).*LINK;
            if (!Derived::namesRow(row))
                return Targets{};
            return Targets{target().getInstanceFromIndex(Holder::findConfiguration(id), row, properties)};
        } else {
            const std::uint32_t index = target().getInstance(id, Target::select(&Target::Record::Index)).Index;
            if (!Derived::namesRow(index))
                return Holders{};
            return this->self().findHolders(Target::findConfiguration(id), index, properties);
        }
    }
};

} // namespace zem::pirn_device
