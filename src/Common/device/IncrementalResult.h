// The rows of a table, over one or more libraries. The counts are read when the result is made, and each row as the
// iterator comes to it, so that no more than one row is held at a time. A result belongs to one request, and must
// outlive its iterators.
#pragma once

#include "Common/device/Factory.h"

#include <optional>

namespace zem::pirn_device {

template <class RowFactory, class Configuration>
class IncrementalResult {
public:
    using Record = decltype(RowFactory::getFactory().getInstanceFromIndex(
        std::declval<const Configuration&>(), std::uint32_t{}, std::declval<const PropertySet&>()));

    class Iterator {
    public:
        Iterator(const IncrementalResult& result, std::size_t start) : mResult(&result), mConfigurationIndex(start) {
            ++*this;
        }

        /// Raises what reading the row raised, such as that the row is gone.
        const Record& operator*() const {
            if (mError)
                std::rethrow_exception(mError);
            return *mRecord;
        }

        /// Reads the next row. In an answer about all libraries, a library whose row cannot be read is left out from
        /// there on, and the rows of the next library follow.
        Iterator& operator++() {
            mRecord.reset();
            mError = nullptr;
            while (advance()) {
                const Configuration& configuration = mResult->mConfigurations[mConfigurationIndex];
                try {
                    mRecord.emplace(RowFactory::getFactory().getInstanceFromIndex(configuration, mObjectIndex,
                                                                                  mResult->mProperties));
                    break;
                } catch (...) {
                    if (!mResult->mLeavesOut || !isFailureOf<Configuration>(configuration.getIdentifier())) {
                        mError = std::current_exception();
                        break;
                    }
                    leaveOut(configuration.getIdentifier());
                    mObjectIndex = mResult->mCounts[mConfigurationIndex];
                }
            }
            return *this;
        }

        bool operator==(const Iterator& other) const {
            return mConfigurationIndex == other.mConfigurationIndex && mObjectIndex == other.mObjectIndex;
        }

    private:
        /// Moves to the next row, and tells whether there is one.
        bool advance() {
            for (; mConfigurationIndex < mResult->mCounts.size(); ++mConfigurationIndex) {
                if (mObjectIndex < mResult->mCounts[mConfigurationIndex]) {
                    ++mObjectIndex;
                    return true;
                }
                mObjectIndex = 0;
            }
            return false;
        }

        const IncrementalResult* mResult;
        std::size_t mConfigurationIndex;
        std::uint32_t mObjectIndex = 0;
        std::optional<Record> mRecord;
        std::exception_ptr mError;
    };

    /// `count` gives the number of rows in one library. The result fails where a row cannot be read, unless it is
    /// made to leave that library out.
    IncrementalResult(std::vector<Configuration> configurations, PropertySet properties, auto count)
        : mConfigurations(std::move(configurations)), mProperties(std::move(properties)) {
        for (const Configuration& configuration : mConfigurations)
            mCounts.push_back(count(configuration));
    }

    /// Makes the result, as part of an answer about all libraries, leave out a library whose row cannot be read.
    void leaveOutFailures() { mLeavesOut = true; }

    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, mCounts.size()}; }

private:
    std::vector<Configuration> mConfigurations; // copies keep a library usable even if it is deregistered meanwhile
    std::vector<std::uint32_t> mCounts;
    PropertySet mProperties;
    bool mLeavesOut = false;
};

/// A result made to leave out a library where it fails, for an answer about all libraries. A finished list has nothing
/// left to fail.
template <class Result>
Result leavingOut(Result result) {
    if constexpr (requires { result.leaveOutFailures(); })
        result.leaveOutFailures();
    return result;
}

} // namespace zem::pirn_device
