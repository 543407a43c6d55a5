// Native values to CMPI data and back. The native type decides the CMPI type.
#pragma once

#include "servermi/Cmpi.h"

#include <ranges>
#include <vector>

namespace zem::pirn_cim {

/// Data made from a text refers to that text.
template <class T>
CmpiData toCmpi(const T& value) {
    if constexpr (std::is_same_v<T, bool>)
        return value ? CmpiTrue : CmpiFalse;
    else
        return value;
}

template <std::ranges::sized_range List>
CmpiArray toCmpiArray(const List& values) {
    CmpiArray array(static_cast<CMPICount>(values.size()), toCmpi(std::ranges::range_value_t<List>{}).type());
    CMPICount index = 0;
    for (const auto& value : values)
        array.setElementAt(index++, toCmpi(value));
    return array;
}

/// Raises a CmpiStatus for a null value or one of another type.
template <class T>
T toCpp(const CmpiData& data) {
    return static_cast<T>(data);
}

/// For a property that CIM declares as an array, but of which the device has one value.
inline constexpr auto createVector = [](const auto& value) { return std::vector{value}; };

/// Sets a property to a single value or to a list of them.
template <class T>
void setProperty(CmpiInstance& instance, const char* name, const T& value) {
    if constexpr (std::is_constructible_v<CmpiData, const T&>)
        instance.setProperty(name, toCmpi(value));
    else
        instance.setProperty(name, toCmpiArray(value));
}

} // namespace zem::pirn_cim
