// The method provider that registers and deregisters libraries. The CIM server stores the configurations; the
// provider keeps nothing, takes no lock of its own, and never logs an argument. A change succeeds only where the list
// of libraries read after it shows it.
#pragma once

#include "Common/cim/Operation.h"

namespace zem::pirn_cim {

/// A derived provider declares again whatever its model does differently.
template <class Derived, class Configuration>
class RegistrationMI : public CmpiMethodMI, public ProviderMI<Configuration> {
public:
    static constexpr FixedString LOGGER{"pirn_cim.ProviderMethod", Configuration::DESIGNATION};
    static constexpr auto IDENTIFIER_ARGUMENT = "IpAddress";

    /// Whether the call is answered "not found" without more ado.
    static bool isEmptyCall(const CmpiArgs& in) { return in.getArgCount() == 0; }
    /// Copies what else the model stores from the arguments to the new configuration.
    static void setSettings(CmpiInstance&, const CmpiArgs&) {}

    CmpiStatus invokeMethod(const CmpiContext& context, const CmpiResult& result, const CmpiObjectPath&,
                            const char* methodName, const CmpiArgs& in, const CmpiArgs&) override {
        const bool registers = equalsIgnoreCase(methodName, REGISTER);
        if (!registers && !equalsIgnoreCase(methodName, DEREGISTER))
            return CMPI_RC_ERR_METHOD_NOT_FOUND;
        CmpiStatus status = CMPI_RC_OK;
        try {
            if (Derived::isEmptyCall(in))
                status = CMPI_RC_ERR_NOT_FOUND;
            else
                change(context, in, registers);
        } catch (...) {
            status = Operation::reportFailure(getLogger<Derived::LOGGER>(), __func__);
        }
        result.returnData(std::uint32_t{0});
        if (status.rc() == CMPI_RC_OK)
            result.returnDone();
        return status;
    }

private:
    static constexpr FixedString REGISTER{"Register", Configuration::DESIGNATION, "Library"};
    static constexpr FixedString DEREGISTER{"Deregister", Configuration::DESIGNATION, "Library"};

    void change(const CmpiContext& context, const CmpiArgs& in, bool registers) const {
        const auto id = toCpp<std::string>(in.getArg(Derived::IDENTIFIER_ARGUMENT));
        // A server files a new instance under the keys of this path, not under its properties.
        CmpiObjectPath path = Configuration::makeClassPath();
        path.setKey("InstanceID", id);
        if (registers) {
            CmpiInstance instance(path);
            instance.setProperty("InstanceID", id);
            Derived::setSettings(instance, in);
            getBroker().createInstance(context, path, instance);
        } else {
            getBroker().deleteInstance(context, path);
        }
        // A server may accept a change that it then does not keep, as on a full disk: the answer is what it holds.
        const std::string done = registers ? "The server accepted the library" : "The server deleted the library";
        std::vector<Configuration> configurations;
        try {
            configurations = BasicApplicationContext<Configuration>::getContext().updateContext(getBroker(), context);
        } catch (const std::exception& error) {
            throw std::runtime_error(done + ", but then: " + error.what());
        }
        const bool listed = std::ranges::any_of(
            configurations, [&](const Configuration& listed) { return equalsIgnoreCase(listed.getIdentifier(), id); });
        if (listed != registers)
            throw std::runtime_error(done + (registers ? describeUnlisted(context, path) : ", but still holds it."));
    }

    /// What the server holds of a library that it accepted but does not list.
    std::string describeUnlisted(const CmpiContext& context, const CmpiObjectPath& path) const {
        try {
            getBroker().getInstance(context, path, nullptr);
            return ", and answers for it, but does not list it among the registered libraries: it may have kept it "
                   "half-written, as on a full disk.";
        } catch (const CmpiStatus& status) {
            if (status.rc() == CMPI_RC_ERR_NOT_FOUND)
                return ", but does not hold it: its repository may be full.";
            return ", but cannot read what it holds of it (" + std::string(getCMPIErrorStr(status.rc())) +
                   "): it may have kept it half-written, as on a full disk.";
        }
    }
};

} // namespace zem::pirn_cim

/// Exports the entry point of a library's registration methods, served by the class Prefix_ProviderMethodMI.
#define ZEM_METHOD_PROVIDER(Prefix)                                                                                    \
    ZEM_PROVIDER_BASE(Prefix##_Method_Provider)                                                                        \
    ZEM_ENTRY_POINT(Prefix##_Method_Provider, Prefix##_ProviderMethodMI, Method, "method")
