#include "Common/cim/Operation.h"

namespace zem::pirn_cim {

CmpiStatus Operation::run(const CmpiResult& result, const std::function<void()>& body, CMPIrc notFound) const {
    const FailedLibraries::Scope request;
    try {
        logEntry();
        body();
        result.returnDone();
        ZEM_LOG(Info, mLogger, "Exit  <<< " << mName);
        return CMPI_RC_OK;
    } catch (...) {
        return reportFailure(mLogger, mName, notFound);
    }
}

void Operation::logEntry() const {
    ZEM_LOG(Info, mLogger, "Entry >>> " << mName << ' ' << escapeControls(toString(mPath)));
}

void Operation::logSkipped(const log4cxx::LevelPtr& level) const {
    ZEM_LOG_AT(mLogger, level, mName << ": Object in result set not found, path=" << escapeControls(toString(mPath)));
}

CmpiStatus Operation::reportFailure(const LoggerPtr& logger, const char* name, CMPIrc notFound) {
    try {
        throw;
    } catch (const std::exception& error) {
        ZEM_LOG(Error, logger, "Exception=" << escapeControls(error.what()) << ' ' << name);
        const bool isNotFound = dynamic_cast<const pirn_device::ObjectNotFound_error*>(&error);
        return {isNotFound ? notFound : CMPI_RC_ERR_FAILED, error.what()};
    } catch (const CmpiStatus& status) {
        ZEM_LOG(Error, logger, "CMPI Exception=" << getCMPIErrorStr(status.rc()) << ' ' << name);
        return status;
    } catch (...) {
        ZEM_LOG(Error, logger, "Unspecialized Exception " << name);
        return CMPI_RC_ERR_FAILED;
    }
}

} // namespace zem::pirn_cim
