// The method provider that registers and deregisters libraries. The CIM server stores the configurations; the
// provider keeps nothing, takes no lock of its own, and logs no argument but the library's identifier. A change is
// made only where the server can say which libraries it holds, and succeeds only where the list read after it shows
// it, and still holds every other library that the server held before it, but for those that another change in this
// process has overlapped.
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
        if (registers)
            refuseUnkeepable(id);
        Libraries& libraries = Libraries::getContext();
        // Begun before the server is asked, so that it meets every other change whose doing either list may show.
        const typename Libraries::Change change(libraries, id);
        // What the change is held to: what the server holds now, which another client may have changed since the list
        // that the requests answer from was read; that list stays as it is. A change that cannot be held to anything
        // is not made.
        const std::vector<std::string> before = heldNow(context);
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
        typename Libraries::Reading after;
        try {
            after = libraries.updateContext(getBroker(), context);
        } catch (const std::exception& error) {
            throw std::runtime_error(done + ", but then: " + error.what());
        }
        std::string failure;
        try {
            failure = judge(context, path, change, id, registers, before, after);
        } catch (const std::exception& error) { // the context mutex, not had in time
            throw std::runtime_error(done +
                                     ", but whether it holds what it should now is not known: the providers "
                                     "could not tell in time whether another change came in between (" +
                                     error.what() + "). See what " + CLASSNAME.characters + " holds.");
        }
        if (!failure.empty())
            throw std::runtime_error(done + failure);
    }

    /// The characters that a server may store in a key so that it cannot read the key back: SFCB keeps a double quote
    /// in its index as it is, and then fails every reading of the model's libraries, and so every later change of the
    /// model, until the file is mended. It keeps every other byte whole, so only these are refused, in every server,
    /// since the providers cannot tell which one they are in.
    static constexpr std::pair<char, const char*> UNKEEPABLE[] = {{'"', "a double quote (\")"}};

    /// Raises, before anything is asked of the server, where the identifier holds a character that it may not keep.
    static void refuseUnkeepable(const std::string& id) {
        for (const auto& [character, name] : UNKEEPABLE)
            if (id.find(character) != std::string::npos)
                throw CmpiStatus(CMPI_RC_ERR_INVALID_PARAMETER,
                                 "Nothing was registered: " + std::string(Derived::IDENTIFIER_ARGUMENT) + " " +
                                     quoted(id) + " holds " + name +
                                     ", which a server may store so that it can read back none of the model's "
                                     "libraries, as SFCB does. Give one without it.");
    }

    /// The identifiers of the libraries that the server holds, read through it. Raises, with the server's words, where
    /// they cannot be had, as where a library that it lists cannot be read: a change would be held to a list without
    /// it, and the change itself may then go where that library's record has been cut.
    std::vector<std::string> heldNow(const CmpiContext& context) const {
        std::vector<std::string> held;
        try {
            for (const Configuration& configuration : Configuration::readConfiguration(getBroker(), context, true))
                held.push_back(configuration.getIdentifier());
        } catch (const UnreadableLibrary& unreadable) {
            throw std::runtime_error(
                "Nothing was changed: the registered libraries could not be read from " +
                std::string(CLASSNAME.characters) + ". The server lists " + quoted(unreadable.listed) + ", but " +
                (unreadable.given ? "gives the instance of " + quoted(*unreadable.given) + " for it"
                                  : std::string("answers CMPI_RC_ERR_NOT_FOUND for it")) +
                ": its record may be cut short, as on a full disk.");
        } catch (const CmpiStatus& status) {
            throw std::runtime_error(unheld(status));
        } catch (const std::exception& error) {
            throw std::runtime_error(unheld(escapeControls(error.what())));
        }
        return held;
    }

    static std::string unheld(const std::string& answer) {
        return "Nothing was changed: the registered libraries could not be read from " +
               std::string(CLASSNAME.characters) + ". The server answered " + answer + ".";
    }

    /// The server's own failure may be all there is to say of a record that a full disk has cut, as where SFCB's
    /// InternalProvider crashes on it, or where SFCB, after a restart, answers that the class holds nothing that it can
    /// give: the cause is named beside it.
    static std::string unheld(const CmpiStatus& status) {
        std::string text = unheld(std::string(getCMPIErrorStr(status.rc())) +
                                  (status.msg().empty() ? "" : ": " + escapeControls(status.msg())));
        if (status.rc() == CMPI_RC_ERR_FAILED || status.rc() == CMPI_RC_ERR_NOT_FOUND)
            text += " Its repository may hold a record of that class that is cut short, as on a full disk: make "
                    "room, stop the server, mend the repository (SFCB's: zem-register -t sfcb --registration-dir DIR "
                    "--mend), start the server, and make the change again.";
        return text;
    }

    /// What is wrong with the outcome of a change, or nothing. Of a library that another change has met before the
    /// list was read after this one, that list may show the other's doing. Raises where the context mutex cannot be
    /// had in time.
    std::string judge(const CmpiContext& context, const CmpiObjectPath& path, const typename Libraries::Change& change,
                      const std::string& id, bool registers, const std::vector<std::string>& before,
                      const typename Libraries::Reading& after) const {
        std::string failure;
        if (isListed(after.libraries, id) != registers) {
            if (change.metAnotherOf(id, after.at))
                failure = registers ? ", but does not hold it now: another change of that library came in between."
                                    : ", but holds it now: another change of that library came in between.";
            else
                failure = registers ? describeUnlisted(context, path) : ", but still holds it.";
        }
        std::vector<std::string> lost;
        for (const std::string& other : before)
            if (!equalsIgnoreCase(other, id) && !isListed(after.libraries, other) &&
                !change.metAnotherOf(other, after.at))
                lost.push_back(other);
        if (!lost.empty()) {
            logLost(id, registers, lost);
            failure += (failure.empty() ? ", but" : " It") + describeLost(lost);
        }
        return failure;
    }

    /// Every lost library, in one line with the change that showed the loss: the answer names only the first few.
    static void logLost(const std::string& id, bool registers, const std::vector<std::string>& lost) {
        std::string names;
        for (const std::string& name : lost)
            names += (names.empty() ? "'" : ", '") + escapeControls(name) + "'";
        ZEM_LOG(Warn, getLogger<Derived::LOGGER>(),
                (registers ? "Registering '" : "Deregistering '")
                    << escapeControls(id) << "': the server no longer holds " << lost.size() << " other "
                    << (lost.size() == 1 ? "library" : "libraries") << " of " << CLASSNAME.characters
                    << " that it held before: " << names << ". invokeMethod");
    }

    static bool isListed(const std::vector<Configuration>& configurations, const std::string& id) {
        return std::ranges::any_of(
            configurations, [&](const Configuration& listed) { return equalsIgnoreCase(listed.getIdentifier(), id); });
    }

    /// The libraries that the server held before the change and no longer holds: how many, the first few by name, and
    /// what to do.
    static std::string describeLost(const std::vector<std::string>& lost) {
        constexpr std::size_t NAMED = 5;
        const bool one = lost.size() == 1;
        std::string text = " no longer holds " + std::to_string(lost.size()) +
                           (one ? " other library" : " other libraries") + " that it held before: ";
        for (std::size_t i = 0; i < std::min(lost.size(), NAMED); ++i)
            text += (i == 0 ? "" : ", ") + quoted(lost[i]);
        if (lost.size() > NAMED)
            text += " and " + std::to_string(lost.size() - NAMED) + " more";
        // Another client's removal looks the same from here as a loss: both are named.
        text +=
            std::string(". Its repository may be full, or another client may have removed ") + (one ? "it" : "them") +
            ": make room in the repository where it is full, see what " + CLASSNAME.characters + " holds, and " +
            (one ? "register it again unless it was meant to go." : "register again those that were not meant to go.");
        if (lost.size() > NAMED)
            text += " The providers' log names all " + std::to_string(lost.size()) + ", at WARN.";
        return text;
    }

    /// A name read from the server, in quotes, cut short where it is long, and its control bytes escaped.
    static std::string quoted(std::string_view name) {
        constexpr std::size_t LONGEST = 64; // bytes
        std::size_t end = std::min(name.size(), LONGEST);
        while (end < name.size() && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end; // not in the middle of a character
        return "'" + escapeControls(name.substr(0, end)) + (end < name.size() ? "...'" : "'");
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
