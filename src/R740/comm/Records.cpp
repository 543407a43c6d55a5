#include "R740/comm/Records.h"

#include <algorithm>
#include <bit>

namespace zem::pirn_comm {
namespace {

struct Status {
    const char* text;
    std::uint16_t number;
};

Status toStatus(std::size_t code) {
    constexpr std::array<Status, 4> STATUSES{{{"Not configured", 1}, {"Offline", 13}, {"Online", 2}, {"Unknown", 0}}};
    return STATUSES[std::min(code, STATUSES.size() - 1)];
}

} // namespace

const char* LibraryData::getPrimaryStatus() const {
    return toStatus(mRecord->primaryStatus).text;
}

std::uint16_t LibraryData::getPrimaryStatusNr() const {
    return toStatus(mRecord->primaryStatus).number;
}

const char* Cartridge::getState() const {
    // By the highest bit that is set.
    constexpr std::array STATES{"inaccessible",     "mounted",     "eject pending",  "ejecting",  "misplaced",
                                "unreadable label", "manual mode", "manual ejected", "no failure"};
    return STATES[std::countl_zero(mRecord->attributes)];
}

const char* Cartridge::getClass() const {
    constexpr std::pair<std::uint8_t, const char*> CLASSES[] = {
        {0, "V100 Model K72/K74"}, {1, "V100 Model K30/K50 or V100E Models D3T, D4T, G3T"},
        {17, "V200 Model L2T"},    {19, "V200 Model M2T"},
        {20, "V200 Model N2T"},    {32, "V300 Model P3T"},
    };
    for (const auto& [code, text] : CLASSES)
        if (code == mRecord->mediaClass)
            return text;
    return "Unknown";
}

} // namespace zem::pirn_comm
