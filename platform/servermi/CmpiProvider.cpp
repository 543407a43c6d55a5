#include "servermi/CmpiProvider.h"

#include <exception>

namespace {

/// Runs one operation of the provider behind an MI record, and lets nothing escape.
template <class Provider, class MI, class Operation>
CMPIStatus drive(MI* mi, Operation operation) noexcept {
    auto* provider = dynamic_cast<Provider*>(static_cast<CmpiBaseMI*>(mi->hdl));
    if (!provider)
        return {CMPI_RC_ERR_INVALID_HANDLE, nullptr};
    const CmpiBroker broker = provider->getBroker();
    const CmpiBroker::Scope scope(broker);
    try {
        const CmpiStatus status = operation(*provider);
        return broker.makeStatus(status.rc(), status.msg().c_str());
    } catch (const CmpiStatus& status) {
        return broker.makeStatus(status.rc(), status.msg().c_str());
    } catch (const std::exception& error) {
        return broker.makeStatus(CMPI_RC_ERR_FAILED, error.what());
    } catch (...) {
        return {CMPI_RC_ERR_FAILED, nullptr};
    }
}

// An argument of the C interface, as the provider's operation takes it.
CmpiObjectPath wrap(const CMPIObjectPath* path) {
    return CmpiObjectPath(path);
}
CmpiInstance wrap(const CMPIInstance* instance) {
    return CmpiInstance(instance);
}
CmpiPropertyList wrap(const char** properties) {
    return properties;
}
const char* wrap(const char* text) {
    return text;
}

/// The table entry for an operation. Its parameters are deduced from the slot that it is stored in.
template <class Provider, auto OPERATION, class MI, class... Arguments>
CMPIStatus driveOperation(MI* mi, const CMPIContext* context, const CMPIResult* result, Arguments... arguments) {
    return drive<Provider>(mi, [&](Provider& provider) {
        return (provider.*OPERATION)(CmpiContext(context), CmpiResult(result), wrap(arguments)...);
    });
}

template <auto OPERATION, class... Arguments>
CMPIStatus driveFilter(CMPIIndicationMI* mi, const CMPIContext* context, const CMPIResult* result,
                       const CMPISelectExp* expression, const char* type, const CMPIObjectPath* path,
                       Arguments... arguments) {
    return drive<CmpiIndicationMI>(mi, [&](CmpiIndicationMI& provider) {
        const CmpiFilter filter{CmpiSelectExp(expression), type, CmpiObjectPath(path)};
        return (provider.*OPERATION)(CmpiContext(context), CmpiResult(result), filter, arguments...);
    });
}

template <auto OPERATION>
CMPIStatus driveSwitch(CMPIIndicationMI* mi, const CMPIContext*) {
    return drive<CmpiIndicationMI>(mi, [](CmpiIndicationMI& provider) {
        (provider.*OPERATION)();
        return CMPI_RC_OK;
    });
}

CMPIStatus driveInvokeMethod(CMPIMethodMI* mi, const CMPIContext* context, const CMPIResult* result,
                             const CMPIObjectPath* path, const char* method, const CMPIArgs* in, CMPIArgs* out) {
    return drive<CmpiMethodMI>(mi, [&](CmpiMethodMI& provider) {
        return provider.invokeMethod(CmpiContext(context), CmpiResult(result), CmpiObjectPath(path),
                                     method ? method : "", CmpiArgs(in), CmpiArgs(out));
    });
}

template <class MI>
CMPIStatus driveBaseCleanup(MI* mi, const CMPIContext* context) {
    return drive<CmpiBaseMI>(mi, [&](CmpiBaseMI& provider) {
        CmpiStatus status = provider.cleanup(CmpiContext(context));
        if (status.rc() == CMPI_RC_OK) // any other answer keeps the provider in use
            provider.getProviderBase().decUseCount();
        return status;
    });
}

} // namespace

CmpiBaseMI::~CmpiBaseMI() = default;
CmpiAssociationMI::~CmpiAssociationMI() = default;
CmpiMethodMI::~CmpiMethodMI() = default;
CmpiIndicationMI::~CmpiIndicationMI() = default;

void CmpiBaseMI::setProviderBase(CmpiProviderBase& base, const CmpiBroker& broker) {
    mProviderBase = &base;
    mBroker = broker;
}

CMPIInstanceMIFT CmpiInstanceMI::makeFunctionTable(const char* name) {
    using MI = CmpiInstanceMI;
    return {CMPIVersion090,
            CMPIVersion090,
            name,
            driveBaseCleanup,
            driveOperation<MI, &MI::enumInstanceNames>,
            driveOperation<MI, &MI::enumInstances>,
            driveOperation<MI, &MI::getInstance>,
            driveOperation<MI, &MI::createInstance>,
            driveOperation<MI, &MI::setInstance>,
            driveOperation<MI, &MI::deleteInstance>,
            driveOperation<MI, &MI::execQuery>};
}

CMPIAssociationMIFT CmpiAssociationMI::makeFunctionTable(const char* name) {
    using MI = CmpiAssociationMI;
    return {CMPIVersion090,
            CMPIVersion090,
            name,
            driveBaseCleanup,
            driveOperation<MI, &MI::associators>,
            driveOperation<MI, &MI::associatorNames>,
            driveOperation<MI, &MI::references>,
            driveOperation<MI, &MI::referenceNames>};
}

CMPIMethodMIFT CmpiMethodMI::makeFunctionTable(const char* name) {
    return {CMPIVersion090, CMPIVersion090, name, driveBaseCleanup, driveInvokeMethod};
}

CMPIIndicationMIFT CmpiIndicationMI::makeFunctionTable(const char* name) {
    using MI = CmpiIndicationMI;
    return {CMPIVersion090,
            CMPIVersion090,
            name,
            driveBaseCleanup,
            driveFilter<&MI::authorizeFilter>,
            driveFilter<&MI::mustPoll>,
            driveFilter<&MI::activateFilter>,
            driveFilter<&MI::deActivateFilter>,
            driveSwitch<&MI::enableIndications>,
            driveSwitch<&MI::disableIndications>};
}

CmpiStatus CmpiInstanceMI::createInstance(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&,
                                          const CmpiInstance&) {
    return {CMPI_RC_ERR_NOT_SUPPORTED, __func__};
}

CmpiStatus CmpiInstanceMI::setInstance(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&,
                                       const CmpiInstance&, CmpiPropertyList) {
    return {CMPI_RC_ERR_NOT_SUPPORTED, __func__};
}

CmpiStatus CmpiInstanceMI::deleteInstance(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&) {
    return {CMPI_RC_ERR_NOT_SUPPORTED, __func__};
}

CmpiStatus CmpiInstanceMI::execQuery(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const char*,
                                     const char*) {
    return {CMPI_RC_ERR_NOT_SUPPORTED, __func__};
}

bool CmpiProviderBase::incUseCount(void*& handle, Creator create, const CmpiBroker& broker,
                                   const CmpiContext& context) noexcept {
    const std::lock_guard lock(mMutex);
    try {
        if (!mBaseMI) {
            const CmpiBroker::Scope scope(broker);
            mBaseMI = create();
            mBaseMI->setProviderBase(*this, broker);
            mBaseMI->initialize(context);
        }
    } catch (...) {
        // A provider that failed to initialize stays in service: its operations report what is missing.
        if (!mBaseMI)
            return false;
    }
    // Requests already running through this MI record read the handle without the lock.
    if (handle != mBaseMI)
        handle = mBaseMI;
    ++mUseCount;
    return true;
}

void CmpiProviderBase::decUseCount() {
    const std::lock_guard lock(mMutex);
    if (mUseCount > 0 && --mUseCount == 0 && mBaseMI->isUnloadable())
        delete std::exchange(mBaseMI, nullptr);
}
