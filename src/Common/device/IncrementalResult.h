// The rows of a table, over one or more libraries. The counts are read when the result is made, and a row each time
// an iterator is dereferenced. A result belongs to one request, and must outlive its iterators.
#pragma once

#include "Common/device/Factory.h"

namespace zem::pirn_device {

template <class RowFactory, class Configuration>
class IncrementalResult {
public:
    class Iterator {
    public:
        Iterator(const IncrementalResult& result, std::size_t start) : mResult(&result), mConfigurationIndex(start) {
            ++*this;
        }

        auto operator*() const {
            return RowFactory::getFactory().getInstanceFromIndex(mResult->mConfigurations[mConfigurationIndex],
                                                                 mObjectIndex, mResult->mProperties);
        }

        Iterator& operator++() {
            for (; mConfigurationIndex < mResult->mCounts.size(); ++mConfigurationIndex) {
                if (mObjectIndex < mResult->mCounts[mConfigurationIndex]) {
                    ++mObjectIndex;
                    break;
                }
                mObjectIndex = 0;
            }
            return *this;
        }

        bool operator==(const Iterator&) const = default;

    private:
        const IncrementalResult* mResult;
        std::size_t mConfigurationIndex;
        std::uint32_t mObjectIndex = 0;
    };

    /// `count` gives the number of rows in one library.
    IncrementalResult(std::vector<Configuration> configurations, PropertySet properties, auto count)
        : mConfigurations(std::move(configurations)), mProperties(std::move(properties)) {
        for (const Configuration& configuration : mConfigurations)
            mCounts.push_back(count(configuration));
    }

    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, mCounts.size()}; }

private:
    std::vector<Configuration> mConfigurations; // copies keep a library usable even if it is deregistered meanwhile
    std::vector<std::uint32_t> mCounts;
    PropertySet mProperties;
};

} // namespace zem::pirn_device
