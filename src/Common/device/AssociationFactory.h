// The base of the association factories, and the two shapes that every provider library uses. An association
// factory reads no device, keeps no state and takes no lock: it pairs what the factories of its two ends return.
#pragma once

#include "Common/device/Factory.h"
#include "Common/device/StackedIncrementalResult.h"
#include "Common/device/SystemScopeAssociationIncrementalResult.h"

namespace zem::pirn_device {

struct AssociationRecord {
    std::string PrimaryId;
    std::string SecondaryId;
    // The Index of an end whose record was at hand; otherwise 0.
    std::uint32_t PrimaryIndex = 0;
    std::uint32_t SecondaryIndex = 0;
};

using AssociationId = std::pair<std::string, std::string>;

/// Derived supplies associatorsFromPrimary, associatorsFromSecondary and enumerateInstances.
template <class Derived, class PrimaryFactory, class SecondaryFactory>
class AssociationFactory : public Factory<Derived, AssociationRecord, typename SecondaryFactory::Configuration> {
public:
    using Primary = PrimaryFactory;
    using Secondary = SecondaryFactory;
    using PrimaryRecord = typename Primary::Record;
    using SecondaryRecord = typename Secondary::Record;

    auto referencesFromPrimary(const std::string& id, const PropertySet&) const {
        auto elements = this->self().associatorsFromPrimary(id, Secondary::getIdPropertyList());
        return SystemScopeAssociationIncrementalResult<decltype(elements), &withSecondary>(id, std::move(elements));
    }

    auto referencesFromSecondary(const std::string& id, const PropertySet&) const {
        auto elements = this->self().associatorsFromSecondary(id, Primary::getIdPropertyList());
        return SystemScopeAssociationIncrementalResult<decltype(elements), &withPrimary>(id, std::move(elements));
    }

    /// Both ends must exist and belong together. The identifiers come back as the ends spell them.
    AssociationRecord getInstance(const AssociationId& ids, const PropertySet&) const {
        AssociationRecord pair;
        pair.PrimaryId = Primary::getId(primary().getInstance(ids.first, Primary::getIdPropertyList()));
        pair.SecondaryId = Secondary::getId(secondary().getInstance(ids.second, Secondary::getIdPropertyList()));
        if (!Derived::belongTogether(pair))
            throw notAssociated(ids);
        return pair;
    }

    /// A pair's library is its secondary end's: the primary end may be a fixed one that belongs to none.
    static std::string getLibrary(const AssociationRecord& pair) {
        return Secondary::extractDeviceId(pair.SecondaryId);
    }

    static bool belongTogether(const AssociationRecord& pair) {
        return equalsIgnoreCase(Primary::extractDeviceId(pair.PrimaryId), Secondary::extractDeviceId(pair.SecondaryId));
    }

    static AssociationRecord makeInstance(const PrimaryRecord& first, const SecondaryRecord& second) {
        return {Primary::getId(first), Secondary::getId(second), indexOf(first), indexOf(second)};
    }

protected:
    static const Primary& primary() { return Primary::getFactory(); }
    static const Secondary& secondary() { return Secondary::getFactory(); }

    static ObjectNotFound_error notAssociated(const AssociationId& ids) {
        return ObjectNotFound_error("association of '" + ids.first + "' with '" + ids.second + "' not found");
    }

private:
    static AssociationRecord withSecondary(const std::string& primaryId, const SecondaryRecord& second) {
        return {primaryId, Secondary::getId(second), 0, indexOf(second)};
    }

    static AssociationRecord withPrimary(const std::string& secondaryId, const PrimaryRecord& first) {
        return {Primary::getId(first), secondaryId, indexOf(first), 0};
    }

    static std::uint32_t indexOf(const auto& record) {
        if constexpr (requires { record.Index; })
            return record.Index;
        else
            return 0;
    }
};

/// Pairs the first element of the primary end with every element of the secondary end, whatever its library.
template <class Primary, class Secondary>
class FixedEndAssociationFactory
    : public AssociationFactory<FixedEndAssociationFactory<Primary, Secondary>, Primary, Secondary> {
public:
    auto associatorsFromPrimary(const std::string&, const PropertySet& properties) const {
        return this->secondary().enumerateInstances(properties);
    }

    auto associatorsFromSecondary(const std::string&, const PropertySet& properties) const {
        return this->primary().enumerateInstances(properties);
    }

    auto enumerateInstances(const PropertySet& properties) const {
        StackedIncrementalResult<decltype(this->referencesFromPrimary({}, properties))> pairs;
        if (const auto ends = this->primary().enumerateInstances(Primary::getIdPropertyList()); !ends.empty())
            pairs.push_back(this->referencesFromPrimary(Primary::getId(ends.front()), properties));
        return pairs;
    }

    static bool belongTogether(const AssociationRecord&) { return true; }
};

/// Pairs something that each library has once with every element of that library, lazily. Following the association
/// uses only the library part of an identifier.
template <class Primary, class Secondary>
class SystemScopeAssociationFactory
    : public AssociationFactory<SystemScopeAssociationFactory<Primary, Secondary>, Primary, Secondary> {
public:
    auto associatorsFromPrimary(const std::string& id, const PropertySet& properties) const {
        return this->secondary().enumerateInstances(Primary::findConfiguration(id), properties);
    }

    auto associatorsFromSecondary(const std::string& id, const PropertySet& properties) const {
        return this->primary().enumerateInstances(Secondary::findConfiguration(id), properties);
    }

    auto enumerateInstances(const PropertySet& properties) const {
        StackedIncrementalResult<decltype(this->referencesFromPrimary({}, properties))> pairs;
        // An end's library is found by the end's own spelling, which may name none, or none any longer.
        for (const auto& end : this->primary().enumerateInstances(Primary::getIdPropertyList())) {
            const std::string id = Primary::getId(end);
            readOrLeaveOut<typename Primary::Configuration>(Primary::extractDeviceId(id), [&] {
                pairs.push_back(leavingOut(this->referencesFromPrimary(id, properties)));
            });
        }
        return pairs;
    }
};

} // namespace zem::pirn_device
