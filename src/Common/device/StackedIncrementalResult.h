// Several results, one after the other. It reads nothing of its own, belongs to one request, and must outlive its
// iterators.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace zem::pirn_device {

template <class ResultSet>
class StackedIncrementalResult {
    using Outer = typename std::vector<ResultSet>::const_iterator;
    using Inner = decltype(std::declval<const ResultSet&>().begin());

public:
    class Iterator {
    public:
        Iterator(Outer outer, Outer end) : mOuter(outer), mEnd(end) { enter(); }

        auto operator*() const { return **mInner; }

        Iterator& operator++() {
            if (++*mInner == mOuter->end()) {
                ++mOuter;
                enter();
            }
            return *this;
        }

        bool operator==(const Iterator& other) const { return mOuter == other.mOuter; }

    private:
        /// Moves to the first element of the next result that has one.
        void enter() {
            while (mOuter != mEnd && mInner.emplace(mOuter->begin()) == mOuter->end())
                ++mOuter;
        }

        Outer mOuter;
        Outer mEnd;
        std::optional<Inner> mInner;
    };

    void push_back(ResultSet resultSet) { mResultSets.push_back(std::move(resultSet)); }

    Iterator begin() const { return {mResultSets.begin(), mResultSets.end()}; }
    Iterator end() const { return {mResultSets.end(), mResultSets.end()}; }

private:
    std::vector<ResultSet> mResultSets;
};

} // namespace zem::pirn_device
