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

/// Logs as LOG4CXX_INFO and the others do, at one of log4cxx's levels: ZEM_LOG(Info, logger, "text " << value). A
/// line that cannot be written, as on a full disk, is given up rather than failing its caller; what building the text
/// raises is raised as before.
#define ZEM_LOG(LEVEL, logger, message) ZEM_LOG_AT(logger, ::log4cxx::Level::get##LEVEL(), message)

/// The same at a level chosen at run time.
#define ZEM_LOG_AT(logger, level, message)                                                                             \
    do {                                                                                                               \
        const ::zem::LoggerPtr& zemLogger = (logger);                                                                  \
        const ::log4cxx::LevelPtr& zemLevel = (level);                                                                 \
        if (zemLogger->isEnabledFor(zemLevel)) {                                                                       \
            ::log4cxx::helpers::MessageBuffer zemText;                                                                 \
            ::zem::writeLogLine(zemLogger, zemLevel, zemText.str(zemText << message), LOG4CXX_LOCATION);               \
        }                                                                                                              \
    } while (false)

/// Writes a line that those built. The first line that cannot be written is reported on standard error.
void writeLogLine(const LoggerPtr& logger, const log4cxx::LevelPtr& level, const std::string& text,
                  const log4cxx::spi::LocationInfo& location) noexcept;

/// Configures log4cxx from the file under PEGASUS_HOME and returns its path; nothing if the variable is not set.
std::optional<std::string> configureLogging();

/// The same at start-up, after making log4cxx's levels: it reports the outcome itself, and raises nothing.
void initializeLogger() noexcept;

/// Inside a catch block for the error that a library gave: warns that the library cannot be read, once a request for a
/// library that has failed it.
void warnUnreachable(const std::string& library);

/// Reports that the CIM server refused a call made during start-up or a reload.
void logBrokerFailure(const CmpiStatus& status, const char* operation);

} // namespace zem
