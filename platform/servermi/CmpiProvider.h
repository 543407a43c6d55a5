// The base classes of a provider, and the entry points through which a CIM server finds one. The server may
// call one provider from many threads at once. No exception passes from here into the server: a CmpiStatus
// becomes that status, and anything else a failure.
#pragma once

#include "servermi/Cmpi.h"

#include <cstdio>
#include <mutex>

class CmpiProviderBase;

class CmpiBaseMI {
public:
    CmpiBaseMI() = default;
    CmpiBaseMI(const CmpiBaseMI&) = delete;
    virtual ~CmpiBaseMI();

    virtual CmpiStatus initialize(const CmpiContext&) { return CMPI_RC_OK; }
    /// Consents to being unloaded only when the provider is unloadable. Otherwise it answers "never unload", which a
    /// server that unloads idle providers takes as a standing refusal; "do not unload" would have it ask again at once.
    virtual CmpiStatus cleanup(const CmpiContext&) { return isUnloadable() ? CMPI_RC_OK : CMPI_RC_NEVER_UNLOAD; }
    virtual bool isUnloadable() const { return false; }

    void setProviderBase(CmpiProviderBase& base, const CmpiBroker& broker);
    CmpiProviderBase& getProviderBase() const { return *mProviderBase; }
    const CmpiBroker& getBroker() const { return mBroker; }

private:
    CmpiProviderBase* mProviderBase = nullptr;
    CmpiBroker mBroker;
};

class CmpiInstanceMI : public virtual CmpiBaseMI {
public:
    static CMPIInstanceMIFT makeFunctionTable(const char* name);

    virtual CmpiStatus enumInstanceNames(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&) = 0;
    virtual CmpiStatus enumInstances(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&,
                                     CmpiPropertyList) = 0;
    virtual CmpiStatus getInstance(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, CmpiPropertyList) = 0;

    // These four answer "not supported", with their own name as the message.
    virtual CmpiStatus createInstance(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&,
                                      const CmpiInstance&);
    virtual CmpiStatus setInstance(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const CmpiInstance&,
                                   CmpiPropertyList);
    virtual CmpiStatus deleteInstance(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&);
    virtual CmpiStatus execQuery(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const char* query,
                                 const char* language);
};

/// Every text argument may be null.
class CmpiAssociationMI : public virtual CmpiBaseMI {
public:
    static CMPIAssociationMIFT makeFunctionTable(const char* name);
    ~CmpiAssociationMI() override;

    virtual CmpiStatus associators(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const char* assocClass,
                                   const char* resultClass, const char* role, const char* resultRole,
                                   CmpiPropertyList) = 0;
    virtual CmpiStatus associatorNames(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&,
                                       const char* assocClass, const char* resultClass, const char* role,
                                       const char* resultRole) = 0;
    virtual CmpiStatus references(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const char* resultClass,
                                  const char* role, CmpiPropertyList) = 0;
    virtual CmpiStatus referenceNames(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&,
                                      const char* resultClass, const char* role) = 0;
};

class CmpiMethodMI : public virtual CmpiBaseMI {
public:
    static CMPIMethodMIFT makeFunctionTable(const char* name);
    ~CmpiMethodMI() override;

    /// A call without a method name arrives with an empty one.
    virtual CmpiStatus invokeMethod(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&,
                                    const char* methodName, const CmpiArgs& in, const CmpiArgs& out) = 0;
};

/// The subscription that the server is asking about.
struct CmpiFilter {
    CmpiSelectExp expression;
    const char* indicationType;
    CmpiObjectPath classPath;
};

class CmpiIndicationMI : public virtual CmpiBaseMI {
public:
    static CMPIIndicationMIFT makeFunctionTable(const char* name);
    ~CmpiIndicationMI() override;

    virtual CmpiStatus authorizeFilter(const CmpiContext&, const CmpiResult&, const CmpiFilter&, const char* owner) = 0;
    virtual CmpiStatus mustPoll(const CmpiContext&, const CmpiResult&, const CmpiFilter&) = 0;
    virtual CmpiStatus activateFilter(const CmpiContext&, const CmpiResult&, const CmpiFilter&, bool isFirst) = 0;
    virtual CmpiStatus deActivateFilter(const CmpiContext&, const CmpiResult&, const CmpiFilter&, bool isLast) = 0;
    virtual void enableIndications() = 0;
    virtual void disableIndications() = 0;
};

/// Holds the one provider object that all entry points of a provider name share. It locks for that name
/// alone, because a provider's initialize may make the server load another provider.
class CmpiProviderBase {
public:
    using Creator = CmpiBaseMI* (*)();

    /// Points the handle at the provider, which the first use creates and initializes. False if it cannot be created.
    bool incUseCount(void*& handle, Creator create, const CmpiBroker& broker, const CmpiContext& context) noexcept;
    /// Ends a use that the server has given up, after the provider consented to its cleanup. The last use destroys a
    /// provider that is unloadable.
    void decUseCount();

private:
    std::mutex mMutex;
    CmpiBaseMI* mBaseMI = nullptr;
    unsigned mUseCount = 0;
};

/// Defines the base object of a provider name.
#define ZEM_PROVIDER_BASE(Name) static constinit CmpiProviderBase base##Name;

/// Exports Name_Create_<Kind>MI, served by the class Provider. The base object must have been defined.
#define ZEM_ENTRY_POINT(Name, Provider, Kind, kindWord)                                                                \
    extern "C" [[gnu::visibility("default")]] CMPI##Kind##MI* Name##_Create_##Kind##MI(const CMPIBroker* broker,       \
                                                                                       const CMPIContext* context) {   \
        std::fprintf(stderr, "--- _Create_" #Kind "MI() broker: %p\n", static_cast<const void*>(broker));              \
        static const auto table = Cmpi##Kind##MI::makeFunctionTable(kindWord #Name);                                   \
        static CMPI##Kind##MI mi{nullptr, &table};                                                                     \
        const auto create = []() -> CmpiBaseMI* { return new (Provider); };                                            \
        return broker && base##Name.incUseCount(mi.hdl, create, CmpiBroker(broker), CmpiContext(context)) ? &mi        \
                                                                                                          : nullptr;   \
    }
