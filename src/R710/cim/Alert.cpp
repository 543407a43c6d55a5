// The alert indication: a trap receiver hands in a library's trap through TriggerIndication, and subscribers get it as
// an alert. The alert is built from the trap alone; the library is not asked.
#include "R710/cim/IndicationMI.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace zem::pirn_cim {
namespace {

struct EventRange {
    std::int64_t first;
    std::int64_t last = first;
};

constexpr EventRange LIBRARY_EVENTS[] = {{1, 10}, {12, 32}, {401, 413}};
constexpr EventRange DRIVE_EVENTS[] = {{201, 203}, {205, 206}, {210, 214}, {216}, {220, 246}, {250}, {255, 258}};
constexpr EventRange CARTRIDGE_EVENTS[] = {{204}, {207, 209}, {215}, {217, 219}, {251, 254}, {259, 260}, {414}};

/// Reads like atoi, but a number too large for that stays too large instead of wrapping into a known one.
std::int64_t leadingNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

/// What the arguments say about the trap. A text stays empty when its argument is absent.
struct Trap {
    std::string systemName;
    std::string driveId;
    std::string cartridgeId;
    std::int64_t severity = 0;
    std::vector<std::string> extraNames;
    std::vector<std::string> extraValues;
};

class ZEMKOSMLR710_IndicationMI : public IndicationMI {
public:
    ZEMKOSMLR710_IndicationMI() : IndicationMI(getLogger<"pirn_cim.IndicationMI">()) {}

    CmpiStatus invokeMethod(const CmpiContext& context, const CmpiResult& result, const CmpiObjectPath& path,
                            const char* methodName, const CmpiArgs& in, const CmpiArgs& out) override {
        CmpiStatus unknownMethod = IndicationMI::invokeMethod(context, result, path, methodName, in, out);
        if (!equalsIgnoreCase(methodName, "TriggerIndication"))
            return unknownMethod;
        const Subscribers subscribed = subscribers();
        if (subscribed == Subscribers::Untold) {
            // What the server holds is unknown here: an answer of 0 would say that every subscriber has the alert.
            std::call_once(mUntoldWarned, [&] { ZEM_LOG(Warn, mLogger, UNTOLD << "  invokeMethod"); });
            return {CMPI_RC_ERR_FAILED, UNTOLD};
        }
        if (subscribed == Subscribers::Some) {
            try {
                getBroker().deliverIndication(context, OBJECT_NAMESPACE, makeAlert(in));
            } catch (const CmpiStatus& status) {
                ZEM_LOG(Warn, mLogger,
                        "Indication delivery failed. Error code=" << int{status.rc()} << ".  " << __func__);
                return status;
            }
            ZEM_LOG(Info, mLogger, "Indication delivered. " << __func__);
        }
        result.returnData(std::uint32_t{0});
        result.returnDone();
        return CMPI_RC_OK;
    }

private:
    static constexpr const char* UNTOLD =
        "No alert was sent: the server has told this provider process of no subscription since the process started. "
        "Where a client has subscribed to the alerts, and the server is not just starting, restart the server.";

    std::once_flag mUntoldWarned;

    CmpiInstance makeAlert(const CmpiArgs& in) const {
        const CmpiData sourceIp = in.getArg("SourceIp");
        const CmpiData trapOid = in.getArg("TrapOid");
        const std::string eventId = getEventID(toString(trapOid));
        CmpiInstance alert(CmpiObjectPath(OBJECT_NAMESPACE, "ZEMKOSMLR710_Indication"));
        const Trap trap = readArguments(in, toString(sourceIp), alert);
        alert.setProperty("sourceIp", sourceIp);
        alert.setProperty("TrapOid", trapOid);
        alert.setProperty("IndicationIdentifier", "LTOR710 Indication");
        alert.setProperty("IndicationTime", CmpiDateTime(static_cast<std::uint64_t>(std::time(nullptr)) * 1'000'000));
        alert.setProperty("MessageId", trapOid);
        alert.setProperty("AlertingElementFormat", std::uint16_t{2}); // an object path
        alert.setProperty("PerceivedSeverity", translateSeverity(trap.severity));
        alert.setProperty("AlertingManagedElement", createAlertingManagedElement(eventId, trap));
        alert.setProperty("EventID", eventId);
        alert.setProperty("AlertType", std::uint16_t{5}); // a device alert
        alert.setProperty("Description", "LibraryAlert Indication");
        alert.setProperty("ProbableCause", std::uint16_t{1}); // other
        alert.setProperty("Trending", std::uint16_t{1});      // not applicable
        alert.setProperty("SystemCreationClassName", "ZEMKOSML_ComputerSystem");
        alert.setProperty("ExtraInfoDescriptions", toCmpiArray(trap.extraNames));
        alert.setProperty("ExtraInfoValues", toCmpiArray(trap.extraValues));
        return alert;
    }

    /// Also sets those properties that the alert has only when their argument is present.
    Trap readArguments(const CmpiArgs& in, const std::string& source, CmpiInstance& alert) const {
        Trap trap;
        for (CMPICount i = 0, count = in.getArgCount(); i < count; ++i) {
            const auto [name, value] = in.getArgAt(i);
            const std::string text = toString(value);
            if (name == "MTMNLSN") {
                trap.systemName = source + ':' + makeLibraryName(text);
                alert.setProperty("SystemName", trap.systemName);
            } else if (name == "Description") {
                alert.setProperty("ProbableCauseDescription", value);
            } else if (name == "WWNN") {
                trap.driveId = source + ':' + text;
                alert.setProperty("WWNN", trap.driveId);
            } else if (name == "TrapSeverity") {
                trap.severity = leadingNumber(text);
                alert.setProperty("OtherSeverity", text); // a string, whatever the argument is
            } else if (name != "TrapOid" && name != "SourceIp") {
                if (name == "zemR710MIBGroupVOLSER")
                    trap.cartridgeId = source + ':' + text;
                trap.extraNames.push_back(name);
                trap.extraValues.push_back(text);
            }
        }
        return trap;
    }

    /// The name as the library's agent spells it, from the first and the last word of its identification.
    std::string makeLibraryName(const std::string& identification) const {
        const std::string productCode = identification.substr(0, identification.find(' '));
        if (productCode != DeviceConfigurationR710::DESIGNATION)
            ZEM_LOG(Warn, mLogger, "Invalid Product code=" << escapeControls(productCode) << ".  invokeMethod");
        return "ZEM         +" + productCode + "            +" + afterLast(' ', identification);
    }

    std::uint16_t translateSeverity(std::int64_t severity) const {
        constexpr std::array<std::uint16_t, 5> PERCEIVED{0, 6, 3, 2, 0};
        if (severity >= 1 && severity < std::ssize(PERCEIVED))
            return PERCEIVED[severity];
        ZEM_LOG(Warn, mLogger, "Indication has unknown severity.  Severity =" << severity << ".  " << __func__);
        return 0;
    }

    /// The key values stand unquoted.
    std::string createAlertingManagedElement(const std::string& eventId, const Trap& trap) const {
        const std::int64_t event = leadingNumber(eventId);
        const auto isAmong = [event](const auto& ranges) {
            return std::ranges::any_of(
                ranges, [event](EventRange range) { return event >= range.first && event <= range.last; });
        };
        if (isAmong(DRIVE_EVENTS))
            return "root/zem:ZEMKOSMLR710_TapeDrive.SystemCreationClassName=ZEMKOSMLR710_TapeLibrary,SystemName=" +
                   trap.systemName + ",DeviceID=" + trap.driveId;
        if (isAmong(CARTRIDGE_EVENTS))
            return "root/zem:ZEMKOSMLR710_PhysicalTape.CreationClassName=ZEMKOSMLR710_PhysicalTape,Tag=" +
                   trap.cartridgeId;
        if (!isAmong(LIBRARY_EVENTS))
            ZEM_LOG(Warn, mLogger, "Indication has unknown trap type.  type =" << event << ".  " << __func__);
        return "root/zem:ZEMKOSMLR710_TapeLibrary.CreationClassName=ZEMKOSMLR710_TapeLibrary,Name=" + trap.systemName;
    }

    static std::string getEventID(const std::string& trapOid) { return afterLast('.', trapOid); }

    /// The whole text if the separator is not in it.
    static std::string afterLast(char separator, const std::string& text) {
        return text.substr(text.rfind(separator) + 1);
    }
};

} // namespace

ZEM_INDICATION_PROVIDER(ZEMKOSMLR710_Indication)

} // namespace zem::pirn_cim
