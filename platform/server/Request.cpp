#include "Request.h"

#include <algorithm>
#include <span>
#include <sstream>

namespace zem::server {
namespace {

using Words = std::span<const std::string>;

// The operands are both the help text and the rule: a request takes what they show.
struct Form {
    Verb verb;
    std::string_view word;
    std::string_view operands;

    std::string text() const { return std::string(word).append(operands.empty() ? "" : " ").append(operands); }
    bool takes(const std::string& option) const { return operands.find('[' + option + ' ') != std::string::npos; }
};

constexpr Form FORMS[] = {
    {Verb::Classes, "classes", ""},
    {Verb::Names, "names", "CLASS"},
    {Verb::Instances, "instances", "CLASS [--properties A,B]"},
    {Verb::Get, "get", "PATH [--properties A,B]"},
    {Verb::AssociatorNames, "associator-names",
     "PATH [--assoc-class C] [--result-class C] [--role R] [--result-role R]"},
    {Verb::Associators, "associators",
     "PATH [--assoc-class C] [--result-class C] [--role R] [--result-role R] [--properties A,B]"},
    {Verb::ReferenceNames, "reference-names", "PATH [--result-class C] [--role R]"},
    {Verb::References, "references", "PATH [--result-class C] [--role R] [--properties A,B]"},
    {Verb::Invoke, "invoke", "CLASS METHOD [Name=value]..."},
    {Verb::Subscribe, "subscribe", "CLASS"},
    {Verb::Unsubscribe, "unsubscribe", "CLASS"},
};

Error invalid(const std::string& text) {
    return {CMPI_RC_ERR_INVALID_PARAMETER, text};
}

const std::string& take(Words& words, const Form& form) {
    if (words.empty())
        throw invalid("too few words; expected: " + form.text());
    const std::string& word = words.front();
    words = words.subspan(1);
    return word;
}

std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream stream(text);
    for (std::string name; std::getline(stream, name, ',');)
        names.push_back(name);
    return names;
}

void readOptions(Request& request, const Form& form, Words words) {
    Request::Option properties;
    const std::map<std::string, Request::Option*> options{{"--properties", &properties},
                                                          {"--assoc-class", &request.assocClass},
                                                          {"--result-class", &request.resultClass},
                                                          {"--role", &request.role},
                                                          {"--result-role", &request.resultRole}};
    while (!words.empty()) {
        const std::string& name = take(words, form);
        if (!options.contains(name) || !form.takes(name) || options.at(name)->has_value())
            throw invalid("unexpected " + mention(name) + "; expected: " + form.text());
        *options.at(name) = take(words, form);
    }
    if (properties)
        request.properties = splitAtCommas(*properties);
}

void readArguments(Request& request, const Schema& schema, Words words) {
    const Method* method = findNamed(schema.classOf(request.target).methods, request.method);
    for (const std::string& word : words) {
        const std::size_t equals = word.find('=');
        if (equals == 0 || equals == std::string::npos)
            throw invalid("argument " + std::to_string(request.arguments.size() + 1) + " is not Name=value");
        std::string name = word.substr(0, equals);
        Value value =
            schema.parseValue(method ? findNamed(method->parameters, name) : nullptr, word.substr(equals + 1));
        request.arguments.push_back({std::move(name), std::move(value)});
    }
}

} // namespace

Request parseRequest(const Schema& schema, const std::vector<std::string>& words) {
    if (words.empty())
        throw invalid("no request; try --help");
    if (std::ranges::any_of(words, [](const std::string& word) { return word.find('\0') != std::string::npos; }))
        throw invalid("a word holds a NUL character");
    const Form* form = std::ranges::find(FORMS, words.front(), &Form::word);
    if (form == std::end(FORMS))
        throw invalid("unknown request " + mention(words.front()) + "; try --help");

    Request request{form->verb};
    Words rest = Words(words).subspan(1);
    if (!form->operands.empty()) {
        const std::string& target = take(rest, *form);
        request.target = form->operands.starts_with("PATH") ? schema.parsePath(target) : Path{target};
        request.target.className = schema.classOf(request.target).name;
    }
    if (request.verb == Verb::Invoke) {
        request.method = take(rest, *form);
        readArguments(request, schema, rest);
    } else {
        readOptions(request, *form, rest);
    }
    for (const auto& className : {request.assocClass, request.resultClass})
        if (className)
            schema.get(*className);
    return request;
}

std::string requestForms() {
    std::string text;
    for (const Form& form : FORMS)
        text.append("  ").append(form.text()).append("\n");
    return text;
}

} // namespace zem::server
