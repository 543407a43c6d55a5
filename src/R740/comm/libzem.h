// The client side of the library manager's socket protocol. Each operation is one connection of its own and keeps
// nothing, so any thread may call. A failure is -1, with errno set.
#pragma once

#include <cstdint>

/// While it is not zero, the operations print trace lines to standard output. It is there to be set from a debugger.
extern "C" [[gnu::visibility("default")]] int lib_debug;

namespace zem::pirn_comm {

constexpr std::uint32_t makeCommand(std::uint32_t number, std::uint32_t recordLength) {
    return recordLength << 16 | std::uint32_t{'m'} << 8 | number;
}

/// Gives a descriptor for the library. The name may end in "/pxr" or "/PXR" and a number.
std::int32_t open_zemvox(const char* name);
int close_zemvox(std::int32_t descriptor);
/// Sends the record, which must be as long as the command says, and reads the answer over it.
int ioctl_zemvox(std::int32_t descriptor, std::uint32_t command, void* record);

inline constexpr auto open_R740 = open_zemvox;
inline constexpr auto close_R740 = close_zemvox;
inline constexpr auto ioctl_R740 = ioctl_zemvox;

} // namespace zem::pirn_comm
