// The method provider that registers and deregisters libraries. The CIM server stores the configurations; the
// provider keeps nothing, takes no lock of its own, and never logs an argument. A change succeeds only where the list
// of libraries read after it shows it, and still holds every other library that was listed before it, but for those
// that another change in this process has overlapped.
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
    static constexpr auto CLASSNAME = CLASSNAME_OF<Configuration, "DeviceConfiguration">;

    using Libraries = BasicApplicationContext<Configuration>;

    void change(const CmpiContext& context, const CmpiArgs& in, bool registers) const {
        const auto id = toCpp<std::string>(in.getArg(Derived::IDENTIFIER_ARGUMENT));
        Libraries& libraries = Libraries::getContext();
        // Begun before the list is had, so that it meets every other change whose doing either list may show.
        const typename Libraries::Change change(libraries, id);
        // What the change is held to: the list that the requests answer from, which every change in this process reads
        // again. Where it cannot be had, the change is made all the same, but cannot be answered with success.
        std::optional<std::vector<Configuration>> before;
        try {
            const ServerRequest request(getBroker(), context);
            before = libraries.getDeviceConfigurations();
        } catch (const std::exception&) {
        }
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
        // A server may accept a change that it then does not keep, or that costs it other libraries, as on a full
        // disk: the answer is what it holds.
        const std::string done = registers ? "The server accepted the library" : "The server deleted the library";
        std::vector<Configuration> after;
        try {
            after = libraries.updateContext(getBroker(), context);
        } catch (const std::exception& error) {
            throw std::runtime_error(done + ", but then: " + error.what());
        }
        std::string failure;
        if (isListed(after, id) != registers) {
            if (change.metAnotherOf(id))
                failure = registers ? ", but does not hold it now: another change of that library came in between."
                                    : ", but holds it now: another change of that library came in between.";
            else
                failure = registers ? describeUnlisted(context, path) : ", but still holds it.";
        }
        // A library that another change has taken away meanwhile is not lost.
        std::vector<std::string> lost;
        if (before)
            for (const Configuration& held : *before)
                if (const std::string& other = held.getIdentifier();
                    !equalsIgnoreCase(other, id) && !isListed(after, other) && !change.metAnotherOf(other))
                    lost.push_back(other);
        if (!lost.empty())
            failure += (failure.empty() ? ", but" : " It") + describeLost(lost);
        else if (!before && failure.empty())
            failure = ", but whether it still holds the other libraries is not known: they could not be read before "
                      "the change. See what " +
                      std::string(CLASSNAME.characters) + " holds.";
        if (!failure.empty())
            throw std::runtime_error(done + failure);
    }

    static bool isListed(const std::vector<Configuration>& configurations, const std::string& id) {
        return std::ranges::any_of(
            configurations, [&](const Configuration& listed) { return equalsIgnoreCase(listed.getIdentifier(), id); });
    }

    /// The libraries that the server held before the change and no longer holds: how many, the first few by name, and
    /// what to do. Each name, read from the server, is cut short where it is long, and its control bytes escaped.
    static std::string describeLost(const std::vector<std::string>& lost) {
        constexpr std::size_t NAMED = 5;
        constexpr std::size_t LONGEST = 64; // bytes of a name
        const bool one = lost.size() == 1;
        std::string text = " no longer holds " + std::to_string(lost.size()) +
                           (one ? " other library" : " other libraries") + " that it held before: ";
        for (std::size_t i = 0; i < std::min(lost.size(), NAMED); ++i) {
            std::string_view name = lost[i];
            std::size_t end = std::min(name.size(), LONGEST);
            while (end < name.size() && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
                --end; // not in the middle of a character
            text += (i == 0 ? "'" : ", '") + escapeControls(name.substr(0, end)) + (end < name.size() ? "...'" : "'");
        }
        if (lost.size() > NAMED)
            text += " and " + std::to_string(lost.size() - NAMED) + " more";
        return text + ". Make room in its repository, see what " + CLASSNAME.characters + " holds, and register " +
               (one ? "it" : "them") + " again.";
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
