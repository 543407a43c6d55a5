// What the operations of all providers share: the reply, the entry and exit lines, and the turning of errors into
// statuses. Everything here lives for one request, on its thread.
#pragma once

#include "Common/cim/Mapping.h"
#include "servermi/CmpiProvider.h"

namespace zem::pirn_cim {

/// The base of every provider. Providers are never unloaded, and release nothing.
template <class Configuration>
class ProviderMI : public virtual CmpiBaseMI {
public:
    CmpiStatus initialize(const CmpiContext& context) override {
        BasicApplicationContext<Configuration>::initializeContext(getBroker(), context);
        return CMPI_RC_OK;
    }
};

/// Hands records to the server one at a time, as paths or as instances.
struct Reply {
    static Reply ofPaths(const CmpiResult& result) { return {result, nullptr, true}; }
    static Reply ofInstances(const CmpiResult& result, CmpiPropertyList properties) {
        return {result, properties, false};
    }

    /// What the factory has to read for this reply.
    template <class Mapping>
    PropertySet nativesOf() const {
        PropertySet natives = keyNativesOf<Mapping>();
        if (!pathsOnly)
            natives.merge(Mapping::mapPropertyListToNative(properties));
        return natives;
    }

    template <class Mapping>
    void add(typename Mapping::Native record) const {
        if (pathsOnly)
            result.returnData(Mapping::mapNativeToPath(record).makeCmpiInstancePath());
        else
            result.returnData(Mapping::mapNativeToInstance(std::move(record)).makeCmpiInstance(properties));
    }

    const CmpiResult& result;
    CmpiPropertyList properties;
    bool pathsOnly;
};

class Operation {
public:
    Operation(const LoggerPtr& logger, const char* name, const CmpiObjectPath& path)
        : mLogger(logger), mName(name), mPath(path) {}

    /// Runs the body between the entry and the exit line, as one request that remembers the libraries that failed
    /// it, and closes the result if it succeeds. What was returned before a failure stays with the server.
    CmpiStatus run(const CmpiResult& result, const std::function<void()>& body,
                   CMPIrc notFound = CMPI_RC_ERR_FAILED) const;

    void logEntry() const;
    void logSkipped(const log4cxx::LevelPtr& level) const;

    /// Inside a catch block: logs the exception and gives the status that stands for it.
    static CmpiStatus reportFailure(const LoggerPtr& logger, const char* name, CMPIrc notFound = CMPI_RC_ERR_FAILED);

private:
    const LoggerPtr& mLogger;
    const char* mName;
    const CmpiObjectPath& mPath;
};

} // namespace zem::pirn_cim
