/*
 * Keeps what the CIM server says about subscriptions and turns it into the three answers of
 * subscribers(). Activating and deactivating filters moves a count, enabling and disabling sets a
 * flag, and there is a listener while the flag is set and the count is above 0. The lifecycle
 * providers at the end add only a logger of their own.
 */
#include "R710/cim/IndicationMI.h"

namespace zem::pirn_cim {

// The filter operations leave their result open: OpenPegasus gives activateFilter no result at all.

CmpiStatus IndicationMI::authorizeFilter(const CmpiContext&, const CmpiResult& result, const CmpiFilter&, const char*) {
    result.returnData(CmpiTrue);
    return CMPI_RC_OK;
}

CmpiStatus IndicationMI::mustPoll(const CmpiContext&, const CmpiResult& result, const CmpiFilter&) {
    result.returnData(CmpiFalse);
    return CMPI_RC_OK;
}

CmpiStatus IndicationMI::activateFilter(const CmpiContext&, const CmpiResult&, const CmpiFilter&, bool) {
    const Mutex::Lock lock(mMutex);
    ++mActivationCount;
    mTold = true;
    return CMPI_RC_OK;
}

CmpiStatus IndicationMI::deActivateFilter(const CmpiContext&, const CmpiResult&, const CmpiFilter&, bool isLast) {
    const Mutex::Lock lock(mMutex);
    // The count is unsigned: a decrement at 0 would wrap to 4294967295, and subscribers() would go
    // on reporting listeners.
    if (mActivationCount > 0)
        --mActivationCount;
    if (isLast != (mActivationCount == 0))
        ZEM_LOG(Debug, mLogger, "The broker counts the active filters differently. " << __func__);
    return CMPI_RC_OK;
}

void IndicationMI::enableIndications() {
    const Mutex::Lock lock(mMutex);
    mIndicationsEnabled = true;
    mTold = true;
    ZEM_LOG(Info, mLogger, "Indications enabled by broker. " << __func__);
}

void IndicationMI::disableIndications() {
    const Mutex::Lock lock(mMutex);
    // The count and mTold stay: with two active filters subscribers() now gives None, and Some
    // again once indications are enabled.
    mIndicationsEnabled = false;
    ZEM_LOG(Info, mLogger, "Indications disabled by broker. " << __func__);
}

CmpiStatus IndicationMI::invokeMethod(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&,
                                      const char* methodName, const CmpiArgs&, const CmpiArgs&) {
    ZEM_LOG(Info, mLogger, "Invoke method called for '" << escapeControls(methodName) << "'. " << __func__);
    return CMPI_RC_ERR_METHOD_NOT_FOUND;
}

IndicationMI::Subscribers IndicationMI::subscribers() const {
    const Mutex::Lock lock(mMutex);
    if (mIndicationsEnabled && mActivationCount > 0)
        return Subscribers::Some;
    // An activation without enabling ends here as None, not Untold, because activateFilter has set
    // mTold. Nothing clears it again.
    return mTold ? Subscribers::None : Subscribers::Untold;
}

/// Clients may subscribe to the creation, modification and deletion of instances, but nothing is ever delivered.
template <FixedString LOGGER>
struct LifecycleIndicationMI : IndicationMI {
    LifecycleIndicationMI() : IndicationMI(getLogger<LOGGER>()) {}
};

using ZEMKOSMLR710_InstCreIndicationMI = LifecycleIndicationMI<"pirn_cim.InstCreIndicationMI">;
// The macro appends MI to this name, so the alias above must be spelled to match.
ZEM_INDICATION_PROVIDER(ZEMKOSMLR710_InstCreIndication)

using ZEMKOSMLR710_InstModIndicationMI = LifecycleIndicationMI<"pirn_cim.InstModIndicationMI">;
ZEM_INDICATION_PROVIDER(ZEMKOSMLR710_InstModIndication)

using ZEMKOSMLR710_InstDelIndicationMI = LifecycleIndicationMI<"pirn_cim.InstDelIndicationMI">;
ZEM_INDICATION_PROVIDER(ZEMKOSMLR710_InstDelIndication)

} // namespace zem::pirn_cim
