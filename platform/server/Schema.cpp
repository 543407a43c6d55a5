#include "Schema.h"

#include "MofReader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace zem::server {
namespace {

std::string lowerCase(std::string_view name) {
    std::string lower(name);
    for (char& character : lower)
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return lower;
}

std::stringstream readSchemaFile(const std::filesystem::path& file) {
    std::ifstream stream(file);
    if (!stream || !is_regular_file(file))
        throw Error(CMPI_RC_ERR_FAILED, "cannot read the schema file " + file.string());
    std::stringstream text;
    stream >> std::noskipws >> text.rdbuf();
    return text;
}

Error damaged(const std::filesystem::path& file, int line, const Error& cause) {
    return {CMPI_RC_ERR_FAILED, "damaged schema " + file.string() + ':' + std::to_string(line) + ": " + cause.what()};
}

Error malformed(const std::string& reason) {
    return {CMPI_RC_ERR_INVALID_PARAMETER, "malformed path: " + reason};
}

bool skip(std::string_view& text, char expected) {
    const bool found = text.starts_with(expected);
    text.remove_prefix(found ? 1 : 0);
    return found;
}

std::string takeName(std::string_view& text) {
    std::string name(text.begin(), std::ranges::find_if_not(text, isNameCharacter));
    if (name.empty())
        throw malformed("a name is missing");
    text.remove_prefix(name.size());
    return name;
}

char takeEscaped(std::string_view& text) {
    for (const char literal : {'"', '\\'})
        if (skip(text, literal))
            return literal;
    unsigned char byte = 0;
    if (!skip(text, 'x') || text.size() < 2 || std::from_chars(&text[0], &text[0] + 2, byte, 16).ptr != &text[0] + 2 ||
        byte == 0)
        throw malformed("a backslash is followed by none of \", \\ and xNN");
    text.remove_prefix(2);
    return static_cast<char>(byte);
}

std::string takeValue(std::string_view& text) {
    if (!skip(text, '=') || !skip(text, '"'))
        throw malformed("a key is not followed by =\"value\"");
    std::string value;
    while (!skip(text, '"')) {
        if (text.empty())
            throw malformed("a closing quote is missing");
        const char character = text.front();
        text.remove_prefix(1);
        value += character == '\\' ? takeEscaped(text) : character;
    }
    return value;
}

} // namespace

std::vector<std::string> registrationWords(std::string_view line) {
    line = line.substr(0, line.find('#'));
    const auto isBlank = [](char character) { return std::isspace(static_cast<unsigned char>(character)) != 0; };
    std::vector<std::string> words;
    for (auto at = line.begin(); (at = std::find_if_not(at, line.end(), isBlank)) != line.end();) {
        const auto end = std::find_if(at, line.end(), isBlank);
        words.emplace_back(at, end);
        at = end;
    }
    return words;
}

bool Class::isA(std::string_view className) const {
    for (const Class* ancestor = this; ancestor; ancestor = ancestor->parent)
        if (sameName(ancestor->name, className))
            return true;
    return false;
}

void Instance::set(std::string_view name, Value value) {
    const Property* declared = findNamed(definition->properties, name);
    if (!declared)
        throw Error(CMPI_RC_ERR_NO_SUCH_PROPERTY, definition->name + " has no property " + mention(name));
    if (value.type != declared->type && value.type != CMPI_null)
        throw Error(CMPI_RC_ERR_TYPE_MISMATCH, definition->name + '.' + declared->name + " is of another type");
    if (value.isNull())
        std::erase_if(properties, [&](const Field& property) { return property.name == declared->name; });
    else
        putNamed(properties, {declared->name, std::move(value)});
}

void Instance::setDefaults() {
    for (const Property& property : definition->properties)
        if (!property.defaultValue.isNull() && !findNamed(properties, property.name))
            set(property.name, property.defaultValue);
}

Path Instance::path() const {
    Path path{definition->name};
    for (const Field& property : properties)
        if (findNamed(definition->properties, property.name)->isKey)
            path.keys.push_back(property);
    return path;
}

Schema::Schema(const std::filesystem::path& directory) {
    const auto ancestry = directory / "dmtf.mof";
    readClasses(ancestry);
    const std::set<std::filesystem::path> files(std::filesystem::directory_iterator(directory), {});
    for (const auto& file : files)
        if (file.extension() == ".mof" && file != ancestry)
            readClasses(file);
    for (const auto& file : files)
        if (file.extension() == ".registration")
            readRegistrations(file);
}

void Schema::readClasses(const std::filesystem::path& file) {
    MofReader reader(readSchemaFile(file).str(), *this);
    try {
        while (auto definition = reader.nextClass()) {
            Class& added = mClasses.emplace_back(std::move(*definition));
            mByLowerCaseName[lowerCase(added.name)] = &added;
        }
    } catch (const Error& error) {
        throw damaged(file, reader.line(), error);
    }
}

void Schema::readRegistrations(const std::filesystem::path& file) {
    auto text = readSchemaFile(file);
    std::string line;
    for (int number = 1; std::getline(text, line); ++number) {
        const std::vector<std::string> words = registrationWords(line);
        try {
            if (!words.empty())
                addRegistration(words);
        } catch (const Error& error) {
            throw damaged(file, number, error);
        }
    }
}

void Schema::addRegistration(const std::vector<std::string>& words) {
    static const std::map<std::string, Kind> KINDS{{"instance", Kind::Instance},
                                                   {"association", Kind::Association},
                                                   {"method", Kind::Method},
                                                   {"indication", Kind::Indication}};
    if (words.size() < 5)
        throw Error(CMPI_RC_ERR_FAILED, "expected a class, a namespace, a provider, a library and kinds");
    Class& served = *mByLowerCaseName.at(lowerCase(classOf({words[0], {}, words[1]}).name));
    const std::string& provider = words[2];
    const std::string& library = words[3];
    if (mLibraryByProvider.emplace(provider, library).first->second != library)
        throw Error(CMPI_RC_ERR_FAILED, mention(provider) + " is in two libraries");
    for (auto kind = words.begin() + 4; kind != words.end(); ++kind)
        if (!KINDS.contains(*kind) || !served.providers.emplace(KINDS.at(*kind), provider).second)
            throw Error(CMPI_RC_ERR_FAILED, "unknown or repeated kind " + mention(*kind));
}

const Class* Schema::find(std::string_view name) const {
    const auto found = mByLowerCaseName.find(lowerCase(name));
    return found == mByLowerCaseName.end() ? nullptr : found->second;
}

const Class& Schema::get(std::string_view name) const {
    if (const Class* found = find(name))
        return *found;
    throw Error(CMPI_RC_ERR_INVALID_CLASS, "unknown class " + mention(name));
}

const Class& Schema::classOf(const Path& path) const {
    if (!sameName(path.nameSpace, NAMESPACE))
        throw Error(CMPI_RC_ERR_INVALID_NAMESPACE, "unknown namespace " + mention(path.nameSpace));
    return get(path.className);
}

Path Schema::parsePath(std::string_view text, int depth) const {
    constexpr int DEEPEST = 8;
    if (depth > DEEPEST)
        throw malformed("references are nested too deeply");
    Path path{takeName(text)};
    const Class* definition = find(path.className);
    while (skip(text, path.keys.empty() ? '.' : ',')) {
        std::string name = takeName(text);
        if (findNamed(path.keys, name))
            throw malformed("the key " + mention(name) + " is repeated");
        const Property* declared = definition ? findNamed(definition->properties, name) : nullptr;
        path.keys.push_back({std::move(name), parseValue(declared, takeValue(text), depth + 1)});
    }
    if (!text.empty())
        throw malformed("expected Class.Key=\"value\",Key=\"value\"");
    return path;
}

Value Schema::parseValue(const Property* declared, std::string_view text, int depth) const {
    if (!declared)
        return stringValue(std::string(text));
    if (declared->type == CMPI_ref)
        return referenceValue(parsePath(text, depth));
    return parseScalar(declared->name, declared->type, text);
}

} // namespace zem::server
