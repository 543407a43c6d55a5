// The library manager's records, byte for byte, and the immutable values that are read from them. Copies of a Drive or
// a Cartridge may pass between threads; the other two stay with the thread that made them.
#pragma once

#include "Common/zem/Strings.h"
#include "Common/zem/shared_ptr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zem::pirn_comm {

template <std::size_t WIDTH>
struct BigEndian {
    std::uint32_t value() const {
        std::uint32_t number = 0;
        for (const std::uint8_t byte : bytes)
            number = number << 8 | byte;
        return number;
    }

    std::uint8_t bytes[WIDTH];
};

/// A text that ends at its first zero byte, or with its field. Its value is valid XML text, whatever the daemon sent.
template <std::size_t WIDTH>
struct Text {
    std::string value() const {
        const std::string_view field(characters, WIDTH);
        return toValidText(field.substr(0, field.find('\0')));
    }

    char characters[WIDTH];
};

struct tavraaddr {
    Text<32> libraryName;
    Text<8> hostIdentification;
    Text<16> primaryIP;
    std::uint8_t primaryStatus;
    std::uint8_t unused[51];
};
static_assert(sizeof(tavraaddr) == 108);

struct drive_recs {
    Text<6> type;
    Text<3> model;
    Text<8> serial;
    std::uint8_t unused[3];
    std::int32_t deviceNumber; // -1 ends the list
    std::int32_t unused2;
};
using DriveList = std::array<drive_recs, 1280>;
static_assert(sizeof(DriveList) == 35840 && offsetof(drive_recs, deviceNumber) == 20);

struct inv_recs {
    std::uint8_t category[2];
    Text<6> volumeSerial; // six blanks end the inventory
    std::uint8_t attributes;
    std::uint8_t mediaClass;
};

struct lib_query_info {
    std::uint8_t unused;
    BigEndian<2> operationalState; // of a library query; the rest is an inventory page
    std::uint8_t unused2;
    BigEndian<4> total;
    std::uint8_t unused3[2];
    std::array<inv_recs, 100> entries;
    BigEndian<4> nextStart; // in the inventory of one category
    std::uint8_t unused4[11];
};
static_assert(sizeof(lib_query_info) == 1025 && offsetof(lib_query_info, nextStart) == 1010);

struct lib_query_req {
    std::uint8_t zero[12];
    std::uint32_t start;
    std::int32_t subcommand;
    std::uint16_t category;
    std::uint8_t zero2[18];
    std::int32_t resultCode;
    std::uint8_t zero3[44];
    lib_query_info reply;
    std::uint8_t unused[3];
};
static_assert(sizeof(lib_query_req) == 1116 && offsetof(lib_query_req, resultCode) == 40 &&
              offsetof(lib_query_req, reply) == 88);

/// Holds one record, which all copies share.
template <class Record, class Model>
class SharedRecord {
public:
    explicit SharedRecord(const Record& record) : mRecord(new Record(record)) {}

protected:
    shared_ptr<const Record, Model> mRecord;
};

class LibraryData : public SharedRecord<tavraaddr, shared_ptr_models::reference_chained> {
public:
    using SharedRecord::SharedRecord;

    std::string getLibraryName() const { return mRecord->libraryName.value(); }
    std::string getHostIdentification() const { return mRecord->hostIdentification.value(); }
    std::string getPrimaryIP() const { return mRecord->primaryIP.value(); }
    const char* getPrimaryStatus() const;
    /// As a CIM OperationalStatus.
    std::uint16_t getPrimaryStatusNr() const;
};

class Drive : public SharedRecord<drive_recs, shared_ptr_models::reference_counted_mt> {
public:
    using SharedRecord::SharedRecord;

    std::string getType() const { return mRecord->type.value(); }
    std::string getModel() const { return mRecord->model.value(); }
    std::string getSerial() const { return mRecord->serial.value(); }
    std::string getDevNumber() const { return std::to_string(mRecord->deviceNumber); }
};

class Cartridge : public SharedRecord<inv_recs, shared_ptr_models::reference_counted_mt> {
public:
    using SharedRecord::SharedRecord;

    std::string getSerial() const { return mRecord->volumeSerial.value(); }
    const char* getState() const;
    bool isLabelUnreadable() const { return mRecord->attributes & 0x04; }
    const char* getClass() const;
};

class LibraryQueryData : public SharedRecord<lib_query_info, shared_ptr_models::reference_chained> {
public:
    using SharedRecord::SharedRecord;

    std::uint16_t getOperationalState() const { return static_cast<std::uint16_t>(mRecord->operationalState.value()); }
};

} // namespace zem::pirn_comm
