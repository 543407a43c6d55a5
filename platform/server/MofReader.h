// Reads class declarations from the text of a MOF file, one after the other. For one thread; it borrows the schema,
// in which it looks up the classes that were declared before, or reads the classes' headings alone, without one.
#pragma once

#include "Schema.h"

#include <cctype>
#include <optional>

namespace zem::server {

inline bool isNameCharacter(unsigned char character) {
    return std::isalnum(character) || character == '_';
}

// What a class declaration says of the class before its members.
struct Heading {
    Fields qualifiers;
    std::string name, parent; // no parent for a class that derives from none
};

class MofReader {
public:
    MofReader(std::string text, const Schema& schema) : mText(std::move(text)), mSchema(&schema) {}
    // For headings alone.
    explicit MofReader(std::string text) : mText(std::move(text)) {}

    // Gives none at the end of the text, and raises an Error at a fault. Needs the schema.
    std::optional<Class> nextClass();
    // The heading of the next class, its members passed over, as are the instances, qualifier types and compiler
    // directives before it; none at the end of the text. Raises an Error at a fault.
    std::optional<Heading> nextHeading();
    int line() const;

private:
    Heading heading();
    void passStatement();
    void member(Class& owner);
    Property declaration(const Class& owner);
    Fields qualifiers();
    Value initializer(const Property& property);
    std::string literal();
    std::string name();
    char peek();
    bool accept(char symbol);
    void expect(char symbol);

    std::string mText;
    std::size_t mPosition = 0;
    const Schema* mSchema = nullptr;
};

} // namespace zem::server
