// The instances of the classes that have no instance provider. Any thread may call it, and several processes may
// share its directory. It borrows the schema.
#pragma once

#include "Schema.h"

#include <functional>
#include <mutex>

namespace zem::server {

class Repository {
public:
    // Without a directory the instances are kept in memory. With one, every operation reads the file anew and raises
    // an Error if it is damaged, so such a file is never replaced.
    Repository(const Schema& schema, std::filesystem::path directory);

    std::vector<Instance> instancesOf(const Class& definition) const;
    Instance get(const Path& path) const;

    // Stores the instance under the keys of the path, with the class's defaults for what is unset.
    Path create(const Path& path, Instance instance);
    void remove(const Path& path);
    // Takes away every instance of the path's class but the one that it names, if there is one.
    void removeAllBut(const Path& path);

private:
    using Instances = std::vector<Instance>;

    Instances load() const;
    void change(const std::function<void(Instances&)>& edit);

    const Schema& mSchema;
    const std::filesystem::path mDirectory;
    mutable std::mutex mMutex; // guards mInMemory
    Instances mInMemory;
};

} // namespace zem::server
