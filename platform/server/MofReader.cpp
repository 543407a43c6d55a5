#include "MofReader.h"

#include <algorithm>
#include <array>

namespace zem::server {
namespace {

struct TypeName {
    std::string_view name;
    CMPIType type;
};

constexpr auto TYPES = std::to_array<TypeName>({{"string", CMPI_string},
                                                {"boolean", CMPI_boolean},
                                                {"datetime", CMPI_dateTime},
                                                {"char16", CMPI_char16},
                                                {"uint8", CMPI_uint8},
                                                {"uint16", CMPI_uint16},
                                                {"uint32", CMPI_uint32},
                                                {"uint64", CMPI_uint64},
                                                {"sint8", CMPI_sint8},
                                                {"sint16", CMPI_sint16},
                                                {"sint32", CMPI_sint32},
                                                {"sint64", CMPI_sint64},
                                                {"real32", CMPI_real32},
                                                {"real64", CMPI_real64}});

Error fault(const std::string& text) {
    return {CMPI_RC_ERR_FAILED, text};
}

bool isSet(const Fields& qualifiers, std::string_view name) {
    const Field* qualifier = findNamed(qualifiers, name);
    return qualifier && !sameName(toText(qualifier->value), "false");
}

} // namespace

std::optional<Class> MofReader::nextClass() {
    if (peek() == '\0' && mPosition == mText.size())
        return std::nullopt;
    Heading head = heading();
    Class definition;
    definition.isAbstract = isSet(head.qualifiers, "Abstract");
    definition.name = std::move(head.name);
    if (mSchema->find(definition.name))
        throw fault(mention(definition.name) + " is declared twice");
    if (!head.parent.empty()) {
        definition.parent = &mSchema->get(head.parent);
        definition.properties = definition.parent->properties;
        definition.methods = definition.parent->methods;
    }
    expect('{');
    while (!accept('}'))
        member(definition);
    expect(';');
    return definition;
}

std::optional<Heading> MofReader::nextHeading() {
    for (;;) {
        if (peek() == '\0' && mPosition == mText.size())
            return std::nullopt;
        if (peek() == '#') { // a directive, as #pragma, has its line
            mPosition = std::min(mText.find('\n', mPosition), mText.size());
            continue;
        }
        const std::size_t start = mPosition;
        qualifiers();
        const bool isClass = sameName(name(), "class");
        mPosition = start;
        if (!isClass) {
            passStatement();
            continue;
        }
        Heading head = heading();
        passStatement();
        return head;
    }
}

int MofReader::line() const {
    return 1 + static_cast<int>(std::ranges::count(std::string_view(mText).substr(0, mPosition), '\n'));
}

Heading MofReader::heading() {
    Heading head;
    head.qualifiers = qualifiers();
    if (!sameName(name(), "class"))
        throw fault("expected a class");
    head.name = name();
    if (accept(':'))
        head.parent = name();
    return head;
}

// Moves past the rest of a declaration, to the semicolon that ends it outside its braces and brackets.
void MofReader::passStatement() {
    for (int depth = 0;;) {
        const char next = peek();
        if (next == '"') {
            literal();
            continue;
        }
        if (next == '\0' && mPosition == mText.size())
            throw fault("a declaration does not end");
        ++mPosition;
        if (next == '{' || next == '(' || next == '[')
            ++depth;
        else if (next == '}' || next == ')' || next == ']')
            --depth;
        else if (next == ';' && depth <= 0)
            return;
    }
}

void MofReader::member(Class& owner) {
    Property property = declaration(owner);
    if (accept('(')) {
        Method method{property.name, {}};
        while (!accept(')')) {
            if (!method.parameters.empty())
                expect(',');
            method.parameters.push_back(declaration(owner));
        }
        putNamed(owner.methods, std::move(method));
    } else {
        if (const Property* inherited = findNamed(owner.properties, property.name)) {
            if (inherited->type != property.type)
                throw fault(mention(property.name) + " is inherited with another type");
            // A property declared again has only the default that it gives there, as real servers read the schema.
            property.isKey |= inherited->isKey;
        }
        if (accept('='))
            property.defaultValue = initializer(property);
        putNamed(owner.properties, std::move(property));
    }
    expect(';');
}

Property MofReader::declaration(const Class& owner) {
    Property property;
    property.isKey = isSet(qualifiers(), "Key");
    const std::string type = name();
    property.name = name();
    if (sameName(property.name, "REF")) {
        property.type = CMPI_ref;
        property.referenceClass = sameName(type, owner.name) ? owner.name : mSchema->get(type).name;
        property.name = name();
    } else if (const TypeName* known = findNamed(TYPES, type)) {
        property.type = known->type;
    } else {
        throw fault("unknown type " + mention(type));
    }
    if (accept('[')) {
        expect(']');
        property.type |= CMPI_ARRAY;
    }
    return property;
}

Fields MofReader::qualifiers() {
    Fields found;
    if (!accept('['))
        return found;
    do {
        Field& qualifier = found.emplace_back(Field{name(), {}});
        if (accept('(')) {
            qualifier.value = stringValue(literal());
            expect(')');
        } else if (accept('{')) {
            do
                literal();
            while (accept(','));
            expect('}');
        }
    } while (accept(','));
    expect(']');
    return found;
}

Value MofReader::initializer(const Property& property) {
    const auto scalar = [&](CMPIType type) {
        const bool isQuoted = peek() == '"';
        const std::string text = literal();
        return !isQuoted && sameName(text, "null") ? Value{} : parseScalar(property.name, type, text);
    };
    if (!(property.type & CMPI_ARRAY) || !accept('{'))
        return scalar(property.type);
    Value::Array elements;
    do
        elements.push_back(scalar(property.type & ~CMPI_ARRAY));
    while (accept(','));
    expect('}');
    return {property.type, std::move(elements)};
}

// A number, a word, or a row of strings as one text.
std::string MofReader::literal() {
    std::string text;
    if (peek() != '"') {
        text.append(accept('-') ? "-" : "").append(name());
        if (accept('.'))
            text.append(".").append(name());
        return text;
    }
    while (accept('"')) {
        for (; mText[mPosition] != '"'; ++mPosition) {
            const bool isEscaped = mText[mPosition] == '\\';
            const char character = mText[mPosition += isEscaped ? 1 : 0];
            if (character == '\0' || character == '\n')
                throw fault("a string does not end");
            text += isEscaped && character == 'n' ? '\n' : character;
        }
        ++mPosition;
    }
    return text;
}

std::string MofReader::name() {
    if (!isNameCharacter(peek()))
        throw fault("expected a name");
    const std::size_t start = mPosition;
    while (isNameCharacter(mText[mPosition]))
        ++mPosition;
    return mText.substr(start, mPosition - start);
}

// Moves past blanks and comments and gives the next character, NUL at the end.
char MofReader::peek() {
    for (;;) {
        if (std::isspace(static_cast<unsigned char>(mText[mPosition]))) {
            ++mPosition;
        } else if (mText.compare(mPosition, 2, "//") == 0) {
            mPosition = std::min(mText.find('\n', mPosition), mText.size());
        } else if (mText.compare(mPosition, 2, "/*") == 0) {
            const std::size_t end = mText.find("*/", mPosition + 2);
            if (end == std::string::npos)
                throw fault("a comment does not end");
            mPosition = end + 2;
        } else {
            return mText[mPosition];
        }
    }
}

bool MofReader::accept(char symbol) {
    const bool found = peek() == symbol;
    mPosition += found ? 1 : 0;
    return found;
}

void MofReader::expect(char symbol) {
    if (!accept(symbol))
        throw fault(std::string("expected '") + symbol + '\'');
}

} // namespace zem::server
