// One session with the library manager, for one library. It belongs to one thread, opens the library when it first
// needs to, and closes it when it is destroyed. Failures are runtime errors; nothing is logged here.
#pragma once

#include "R740/comm/Records.h"

#include <vector>

namespace zem::pirn_comm {

class TavraR740Interface {
public:
    explicit TavraR740Interface(std::string libraryName) : mLibraryName(std::move(libraryName)) {}
    TavraR740Interface(const TavraR740Interface&) = delete;
    ~TavraR740Interface() { close(); }

    /// False if the library manager has no such library, or it is open already. Raises if the library manager could
    /// not be asked, which says nothing of the library.
    bool open();
    void close();

    LibraryData getLibraryData();
    LibraryQueryData getLibraryQueryData();
    std::vector<Drive> getDrives();
    /// Category 0 stands for all.
    std::vector<Cartridge> getCartridges(std::uint16_t category = 0);
    /// One page of the inventory, from a session that is open.
    lib_query_info categoryInventory(std::uint16_t category, std::uint32_t start) const;

private:
    static constexpr std::int32_t CLOSED = -1;

    void ensureOpen();
    template <class Record>
    void command(std::uint32_t number, Record& record, const char* subject) const;
    [[noreturn]] void fail(const char* subject) const;

    std::int32_t mDescriptor = CLOSED;
    std::string mLibraryName;
};

} // namespace zem::pirn_comm
