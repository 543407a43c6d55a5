// The pairs of one fixed end with each element of a result. It is as lazy as that result, belongs to one request,
// and must outlive its iterators.
#pragma once

#include "Common/device/IncrementalResult.h"

#include <string>
#include <utility>

namespace zem::pirn_device {

/// MAKE_INSTANCE makes the association record from the fixed identifier and one element.
template <class Elements, auto MAKE_INSTANCE>
class SystemScopeAssociationIncrementalResult {
public:
    struct Iterator {
        auto operator*() const { return MAKE_INSTANCE(*mId, *mIterator); }
        Iterator& operator++() {
            ++mIterator;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

        const std::string* mId;
        decltype(std::declval<const Elements&>().begin()) mIterator;
    };

    SystemScopeAssociationIncrementalResult(std::string id, Elements elements)
        : mId(std::move(id)), mElements(std::move(elements)) {}

    /// Within an answer about all libraries, leaves the elements' library out where it fails.
    void leaveOutFailures() { mElements = leavingOut(std::move(mElements)); }

    Iterator begin() const { return {&mId, mElements.begin()}; }
    Iterator end() const { return {&mId, mElements.end()}; }

private:
    std::string mId;
    Elements mElements;
};

} // namespace zem::pirn_device
