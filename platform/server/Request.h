// A request to the server, read from its words. A plain value whose class names are all known to the schema.
#pragma once

#include "Schema.h"

#include <optional>

namespace zem::server {

enum class Verb {
    Classes,
    Names,
    Instances,
    Get,
    AssociatorNames,
    Associators,
    ReferenceNames,
    References,
    Invoke,
    Subscribe,
    Unsubscribe,
};

struct Request {
    using Option = std::optional<std::string>;

    Verb verb = Verb::Classes;
    Path target = {}; // without keys when the request names a class
    std::optional<std::vector<std::string>> properties = {};
    Option assocClass = {}, resultClass = {}, role = {}, resultRole = {};
    std::string method = {};
    Fields arguments = {};
};

// Raises an Error that says what is wrong with the words.
Request parseRequest(const Schema& schema, const std::vector<std::string>& words);

// The form of every request, one a line.
std::string requestForms();

} // namespace zem::server
