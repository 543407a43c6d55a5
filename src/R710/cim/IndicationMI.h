// The frame of the indication providers: it accepts every subscription and follows whether anyone is listening. Its
// mutex guards only that, and is not held while an indication is built or delivered.
#pragma once

#include "Common/cim/Operation.h"
#include "R710/zem/DeviceConfigurationR710.h"

namespace zem::pirn_cim {

class IndicationMI : public CmpiIndicationMI, public CmpiMethodMI, public ProviderMI<DeviceConfigurationR710> {
public:
    CmpiStatus authorizeFilter(const CmpiContext&, const CmpiResult&, const CmpiFilter&, const char* owner) override;
    CmpiStatus mustPoll(const CmpiContext&, const CmpiResult&, const CmpiFilter&) override;
    CmpiStatus activateFilter(const CmpiContext&, const CmpiResult&, const CmpiFilter&, bool isFirst) override;
    CmpiStatus deActivateFilter(const CmpiContext&, const CmpiResult&, const CmpiFilter&, bool isLast) override;
    void enableIndications() override;
    void disableIndications() override;

    /// Logs the call, and knows no method.
    CmpiStatus invokeMethod(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const char* methodName,
                            const CmpiArgs& in, const CmpiArgs& out) override;

protected:
    explicit IndicationMI(const LoggerPtr& logger) : mLogger(logger) {}

    enum class Subscribers {
        Some,  // indications are enabled and a filter is active
        None,  // the server has said that nobody listens, or not yet enabled what it activated
        Untold // the server has neither activated a filter nor enabled indications since this process started
    };
    Subscribers subscribers() const;

    const LoggerPtr& mLogger;

private:
    bool mIndicationsEnabled = false;
    std::uint32_t mActivationCount = 0;
    bool mTold = false; // a server that starts a provider process anew may not tell it of the subscriptions it holds
    mutable Mutex mMutex;
};

} // namespace zem::pirn_cim

/// Exports the two entry points of an indication class, which share one object of the class ClassMI.
#define ZEM_INDICATION_PROVIDER(Class)                                                                                 \
    ZEM_PROVIDER_BASE(Class##_Provider)                                                                                \
    ZEM_ENTRY_POINT(Class##_Provider, Class##MI, Indication, "indication")                                             \
    ZEM_ENTRY_POINT(Class##_Provider, Class##MI, Method, "method")
