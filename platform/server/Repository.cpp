#include "Repository.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace zem::server {
namespace {

// The file holds an instance a line, written like a path with all its properties. The last line shows it is whole.
constexpr const char* FILE_NAME = "instances";
constexpr const char* DRAFT_NAME = "instances.new";
constexpr std::string_view LAST_LINE = "# end";

class File {
public:
    File(std::filesystem::path path, int flags)
        : mPath(std::move(path)), mDescriptor(open(mPath.c_str(), flags | O_CLOEXEC, S_IRUSR | S_IWUSR)) {
        check(mDescriptor >= 0);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(mDescriptor); }

    void lock() const { check(TEMP_FAILURE_RETRY(flock(mDescriptor, LOCK_EX)) == 0); }
    void sync() const { check(fsync(mDescriptor) == 0); }

    void write(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t count = TEMP_FAILURE_RETRY(::write(mDescriptor, text.data(), text.size()));
            check(count >= 0);
            text.remove_prefix(count);
        }
    }

private:
    void check(bool succeeded) const {
        if (const int error = errno; !succeeded)
            throw std::system_error(error, std::generic_category(), "cannot write " + mPath.string());
    }

    std::filesystem::path mPath;
    int mDescriptor;
};

std::string fileText(const std::vector<Instance>& instances) {
    std::string text;
    for (const auto& [definition, properties] : instances) {
        text += definition->name;
        for (const Field& property : properties) {
            if (property.value.type & CMPI_ARRAY)
                throw Error(CMPI_RC_ERR_NOT_SUPPORTED, "the repository stores no arrays");
            text += (&property == properties.data() ? '.' : ',') + property.name + '=' + quote(toText(property.value));
        }
        text += '\n';
    }
    return text.append(LAST_LINE) + '\n';
}

// Whether the path has the instance's class and every key of that class, no other, each with the instance's value.
bool identifies(const Path& path, const Instance& instance) {
    const Fields keys = instance.path().keys;
    const auto isInPath = [&](const Field& key) {
        const Field* given = findNamed(path.keys, key.name);
        return given && given->value.type == key.value.type && toText(given->value) == toText(key.value);
    };
    return sameName(path.className, instance.definition->name) && !keys.empty() && keys.size() == path.keys.size() &&
           std::ssize(keys) == std::ranges::count_if(instance.definition->properties, &Property::isKey) &&
           std::ranges::all_of(keys, isInPath);
}

auto position(const std::vector<Instance>& instances, const Path& path) {
    return std::ranges::find_if(instances, [&](const Instance& instance) { return identifies(path, instance); });
}

auto existing(const std::vector<Instance>& instances, const Path& path) {
    const auto found = position(instances, path);
    if (found == instances.end())
        throw Error(CMPI_RC_ERR_NOT_FOUND, "no such instance of " + path.className);
    return found;
}

} // namespace

Repository::Repository(const Schema& schema, std::filesystem::path directory)
    : mSchema(schema), mDirectory(std::move(directory)) {
    if (!mDirectory.empty())
        create_directories(mDirectory);
    load();
}

std::vector<Instance> Repository::instancesOf(const Class& definition) const {
    Instances instances = load();
    std::erase_if(instances, [&](const Instance& instance) { return instance.definition != &definition; });
    return instances;
}

Instance Repository::get(const Path& path) const {
    return *existing(load(), path);
}

Path Repository::create(const Path& path, Instance instance) {
    for (const Field& key : path.keys)
        instance.set(key.name, key.value);
    if (!identifies(path, instance))
        throw Error(CMPI_RC_ERR_INVALID_PARAMETER, "the path does not hold the keys of " + instance.definition->name);
    instance.setDefaults();
    change([&](Instances& instances) {
        if (position(instances, path) != instances.end())
            throw Error(CMPI_RC_ERR_ALREADY_EXISTS, "this instance of " + path.className + " exists already");
        instances.push_back(instance);
    });
    return instance.path();
}

void Repository::remove(const Path& path) {
    change([&](Instances& instances) { instances.erase(existing(instances, path)); });
}

void Repository::removeAllBut(const Path& path) {
    const Class& definition = mSchema.classOf(path);
    change([&](Instances& instances) {
        std::erase_if(instances, [&](const Instance& instance) {
            return instance.definition == &definition && !identifies(path, instance);
        });
    });
}

Repository::Instances Repository::load() const {
    if (mDirectory.empty()) {
        const std::lock_guard lock(mMutex);
        return mInMemory;
    }
    const auto file = mDirectory / FILE_NAME;
    Instances instances;
    if (!exists(file))
        return instances;
    std::ifstream stream(file);
    if (!stream)
        throw Error(CMPI_RC_ERR_FAILED, "cannot read the repository " + file.string());
    const auto damaged = [&] {
        return Error(CMPI_RC_ERR_FAILED,
                     "damaged repository " + file.string() + ':' + std::to_string(instances.size() + 1));
    };
    std::string line;
    while (std::getline(stream, line) && line != LAST_LINE) {
        try {
            const Path record = mSchema.parsePath(line);
            Instance instance{&mSchema.classOf(record)};
            for (const Field& property : record.keys)
                instance.set(property.name, property.value);
            if (!identifies(instance.path(), instance))
                throw damaged();
            instances.push_back(std::move(instance));
        } catch (const Error&) {
            throw damaged(); // the cause might quote some of a secret
        }
    }
    if (!stream || std::getline(stream, line))
        throw damaged();
    return instances;
}

void Repository::change(const std::function<void(Instances&)>& edit) {
    if (mDirectory.empty()) {
        const std::lock_guard lock(mMutex);
        return edit(mInMemory);
    }
    const File directory(mDirectory, O_RDONLY | O_DIRECTORY);
    directory.lock(); // against other threads as well, since each has a descriptor of its own
    Instances instances = load();
    edit(instances);
    const std::string text = fileText(instances);

    std::filesystem::remove(mDirectory / DRAFT_NAME);
    const File draft(mDirectory / DRAFT_NAME, O_WRONLY | O_CREAT | O_EXCL);
    draft.write(text);
    draft.sync();
    rename(mDirectory / DRAFT_NAME, mDirectory / FILE_NAME);
    directory.sync();
}

} // namespace zem::server
