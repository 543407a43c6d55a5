// The configuration of a library that is known by one name and nothing else. Copies share the name, and may
// live in different threads.
#pragma once

#include "Common/zem/BasicDeviceConfiguration.h"
#include "Common/zem/shared_ptr.h"

namespace zem {

template <FixedString MODEL>
class NamedDeviceConfiguration : public BasicDeviceConfiguration<NamedDeviceConfiguration<MODEL>> {
public:
    static constexpr const char* DESIGNATION = MODEL;

    explicit NamedDeviceConfiguration(const CmpiInstance& instance)
        : mImpl(new std::string(instance.getProperty("InstanceID"))) {}

    const std::string& getIdentifier() const { return *mImpl; }
    std::string toString() const { return *mImpl; }

private:
    shared_ptr<const std::string, shared_ptr_models::reference_counted_mt> mImpl;
};

} // namespace zem
