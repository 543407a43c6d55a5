// zem-snmp-library [--address 127.0.0.1] [--port N] [--community public] FILE
//
// A simulated tape library that answers the GETs of SNMP versions 1 and 2c. It takes a free UDP port unless it is given
// one, prints the port when it is ready, and ends with its standard input.
//
// FILE holds the objects of platform/mib, and is read again when it changes. A later line overrides an earlier one.
//
//     NAME.INDEX = VALUE       one object, such as chassis-Tag.0 or fCPortEntry.fCPort-DeviceID.2
//     remove NAME.INDEX        the library no longer has it
//     table ENTRY COLUMN...    the heading of the rows below; in fCPortEntry, DeviceID stands for fCPort-DeviceID
//     ROW VALUE...             one value for each column; the row's number also goes into its Index column
//
// Any VALUE may be put on any object, whatever the module says of it:
//
//     -5          INTEGER                        u64:300      OCTET STRING of 8 bytes, big-endian
//     "text"      OCTET STRING (\xNN \" \\)      bits:"text"  BIT STRING
//     gauge:7     Gauge32                        error:5      no value, but this error status
//     null        NULL, and no error             silent       no answer: the whole GET is dropped, as by `silence`
//
// Two more make the answer to a GET of the object name another variable, NAME.INDEX: an object of the module such as
// chassis-Tag.0, or a number such as .1.3.6.1.2.1.1.1.0. That variable carries its value from FILE, if it has a plain
// one there, and otherwise the OCTET STRING "x".
//
//     as:NAME.INDEX       the answer holds that variable in place of the one asked for
//     first:NAME.INDEX    the answer holds that variable first, and then the one asked for with NULL, since its own
//                         value is not known
//
// A GET that asks for an object of null, as: or first: is answered by the simulator itself, without the agent, whose
// conversions would undo them; any other object that the same GET asks for then gets its value from FILE, or NULL.
//
// Each command on standard input is answered with one line:
//
//     gets         the names asked for since the last `gets` or `count`, in order, answered or not
//     count        only their number
//     silence N    answer N more GETs, then none
//     refuse E     answer every GET with the error status E, such as 5 for genErr
//     spoil VALUE  answer every GET of an object but a count (numberOf...) as if FILE gave it VALUE, or none if the
//                  VALUE is `missing`
//     speak        answer again, and with values
//     load         read FILE now, and tell what is wrong with it

#include "Simulator.h"

// net-snmp's headers depend on this order.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <array>
#include <iostream>
#include <map>
#include <optional>

namespace zem::simulator {
namespace {

constexpr std::array<oid, 7> ENTERPRISE{1, 3, 6, 1, 4, 1, 32473};

/// One instance of a MIB object.
struct Name {
    const tree* object;
    oid index;

    auto operator<=>(const Name&) const = default;
};

/// A value in the form that net-snmp takes, or the error status to answer with, or a fault of the answer.
struct Value {
    enum Form { Plain, Silent, Null, As, First };

    Value() = default;
    Value(u_char type, std::string bytes, int error = SNMP_ERR_NOERROR)
        : type(type), bytes(std::move(bytes)), error(error) {}
    explicit Value(Form form, std::vector<oid> other = {}) : form(form), other(std::move(other)) {}

    u_char type = ASN_NULL;
    std::string bytes;
    int error = SNMP_ERR_NOERROR;
    Form form = Plain;
    std::vector<oid> other; // the variable that the answer names, for As and First

    /// Whether the simulator must build the answer itself.
    bool shapesAnswer() const { return form == Null || form == As || form == First; }
};

/// No name if the identifier is not that of an object followed by exactly one index.
std::optional<Name> toName(const oid* identifier, std::size_t length) {
    const tree* object = length > 1 ? get_tree(identifier, length - 1, get_tree_head()) : nullptr;
    std::size_t depth = 0;
    for (const tree* node = object; node; node = node->parent)
        ++depth;
    if (!object || object->child_list || depth != length - 1)
        return std::nullopt;
    return Name{object, identifier[length - 1]};
}

std::string spell(const std::optional<Name>& name) {
    if (!name)
        return "?";
    const tree* parent = name->object->parent;
    const std::string entry = parent && parent->indexes ? parent->label + std::string(".") : "";
    return entry + name->object->label + "." + std::to_string(name->index);
}

Name parseName(std::string_view word) {
    std::array<oid, MAX_OID_LEN> identifier{};
    std::size_t length = identifier.size();
    if (get_node(std::string(word).c_str(), identifier.data(), &length))
        if (const auto name = toName(identifier.data(), length))
            return *name;
    throw unexpected(word, "a MIB object and its index");
}

const tree* parseColumn(std::string_view entryName, std::string_view column) {
    const tree* entry = find_tree_node(std::string(entryName).c_str(), -1);
    if (!entry || !entry->indexes)
        throw unexpected(entryName, "a table's entry");
    const std::string stem(entryName.substr(0, entryName.rfind("Entry")));
    for (const tree* object = entry->child_list; object; object = object->next_peer)
        if (object->label == stem + std::string(column) || object->label == stem + "-" + std::string(column))
            return object;
    throw unexpected(column, "a column of " + std::string(entryName));
}

/// The identifier of a MIB object and its index, by name or in numbers.
std::vector<oid> parseIdentifier(std::string_view word) {
    std::array<oid, MAX_OID_LEN> identifier{};
    std::size_t length = identifier.size();
    const std::string spelled(word);
    if (get_node(spelled.c_str(), identifier.data(), &length) ||
        (length = identifier.size(), snmp_parse_oid(spelled.c_str(), identifier.data(), &length)))
        return {identifier.begin(), identifier.begin() + static_cast<std::ptrdiff_t>(length)};
    throw unexpected(word, "a MIB object and its index, or a numeric identifier");
}

Value parseValue(std::string_view word) {
    const auto integer = [](u_char type, long value) {
        return Value{type, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
    };
    const auto argument = word.substr(word.find(':') + 1);
    if (word == "silent")
        return Value(Value::Silent);
    if (word == "null")
        return Value(Value::Null);
    if (word.starts_with("as:"))
        return Value(Value::As, parseIdentifier(argument));
    if (word.starts_with("first:"))
        return Value(Value::First, parseIdentifier(argument));
    if (word.starts_with('"'))
        return {ASN_OCTET_STR, text(word)};
    if (word.starts_with("bits:"))
        return {ASN_BIT_STR, text(argument)};
    if (word.starts_with("gauge:"))
        return integer(ASN_GAUGE, number<std::uint32_t>(argument));
    if (word.starts_with("error:"))
        return {ASN_NULL, "", number<std::uint8_t>(argument)};
    if (word.starts_with("u64:")) {
        const std::uint64_t bigEndian = htobe64(number<std::uint64_t>(argument));
        return {ASN_OCTET_STR, std::string(reinterpret_cast<const char*>(&bigEndian), sizeof bigEndian)};
    }
    return integer(ASN_INTEGER, number<std::int32_t>(word));
}

std::map<Name, Value> parseObjects(WatchedFile& file) {
    std::map<Name, Value> objects;
    std::vector<const tree*> columns;
    file.read([&](const Words& words) {
        if (words.size() == 3 && words[1] == "=") {
            objects[parseName(words[0])] = parseValue(words[2]);
        } else if (words.size() == 2 && words[0] == "remove") {
            objects.erase(parseName(words[1]));
        } else if (words.size() >= 2 && words[0] == "table") {
            columns = {parseColumn(words[1], "Index")};
            for (std::size_t i = 2; i < words.size(); ++i)
                columns.push_back(parseColumn(words[1], words[i]));
        } else if (words.size() == columns.size()) {
            const auto row = number<std::uint32_t>(words[0]);
            for (std::size_t i = 0; i < words.size(); ++i)
                objects[{columns[i], row}] = parseValue(words[i]);
        } else {
            throw unexpected(words[0], "NAME.INDEX = VALUE, remove, table, or a row with a value for each column");
        }
    });
    return objects;
}

/// The agent. net-snmp keeps its state in globals and is left pointing at this object, so a process makes only one.
class SnmpLibrary final : public Device {
public:
    SnmpLibrary(const std::string& endpoint, std::string community) : mCommunity(std::move(community)) {
        // There is no init_snmp(): it would read the host's configuration and create persistent files.
        netsnmp_session settings;
        snmp_sess_init(&settings);
        netsnmp_container_init_list();
        if (!read_mib(ZEM_MIB_FILE))
            throw std::runtime_error("cannot read " ZEM_MIB_FILE);
        init_agent("zem-snmp-library");

        auto* registration = netsnmp_create_handler_registration("library", onRequests, ENTERPRISE.data(),
                                                                 ENTERPRISE.size(), HANDLER_CAN_RONLY);
        registration->my_reg_void = this;
        netsnmp_register_handler(registration);

        // A session of our own, because the agent's consults /etc/hosts.allow for every packet.
        netsnmp_transport* transport = netsnmp_tdomain_transport(endpoint.c_str(), 1, "udp");
        settings.callback = onPacket;
        settings.callback_magic = this;
        if (!transport || !snmp_add(&settings, transport, nullptr, nullptr))
            throw std::runtime_error("cannot listen on " + endpoint);
        mSocket = transport->sock;
    }

    std::uint16_t port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    int socket() const override { return mSocket; }
    void load(WatchedFile& file) override { mObjects = parseObjects(file); }

    void serveRequest() override {
        fd_set readable{};
        FD_SET(mSocket, &readable);
        snmp_read(&readable);
    }

    std::string obey(const Words& command) override {
        if (command == Words{"count"})
            return std::to_string(std::exchange(mGets, {}).size());
        if (command == Words{"gets"}) {
            std::string names;
            for (const auto& name : std::exchange(mGets, {}))
                names.append(names.empty() ? "" : " ").append(spell(name));
            return names;
        }
        if (command.size() == 2 && command[0] == "silence")
            mAnswersLeft = number<std::uint32_t>(command[1]);
        else if (command.size() == 2 && command[0] == "refuse")
            mRefusal = number<std::uint8_t>(command[1]);
        else if (command.size() == 2 && command[0] == "spoil")
            mSpoilt = command[1] == "missing" ? Value(ASN_NULL, "", SNMP_NOSUCHINSTANCE) : parseValue(command[1]);
        else if (command == Words{"speak"})
            speak();
        else
            throw unexpected(command[0], "gets, count, silence N, refuse E, spoil VALUE, speak or load");
        return "ok";
    }

private:
    void speak() {
        mAnswersLeft.reset();
        mRefusal = SNMP_ERR_NOERROR;
        mSpoilt.reset();
    }

    static int onPacket(int operation, netsnmp_session* session, int id, netsnmp_pdu* pdu, void* self) {
        auto* library = static_cast<SnmpLibrary*>(self);
        if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || !library->admit(*pdu))
            return 1;
        if (library->shapesAnswer(*pdu)) {
            library->answerItself(*session, *pdu);
            return 1;
        }
        pdu->flags |= UCD_MSG_FLAG_ALWAYS_IN_VIEW; // the community is all the access control there is
        return handle_snmp_packet(operation, session, id, pdu, nullptr);
    }

    static int onRequests(netsnmp_mib_handler*, netsnmp_handler_registration* registration, netsnmp_agent_request_info*,
                          netsnmp_request_info* requests) {
        for (auto* request = requests; request; request = request->next)
            static_cast<const SnmpLibrary*>(registration->my_reg_void)->answer(*request);
        return SNMP_ERR_NOERROR;
    }

    /// Notes a GET of our community, and tells whether it is to be answered.
    bool admit(const netsnmp_pdu& pdu) {
        const std::string_view community(reinterpret_cast<const char*>(pdu.community), pdu.community_len);
        if (pdu.version == SNMP_VERSION_3 || pdu.command != SNMP_MSG_GET || community != mCommunity)
            return false;
        bool dropped = false;
        for (const auto* variable = pdu.variables; variable; variable = variable->next_variable) {
            mGets.push_back(toName(variable->name, variable->name_length));
            const Value* value = find(*variable);
            dropped = dropped || (value && value->form == Value::Silent);
        }
        if (dropped || mAnswersLeft == 0U)
            return false;
        if (mAnswersLeft)
            --*mAnswersLeft;
        return true;
    }

    const Value* find(const oid* identifier, std::size_t length) const {
        const auto name = toName(identifier, length);
        if (mSpoilt && name && !std::string_view(name->object->label).starts_with("numberOf"))
            return &*mSpoilt;
        const auto found = name ? mObjects.find(*name) : mObjects.end();
        return found == mObjects.end() ? nullptr : &found->second;
    }

    const Value* find(const netsnmp_variable_list& variable) const { return find(variable.name, variable.name_length); }

    void answer(netsnmp_request_info& request) const {
        const Value* value = find(*request.requestvb);
        if (mRefusal != SNMP_ERR_NOERROR)
            netsnmp_request_set_error(&request, mRefusal);
        else if (!value)
            netsnmp_request_set_error(&request, SNMP_NOSUCHINSTANCE); // the agent makes it noSuchName for version 1
        else if (value->error != SNMP_ERR_NOERROR)
            netsnmp_request_set_error(&request, value->error);
        else
            snmp_set_var_typed_value(request.requestvb, value->type, value->bytes.data(), value->bytes.size());
    }

    bool shapesAnswer(const netsnmp_pdu& pdu) const {
        if (mRefusal != SNMP_ERR_NOERROR)
            return false;
        for (const auto* variable = pdu.variables; variable; variable = variable->next_variable)
            if (const Value* value = find(*variable); value && value->shapesAnswer())
                return true;
        return false;
    }

    /// Adds a variable with its plain value from the file, or with `otherwise`.
    void add(netsnmp_pdu& reply, const oid* identifier, std::size_t length, const Value& otherwise) const {
        const Value* value = find(identifier, length);
        const Value& used =
            value && value->form == Value::Plain && value->error == SNMP_ERR_NOERROR ? *value : otherwise;
        if (!snmp_pdu_add_variable(&reply, identifier, length, used.type,
                                   reinterpret_cast<const u_char*>(used.bytes.data()), used.bytes.size()))
            throw std::bad_alloc();
    }

    /// Answers a GET as the forms of its objects say, to where it came from.
    void answerItself(netsnmp_session& session, const netsnmp_pdu& pdu) const {
        static const Value NULL_VALUE;
        static const Value UNKNOWN{ASN_OCTET_STR, "x"};
        netsnmp_pdu* reply = snmp_clone_pdu(const_cast<netsnmp_pdu*>(&pdu));
        if (!reply)
            throw std::bad_alloc();
        snmp_free_varbind(std::exchange(reply->variables, nullptr));
        reply->command = SNMP_MSG_RESPONSE;
        reply->errstat = SNMP_ERR_NOERROR;
        reply->errindex = 0;
        reply->flags &= ~UCD_MSG_FLAG_EXPECT_RESPONSE;
        for (const auto* variable = pdu.variables; variable; variable = variable->next_variable) {
            const Value* value = find(*variable);
            if (value && (value->form == Value::As || value->form == Value::First))
                add(*reply, value->other.data(), value->other.size(), UNKNOWN);
            if (!value || value->form != Value::As)
                add(*reply, variable->name, variable->name_length, NULL_VALUE);
        }
        if (!snmp_send(&session, reply))
            snmp_free_pdu(reply);
    }

    std::string mCommunity;
    int mSocket = -1;
    std::map<Name, Value> mObjects;
    std::vector<std::optional<Name>> mGets;
    std::optional<std::uint32_t> mAnswersLeft; // without limit if empty
    int mRefusal = SNMP_ERR_NOERROR;
    std::optional<Value> mSpoilt;
};

constexpr std::string_view SYNTAX = "[--address 127.0.0.1] [--port N] [--community public] FILE";

void start(const Words& arguments) {
    if (printUsageIfAsked(arguments, "zem-snmp-library", SYNTAX))
        return;
    std::map<std::string_view, std::string> options{
        {"--address", "127.0.0.1"}, {"--port", "0"}, {"--community", "public"}};
    std::size_t next = 0;
    for (; next + 1 < arguments.size() && options.contains(arguments[next]); next += 2)
        options[arguments[next]] = arguments[next + 1];
    if (next + 1 != arguments.size() || arguments[next].starts_with("--"))
        throw std::runtime_error("usage: " + std::string(SYNTAX));

    const auto port = number<std::uint16_t>(options["--port"]);
    SnmpLibrary library("udp:" + options["--address"] + ":" + std::to_string(port), options["--community"]);
    run(library, std::string(arguments[next]), std::to_string(library.port()));
}

} // namespace
} // namespace zem::simulator

int main(int argc, char** argv) try {
    zem::simulator::start({argv + 1, argv + argc});
} catch (const std::exception& error) {
    std::cerr << "zem-snmp-library: " << error.what() << '\n';
    return 1;
}
