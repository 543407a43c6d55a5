// The classes and provider registrations of a schema directory, and the instances of those classes. A Schema never
// changes once it is read, so any thread may use it; it owns its classes and must outlive their instances.
#pragma once

#include "Value.h"

#include <deque>
#include <filesystem>
#include <map>

namespace zem::server {

// A property, or a parameter of a method.
struct Property {
    std::string name;
    CMPIType type = CMPI_null;
    std::string referenceClass;
    bool isKey = false;
    Value defaultValue;
};

struct Method {
    std::string name;
    std::vector<Property> parameters;
};

enum class Kind { Instance, Association, Method, Indication };

struct Class {
    std::string name;
    const Class* parent = nullptr;
    bool isAbstract = false;
    std::vector<Property> properties; // with the inherited ones, like the methods
    std::vector<Method> methods;
    std::map<Kind, std::string> providers;

    bool isA(std::string_view className) const;
};

struct Instance {
    const Class* definition;
    Fields properties = {}; // those that are set

    // Refuses a property that the class does not declare, or declares with another type. A null value unsets.
    void set(std::string_view name, Value value);
    // Gives each property that is unset its default, if the class declares one.
    void setDefaults();
    Path path() const;
};

// The words of a line of a registration file, "Class Namespace ProviderName Library kind...", set apart by white
// space; a '#' begins a comment.
std::vector<std::string> registrationWords(std::string_view line);

class Schema {
public:
    // Raises an Error that names the file and line of whatever is damaged.
    explicit Schema(const std::filesystem::path& directory);
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    const std::deque<Class>& classes() const { return mClasses; }
    const std::map<std::string, std::string>& libraryByProvider() const { return mLibraryByProvider; }

    const Class* find(std::string_view name) const;
    const Class& get(std::string_view name) const; // raises invalid class
    const Class& classOf(const Path& path) const;  // also raises invalid namespace

    // Reads Class.Key="value",... and types the values as declared. Nothing else is checked: unknown classes and
    // missing or unknown keys are for the receiver to refuse.
    Path parsePath(std::string_view text, int depth = 0) const;

    // Reads a value of the declared type; a string when there is no declaration.
    Value parseValue(const Property* declared, std::string_view text, int depth = 0) const;

private:
    void readClasses(const std::filesystem::path& file);
    void readRegistrations(const std::filesystem::path& file);
    void addRegistration(const std::vector<std::string>& words);

    std::deque<Class> mClasses;
    std::map<std::string, Class*> mByLowerCaseName;
    std::map<std::string, std::string> mLibraryByProvider;
};

} // namespace zem::server
