#include "Common/zem/Logging.h"

#include "Common/zem/FailedLibraries.h"
#include "Common/zem/Strings.h"
#include "servermi/Cmpi.h"
#include "servermi/Mutex.h"

#include <log4cxx/propertyconfigurator.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zem {

namespace {

// log4cxx makes each level on the first call of its getter. Where two threads come upon a level first at once, one
// makes it and the other takes it through a guard that ThreadSanitizer cannot see, as log4cxx is not built with it.
// So the first library that starts makes them all under the logging mutex, which every library takes as it starts,
// before any of its requests can meet a level.
void takeLevels() {
    const std::lock_guard lock(getLoggingMutex());
    for (const auto getter :
         {&log4cxx::Level::getAll, &log4cxx::Level::getTrace, &log4cxx::Level::getDebug, &log4cxx::Level::getInfo,
          &log4cxx::Level::getWarn, &log4cxx::Level::getError, &log4cxx::Level::getFatal, &log4cxx::Level::getOff})
        getter();
}

} // namespace

LoggerPtr fetchLogger(const char* name) {
    const std::lock_guard lock(getLoggingMutex());
    return log4cxx::Logger::getLogger(name);
}

std::optional<std::string> configureLogging() {
    const char* home = std::getenv("PEGASUS_HOME");
    if (!home)
        return std::nullopt;
    std::string path = std::string(home) + "/bin/log4cxx.ini";
    const std::lock_guard lock(getLoggingMutex());
    log4cxx::PropertyConfigurator::configure(log4cxx::File(path));
    return path;
}

void writeLogLine(const LoggerPtr& logger, const log4cxx::LevelPtr& level, const std::string& text,
                  const log4cxx::spi::LocationInfo& location) noexcept {
    static std::atomic_flag sTold;
    try {
        logger->forcedLog(level, text, location);
    } catch (const std::exception& error) {
        if (!sTold.test_and_set())
            std::fprintf(stderr, "Unable to write the log, so lines are lost: %s\n", error.what());
    } catch (...) {
        if (!sTold.test_and_set())
            std::fputs("Unable to write the log, so lines are lost.\n", stderr);
    }
}

void initializeLogger() noexcept {
    try {
        takeLevels();
        const std::string path = configureLogging().value();
        ZEM_LOG(Info, getGlobalLogger(), "Logger initialization file '" << path << "' loaded. " << __func__);
    } catch (...) {
        std::fputs("initializeLogger(128): Unable to initialize logger.\n", stderr);
    }
}

void warnUnreachable(const std::string& library) {
    if (!FailedLibraries::isFirstLeftOut(library))
        return;
    std::string text;
    try {
        throw;
    } catch (const std::exception& error) {
        text = error.what();
    } catch (...) {
    }
    ZEM_LOG(Warn, getGlobalLogger(),
            "Connectivity problem with device '" << escapeControls(library) << "': " << escapeControls(text));
}

void logBrokerFailure(const CmpiStatus& status, const char* operation) {
    ZEM_LOG(Error, getGlobalLogger(), "Exception CmpiStatus '" << int{status.rc()} << "'. " << operation);
}

} // namespace zem
