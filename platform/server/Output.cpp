#include "Output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zem::server {
namespace {

struct JsonWriter {
    std::string& out;

    void operator()(const Value& value) const { std::visit(*this, value.data); }
    void operator()(const Path& path) const { object(path.className, "keys", path.keys); }
    void operator()(const Instance& given) const { object(given.definition->name, "properties", given.properties); }
    void operator()(const Value::Reference& path) const { (*this)(*path); }
    void operator()(std::monostate) const { out += "null"; }
    void operator()(bool flag) const { out += flag ? "true" : "false"; }
    void operator()(std::uint64_t number) const { out += std::to_string(number); }
    void operator()(std::int64_t number) const { out += std::to_string(number); }
    void operator()(double number) const { out += std::isfinite(number) ? toText({CMPI_real64, number}) : "null"; }

    void operator()(const Value::Array& elements) const {
        out += '[';
        for (const Value& element : elements) {
            out += &element == elements.data() ? "" : ", ";
            (*this)(element);
        }
        out += ']';
    }

    void operator()(const std::string& text) const {
        out += '"';
        for (std::string_view rest = text; !rest.empty();) {
            const auto special = std::ranges::find_if(
                rest, [](unsigned char byte) { return byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\'; });
            out.append(rest.begin(), special);
            rest = {special, rest.end()};
            if (!rest.empty())
                rest.remove_prefix(specialCharacter(rest));
        }
        out += '"';
    }

    // Writes the first character and gives the number of bytes that it took.
    std::size_t specialCharacter(std::string_view text) const {
        const std::size_t length = characterLength(text);
        if (length > 1) {
            out += text.substr(0, length);
            return length;
        }
        if (text.front() == '"' || text.front() == '\\') {
            out += {'\\', text.front()};
        } else {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u%04x", length == 0 ? 0xFFFD : text.front());
            out += escape;
        }
        return 1;
    }

    void object(const std::string& className, std::string_view tag, const Fields& fields) const {
        out += "{\"class\": ";
        (*this)(className);
        out.append(", \"").append(tag).append("\": {");
        for (const Field& field : fields) {
            out += &field == fields.data() ? "" : ", ";
            (*this)(field.name);
            out += ": ";
            (*this)(shownValue(field));
        }
        out += "}}";
    }
};

} // namespace

void JsonOutput::line(std::string_view tag, const auto& content) {
    mLine.clear();
    mLine.append("{\"").append(tag).append("\": ");
    JsonWriter{mLine}(content);
    mWrite(mLine.append("}\n"));
}

void JsonOutput::path(const Path& path) {
    line("path", path);
}

void JsonOutput::instance(const Instance& instance) {
    line("instance", instance);
}

void JsonOutput::value(const Value& value) {
    line("value", value);
}

CMPIrc JsonOutput::indication(const Instance& indication) {
    line("indication", indication);
    return CMPI_RC_OK;
}

void JsonOutput::status(const Status& status) {
    mLine = "{\"status\": " + std::to_string(status.code) + ", \"message\": ";
    JsonWriter{mLine}(status.message);
    mWrite(mLine.append(", \"done\": ").append(status.done ? "true" : "false").append("}\n"));
}

void PlainOutput::path(const Path& path) {
    mWrite(toText(path) + '\n');
}

void PlainOutput::instance(const Instance& instance) {
    std::size_t width = 0;
    for (const Field& property : instance.properties)
        width = std::max(width, property.name.size());
    std::string text = toText(instance.path()) + '\n';
    for (const Field& property : instance.properties) {
        const Value& value = shownValue(property);
        text.append(4, ' ').append(property.name).append(width - property.name.size(), ' ').append(" = ");
        text.append(value.type == CMPI_string ? quote(toText(value)) : printable(toText(value))).append("\n");
    }
    mWrite(text + '\n');
}

void PlainOutput::value(const Value& value) {
    mWrite(printable(toText(value)) + '\n');
}

CMPIrc PlainOutput::indication(const Instance& indication) {
    instance(indication);
    return CMPI_RC_OK;
}

std::string describe(const Status& status) {
    static const std::map<CMPIrc, std::string> MEANINGS{{CMPI_RC_ERR_ACCESS_DENIED, "access denied"},
                                                        {CMPI_RC_ERR_INVALID_NAMESPACE, "invalid namespace"},
                                                        {CMPI_RC_ERR_INVALID_PARAMETER, "invalid parameter"},
                                                        {CMPI_RC_ERR_INVALID_CLASS, "invalid class"},
                                                        {CMPI_RC_ERR_NOT_FOUND, "not found"},
                                                        {CMPI_RC_ERR_NOT_SUPPORTED, "not supported"},
                                                        {CMPI_RC_ERR_ALREADY_EXISTS, "already exists"},
                                                        {CMPI_RC_ERR_NO_SUCH_PROPERTY, "no such property"},
                                                        {CMPI_RC_ERR_TYPE_MISMATCH, "type mismatch"},
                                                        {CMPI_RC_ERR_METHOD_NOT_FOUND, "method not found"}};
    std::string text = MEANINGS.contains(status.code) ? MEANINGS.at(status.code) : "failed";
    text.append(" (").append(std::to_string(status.code)).append(")");
    return status.message.empty() ? text : text + ": " + printable(status.message);
}

} // namespace zem::server
