/*
 * Runs simulated devices as child processes and builds the descriptions that they read. The base
 * constructor writes the description to a file, and the derived one then starts the program with
 * that file's path and waits for its first line. After that, each command is one line to the child
 * and one line back, and an answer that begins with "error: " becomes an exception. The generators
 * need no child: they return text that can be given to a constructor.
 */
#include "Simulators.h"

#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace zem::test {
namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream stream(line);
    return {std::istream_iterator<std::string>(stream), {}};
}

// The quotes are part of the result: prefix DRV- and number 3 give "DRV-3" with its quotes.
std::string label(std::string_view prefix, std::size_t number) {
    return std::string("\"").append(prefix).append(std::to_string(number)).append("\"");
}

// Needs at least one value, as the fold over the comma yields the stream that takes the newline.
// Strings go out as they are, so a caller supplies any quotes.
template <typename... Values>
void writeRow(std::ostream& out, const Values&... values) {
    ((out << values << ' '), ...) << '\n';
}

void writeDrives(std::ostream& out, std::size_t drives, std::size_t slots) {
    out << "numberOfMediaAccessDevices.0 = " << drives << '\n'
        << "table mediaAccessDeviceEntry DeviceID Realizes-StorageLocationIndex Realizes-softwareElementIndex"
           " ObjectType Status Availability OperationalStatus NeedsCleaning MountCount PowerOnHours "
           "TotalPowerOnHours\n";
    // The remainders keep each index within 1 to its table's size: with 4 slots, drive 1 gets slot
    // 2 and drive 4 gets slot 1. Without slots the index is 0, which also avoids a division by
    // zero.
    for (std::size_t row = 1; row <= drives; ++row)
        writeRow(out, row, label("DRV-", row), slots == 0 ? 0 : row % slots + 1, row % drives + 1,
                 R"(3 "OK" 3 2 2 u64:120 u64:340 u64:5600)");

    out << "numberOfPhysicalPackages.0 = " << drives << '\n'
        << "table physicalPackageEntry Tag SerialNumber Realizes-MediaAccessDeviceIndex Manufacturer Model\n";
    for (std::size_t row = 1; row <= drives; ++row)
        writeRow(out, row, label("PKG-", row), label("PS", row), row % drives + 1, R"("ZEM" "TD-81")");

    out << "numberOfSoftwareElements.0 = " << drives + 1 << '\n'
        << "computerSystem-Realizes-softwareElementIndex.0 = " << drives + 1 << '\n'
        << "table softwareElementEntry InstanceID SerialNumber SoftwareElementID Manufacturer Version\n";
    // One row more than there are drives: the drives use rows 1 to drives, and the last is the one
    // that computerSystem names above.
    for (std::size_t row = 1; row <= drives + 1; ++row)
        writeRow(out, row, label("FW-", row), label("FS", row), R"("code" "ZEM" "8.1.14")");
}

void writeSlots(std::ostream& out, std::size_t slots, std::size_t cartridges) {
    out << "numberOfStorageMediaLocations.0 = " << slots << '\n'
        << "numberOfPhysicalMedias.0 = " << cartridges << '\n'
        << "table storageMediaLocationEntry Tag LocationCoordinates LocationType MediaTypesSupported MediaCapacity"
           " PhysicalMediaPresent PhysicalMedia-Tag PhysicalMedia-PhysicalLabel PhysicalMedia-MediaDescription"
           " PhysicalMedia-MediaType PhysicalMedia-Capacity PhysicalMedia-CleanerMedia PhysicalMedia-DualSided\n";
    for (std::size_t row = 1, placed = 0; row <= slots; ++row) {
        out << row << ' ' << label("SLOT-", row) << ' ' << label("F1,R", row) << " 2 51 1 ";
        // Row r should have seen r * cartridges / slots cartridges, rounded down. With 4 slots and
        // 2 cartridges that is 0, 1, 1, 2, so slots 2 and 4 are filled. A row takes at most one,
        // so all find a place only if they don't outnumber the slots.
        if (placed < row * cartridges / slots) {
            ++placed;
            writeRow(out, 1, label("TAPE-", placed), label("LABEL-", placed),
                     R"("Data cartridge" 62 u64:12000000000000 2 2)");
        } else {
            writeRow(out, R"(2 "" "" "" 0 u64:0 0 0)");
        }
    }
}

} // namespace

std::string sample(std::string_view name) {
    std::string text = readFile(std::filesystem::path(ZEM_SOURCE_DIR) / "platform/simulators/samples" / name);
    // An empty sample counts as a missing one.
    if (text.empty())
        throw std::runtime_error(std::string("no sample named ").append(name));
    return text;
}

Simulator::Simulator(std::string text) : mText(std::move(text)) {
    writeFile(file(), mText);
}

// Takes no lock, as it is called from constructors, before another thread can know the object.
std::string Simulator::start(std::string_view program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), std::filesystem::path(ZEM_BUILD_DIR) / "bin" / program);
    arguments.push_back(file());
    mProcess.emplace(std::move(arguments));
    return readAnswer();
}

void Simulator::set(std::string_view lines) {
    // Held across the write and the load, so that two callers can't mix their texts. ask() locks
    // the same mutex again, which is why it is recursive.
    const std::lock_guard lock(mMutex);
    writeFile(file(), mText.append("\n").append(lines));
    ask("load");
}

std::string Simulator::ask(const std::string& command) {
    const std::lock_guard lock(mMutex);
    mProcess->writeLine(command);
    return readAnswer();
}

std::string Simulator::readAnswer() {
    // A child that has ended gives no line; the substitute has the error prefix, so it throws
    // below like a rejected command.
    std::string answer = mProcess->readLine().value_or("error: the simulator has ended");
    if (answer.starts_with("error: "))
        throw std::runtime_error(answer);
    return answer;
}

// The program's first line is the port. The arguments read mAddress, which is declared before
// mPort and so is already set, because address has been moved from.
SnmpLibrary::SnmpLibrary(std::string address, std::string text, const std::string& community)
    : Simulator(std::move(text)), mAddress(std::move(address)),
      mPort(start("zem-snmp-library", {"--address", mAddress, "--community", community})) {}

std::string SnmpLibrary::generate(std::size_t drives, std::size_t slots, std::size_t cartridges) {
    std::ostringstream out;
    out << sample("south.snmp");
    writeDrives(out, drives, slots);
    writeSlots(out, slots, cartridges);
    return out.str();
}

std::vector<std::string> SnmpLibrary::gets() {
    return words(ask("gets"));
}

std::size_t SnmpLibrary::countGets() {
    return std::stoul(ask("count"));
}

void SnmpLibrary::silence(std::size_t afterGets) {
    ask("silence " + std::to_string(afterGets));
}

void SnmpLibrary::refuse(int errorStatus) {
    ask("refuse " + std::to_string(errorStatus));
}

void SnmpLibrary::spoil(const std::string& value) {
    ask("spoil " + value);
}

void SnmpLibrary::speak() {
    ask("speak");
}

LibraryManager::LibraryManager(std::string text) : Simulator(std::move(text)) {
    // The ready line isn't kept, but waiting for it still reports a failed start.
    start("zem-library-manager", {socket()});
}

std::string LibraryManager::generate(const std::string& alias, std::size_t drives, std::size_t cartridges) {
    std::ostringstream out;
    // The fill lasts for the whole stream, while setw holds for one value: drive 3 gives 00000003
    // and then a plain 3.
    out << std::setfill('0');
    writeRow(out, "library", std::quoted(alias), std::quoted(alias), "HOST01 192.0.2.1 2 0");
    for (std::size_t number = 1; number <= drives; ++number)
        out << "drive V200 L2T " << std::setw(8) << number << ' ' << number << '\n';
    for (std::size_t number = 1; number <= cartridges; ++number)
        out << "cartridge " << std::setw(6) << number << " 0x0010 0x00 17\n";
    return out.str();
}

std::size_t LibraryManager::sessions() {
    return std::stoul(ask("sessions"));
}

std::vector<LibraryManager::Request> LibraryManager::requests() {
    std::vector<Request> requests;
    for (const std::string& word : words(ask("requests"))) {
        // Splits at the outer colons: open:00ff:01 gives open, 00ff and 01, and nothing after the
        // last colon gives an empty record.
        const auto first = word.find(':');
        const auto last = word.rfind(':');
        requests.push_back({word.substr(0, first), word.substr(first + 1, last - first - 1), word.substr(last + 1)});
    }
    return requests;
}

void LibraryManager::fault(int nth, const std::string& what) {
    // The string picks the other overload, so fault(2, "short 4") sends "fault 2 short 4".
    fault(std::to_string(nth), what);
}

void LibraryManager::fault(const std::string& stepOrAlias, const std::string& what) {
    ask("fault " + stepOrAlias + " " + what);
}

void LibraryManager::heal() {
    ask("heal");
}

} // namespace zem::test
