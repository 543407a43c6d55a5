// Sinks that turn results into lines, for programs or for people. Both mask secrets and take any bytes in a string.
// Each serves one thread at a time.
#pragma once

#include "Sink.h"

#include <functional>

namespace zem::server {

// Takes one or more whole lines, with their line ends.
using Writer = std::function<void(std::string_view)>;

// One JSON object a line. A byte that is not UTF-8 becomes U+FFFD.
class JsonOutput : public Sink {
public:
    explicit JsonOutput(Writer write) : mWrite(std::move(write)) {}

    void path(const Path& path) override;
    void instance(const Instance& instance) override;
    void value(const Value& value) override;
    CMPIrc indication(const Instance& indication) override;
    void status(const Status& status);

private:
    void line(std::string_view tag, const auto& content);

    Writer mWrite;
    std::string mLine; // kept for its capacity
};

class PlainOutput : public Sink {
public:
    explicit PlainOutput(Writer write) : mWrite(std::move(write)) {}

    void path(const Path& path) override;
    void instance(const Instance& instance) override;
    void value(const Value& value) override;
    CMPIrc indication(const Instance& indication) override;

private:
    Writer mWrite;
};

// A failure in one line, such as "not found (6): its message".
std::string describe(const Status& status);

} // namespace zem::server
