// The loggers. Each is fetched on first use and never destroyed, so any thread may log at any time.
#pragma once

#include "Common/zem/FixedString.h"

#include <log4cxx/logger.h>

#include <optional>
#include <string>

class CmpiStatus;

namespace zem {

using log4cxx::LoggerPtr;

LoggerPtr fetchLogger(const char* name);

template <FixedString NAME>
const LoggerPtr& getLogger() {
    static const LoggerPtr& sLogger = *new LoggerPtr(fetchLogger(NAME));
    return sLogger;
}

/// The logger of the device layer, the application context and the configuration.
inline const LoggerPtr& getGlobalLogger() {
    return getLogger<"zem">();
}

/// Logs as LOG4CXX_<LEVEL> does, with the same arguments. A line that cannot be written, as on a full disk, is given
/// up rather than failing its caller: no request fails, and no failure goes unreported, for want of room in the log.
#define ZEM_LOG(LEVEL, ...)                                                                                            \
    do {                                                                                                               \
        try {                                                                                                          \
            LOG4CXX_##LEVEL(__VA_ARGS__);                                                                              \
        } catch (...) {                                                                                                \
            ::zem::giveUpLogLine();                                                                                    \
        }                                                                                                              \
    } while (false)

/// Inside a catch block for the error that writing a line gave: says on standard error, the first time, that lines are
/// lost.
void giveUpLogLine() noexcept;

/// Configures log4cxx from the file under PEGASUS_HOME and returns its path; nothing if the variable is not set.
std::optional<std::string> configureLogging();

/// The same at start-up: it reports the outcome itself, and raises nothing.
void initializeLogger() noexcept;

/// Inside a catch block for the error that a library gave: warns that the library cannot be read, once a request for a
/// library that has failed it.
void warnUnreachable(const std::string& library);

/// Reports that the CIM server refused a call made during start-up or a reload.
void logBrokerFailure(const CmpiStatus& status, const char* operation);

} // namespace zem
