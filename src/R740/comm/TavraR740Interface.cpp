#include "R740/comm/TavraR740Interface.h"

#include "R740/comm/libzem.h"

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace zem::pirn_comm {
namespace {

enum : std::uint32_t { QUERY = 0x37, DRIVE_LIST = 0x49, LIBRARY_ADDRESS = 0x50 };
enum : std::int32_t { LIBRARY_QUERY = 2, WHOLE_INVENTORY = 4, CATEGORY_INVENTORY = 5 };

constexpr auto LIBRARY_DATA = "LibraryData";
constexpr auto CARTRIDGE_DATA = "CartridgeData";

/// Far more than any library holds. A daemon that goes on past it would otherwise use up the server's memory.
constexpr std::size_t MAX_CARTRIDGES = 1'000'000;

} // namespace

bool TavraR740Interface::open() {
    if (mDescriptor != CLOSED)
        return false;
    mDescriptor = open_R740(mLibraryName.c_str());
    if (mDescriptor == CLOSED && errno == EIO)
        throw std::runtime_error("Cannot connect to DeviceDriver for Library " + mLibraryName);
    return mDescriptor != CLOSED;
}

void TavraR740Interface::close() {
    if (mDescriptor != CLOSED)
        close_R740(std::exchange(mDescriptor, CLOSED));
}

void TavraR740Interface::ensureOpen() {
    if (mDescriptor == CLOSED && !open())
        throw std::runtime_error("Cannot connect to DeviceDriver for Library " + mLibraryName);
}

template <class Record>
void TavraR740Interface::command(std::uint32_t number, Record& record, const char* subject) const {
    if (ioctl_R740(mDescriptor, makeCommand(number, sizeof record), &record) != 0)
        fail(subject);
}

void TavraR740Interface::fail(const char* subject) const {
    throw std::runtime_error(std::string("Cannot get ") + subject + " for Library " + mLibraryName);
}

LibraryData TavraR740Interface::getLibraryData() {
    ensureOpen();
    tavraaddr record{};
    command(LIBRARY_ADDRESS, record, LIBRARY_DATA);
    return LibraryData(record);
}

LibraryQueryData TavraR740Interface::getLibraryQueryData() {
    ensureOpen();
    lib_query_req record{};
    record.subcommand = LIBRARY_QUERY;
    command(QUERY, record, LIBRARY_DATA);
    return LibraryQueryData(record.reply);
}

std::vector<Drive> TavraR740Interface::getDrives() {
    ensureOpen();
    const auto list = std::make_unique<DriveList>(); // too large for the stack of a server's thread
    command(DRIVE_LIST, *list, LIBRARY_DATA);
    std::vector<Drive> drives;
    for (const drive_recs& entry : *list) {
        if (entry.deviceNumber == -1)
            break;
        drives.emplace_back(entry);
    }
    return drives;
}

lib_query_info TavraR740Interface::categoryInventory(std::uint16_t category, std::uint32_t start) const {
    lib_query_req record{};
    record.start = start;
    record.subcommand = category == 0 ? WHOLE_INVENTORY : CATEGORY_INVENTORY;
    record.category = category;
    command(QUERY, record, CARTRIDGE_DATA);
    return record.reply;
}

std::vector<Cartridge> TavraR740Interface::getCartridges(std::uint16_t category) {
    ensureOpen();
    std::vector<Cartridge> cartridges;
    for (std::uint32_t start = 0; cartridges.size() < MAX_CARTRIDGES;) {
        const lib_query_info page = categoryInventory(category, start);
        const std::uint32_t total = page.total.value();
        for (std::size_t i = 0; i < page.entries.size() && start + i < total; ++i) {
            if (page.entries[i].volumeSerial.value() == "      ")
                return cartridges;
            cartridges.emplace_back(page.entries[i]);
        }
        const std::size_t next = category == 0 ? start + page.entries.size() : page.nextStart.value();
        if (next >= total || next <= start)
            return cartridges;
        start = static_cast<std::uint32_t>(next);
    }
    fail(CARTRIDGE_DATA);
}

} // namespace zem::pirn_comm
