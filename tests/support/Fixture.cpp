/*
 * Turns class names and identifiers into request words, and reduces replies and log text to lists
 * of strings that a test can compare. One table of keys serves both directions: elementPath()
 * writes an identifier under a class's first key, and idOf() reads it from there again. The
 * matchers at the end compare what idsOf() draws from a reply. The registering helpers send their
 * calls through configure(); a failed one is recorded and the test goes on.
 */
#include "Fixture.h"

#include <sstream>

namespace zem::test {
namespace {

// The keys of an element class, the identifier first.
Words keysOf(const std::string& className) {
    // An ending with an underscore matches a whole last word: "_System" takes
    // "ZEMKOSMLR710_System" but not "ZEMKOSMLR710_ComputerSystem".
    const auto is = [&](auto... endings) { return (className.ends_with(endings) || ...); };
    if (is("Profile", "SoftwareIdentity", "_DeviceConfiguration"))
        return {"InstanceID"};
    if (is("Product"))
        return {"IdentifyingNumber", "Name", "Vendor", "Version"};
    if (is("_TapeLibrary", "_System"))
        return {"Name", "CreationClassName"};
    if (is("_StorageMediaLocation", "_Magazine", "_PhysicalTape", "_Chassis", "_DrivesPhysicalPackage"))
        return {"Tag", "CreationClassName"};
    // Whatever matched nothing above ends here with DeviceID, so a class with other keys needs a
    // branch of its own, or elementPath() and idOf() use the wrong key.
    return {is("AccessPoint", "Endpoint", "_Provider", "_ObjectManager") ? "Name" : "DeviceID", "CreationClassName",
            "SystemCreationClassName", "SystemName"};
}

} // namespace

std::string elementPath(const std::string& className, const std::string& id) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const std::string& key : keysOf(className))
        keys.emplace_back(key, keys.empty() ? id : "any");
    return pathText(className, keys);
}

std::string idOf(const Json& object) {
    const Json& values = object.at(object.contains("keys") ? "keys" : "properties");
    // The first pair whose primary name is present decides. The ends are paths themselves, so each
    // goes through idOf() again: a GroupComponent with identifier A and a PartComponent with B
    // give "A -> B". An object with none of these names is taken as an element.
    for (const auto& [primary, secondary] : {std::pair{"Antecedent", "Dependent"},
                                             {"GroupComponent", "PartComponent"},
                                             {"AvailableSAP", "ManagedElement"},
                                             {"ConformantStandard", "ManagedElement"},
                                             {"System", "InstalledSoftware"},
                                             {"Parent", "Child"}})
        if (values.contains(primary))
            return idOf(values.at(primary)) + " -> " + idOf(values.at(secondary));
    return values.at(keysOf(object.at("class")).front());
}

Words idsOf(const Reply& reply) {
    Words ids;
    for (const auto* objects : {&reply.paths, &reply.instances})
        std::ranges::transform(*objects, std::back_inserter(ids), idOf);
    return ids;
}

Words linesWith(const std::string& lines, const std::string& text) {
    Words found;
    std::istringstream stream(lines);
    for (std::string line; std::getline(stream, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

Words logLines(const CimBase& cim, const std::string& text) {
    return linesWith(cim.log(), text);
}

Words loggedAs(const CimBase& cim, const std::string& levelAndLogger) {
    const std::string head = levelAndLogger + ' ';
    Words texts;
    // logLines() finds the head anywhere in a line, so lines that merely quote it further in are
    // dropped here. The space at its end keeps a logger from matching one whose name is longer.
    for (const std::string& line : logLines(cim, head))
        if (line.starts_with(head))
            texts.push_back(line.substr(head.size()));
    return texts;
}

std::string shortGets(SnmpLibrary& library) {
    std::string text;
    // A name without a dash stays whole, since npos + 1 wraps to 0.
    for (const std::string& name : library.gets())
        text.append(text.empty() ? "" : " ").append(name.substr(name.find('-') + 1));
    return text;
}

Words following(const std::string& operation, const std::string& associationClass, const std::string& path) {
    // The operations named "reference..." return the association itself, so its class filters the
    // result; the others return the far ends, and it filters the way there.
    return {operation, path, operation.starts_with("reference") ? "--result-class" : "--assoc-class", associationClass};
}

Reply configure(CimBase& cim, const std::string& model, const std::string& method, Words arguments) {
    arguments.insert(arguments.begin(), {"invoke", classOf(model, "DeviceConfiguration"), method});
    return cim.request(std::move(arguments));
}

void enrol(CimBase& cim, const std::string& verb, const std::string& model, const std::string& name) {
    // The verb is part of the method's name: "Register" and "R710" call RegisterR710Library.
    const Reply reply =
        configure(cim, model, verb + model + "Library", {(model == "R740" ? "LibraryAlias=" : "IpAddress=") + name});
    EXPECT_EQ(reply.status, 0) << verb << ' ' << model << ' ' << name << ": " << reply;
}

void registerLibrary(CimBase& cim, const SnmpLibrary& library, int snmpVersion) {
    const Reply reply = configure(cim, "R710", "RegisterR710Library",
                                  {"IpAddress=" + library.address(), "Port=" + library.port(), "Community=public",
                                   "SnmpVersion=" + std::to_string(snmpVersion)});
    EXPECT_EQ(reply.status, 0) << reply;
}

testing::Matcher<const Reply&> Lists(const Words& ids) {
    // With no identifiers this expects a success that lists nothing.
    return testing::AllOf(Succeeds(), testing::ResultOf(idsOf, testing::ElementsAreArray(ids)));
}

testing::Matcher<const Reply&> ListsInNorth(Words ids) {
    for (std::string& id : ids)
        id.insert(0, "127.0.0.1:");
    return Lists(ids);
}

} // namespace zem::test
