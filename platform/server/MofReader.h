// Reads class declarations from the text of a MOF file, one after the other. For one thread; it borrows the schema,
// in which it looks up the classes that were declared before.
#pragma once

#include "Schema.h"

#include <cctype>
#include <optional>

namespace zem::server {

inline bool isNameCharacter(unsigned char character) {
    return std::isalnum(character) || character == '_';
}

class MofReader {
public:
    MofReader(std::string text, const Schema& schema) : mText(std::move(text)), mSchema(schema) {}

    // Gives none at the end of the text, and raises an Error at a fault.
    std::optional<Class> nextClass();
    int line() const;

private:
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
    const Schema& mSchema;
};

} // namespace zem::server
