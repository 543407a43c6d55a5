// The instance provider of a class, made from its mapping. It keeps no state and takes no lock, and collects
// nothing: each element goes to the server before the next is read.
#pragma once

#include "Common/cim/Operation.h"

namespace zem::pirn_cim {

template <class CimClass>
class InstanceMI : public CmpiInstanceMI, public ProviderMI<typename CimClass::Factory::Configuration> {
    using Factory = typename CimClass::Factory;

public:
    CmpiStatus enumInstanceNames(const CmpiContext& context, const CmpiResult& result,
                                 const CmpiObjectPath& path) override {
        const ServerRequest request(getBroker(), context);
        return enumerate({logger(), __func__, path}, Reply::ofPaths(result), log4cxx::Level::getWarn());
    }

    CmpiStatus enumInstances(const CmpiContext& context, const CmpiResult& result, const CmpiObjectPath& path,
                             CmpiPropertyList properties) override {
        const ServerRequest request(getBroker(), context);
        return enumerate({logger(), __func__, path}, Reply::ofInstances(result, properties), log4cxx::Level::getInfo());
    }

    CmpiStatus getInstance(const CmpiContext& context, const CmpiResult& result, const CmpiObjectPath& path,
                           CmpiPropertyList properties) override {
        const ServerRequest request(getBroker(), context);
        const auto fetch = [&] {
            const auto id = CimClass::mapPathToNativeId(typename CimClass::Path(path));
            const Reply reply = Reply::ofInstances(result, properties);
            reply.add<CimClass>(Factory::getFactory().getInstance(id, reply.nativesOf<CimClass>()));
        };
        return Operation(logger(), __func__, path).run(result, fetch, CMPI_RC_ERR_NOT_FOUND);
    }

private:
    static const LoggerPtr& logger() { return getLogger<"pirn_cim.InstanceMI">(); }

    /// Building an element may read its library again, as an association reads its ends; a library that fails then
    /// is left out of the answer from there on.
    static void sendOrLeaveOut(const Reply& reply, const typename CimClass::Native& record) {
        try {
            reply.add<CimClass>(record);
        } catch (...) {
            if (!Factory::Configuration::isLibraryFailure())
                throw;
            pirn_device::leaveOut(Factory::getLibrary(record));
        }
    }

    static CmpiStatus enumerate(const Operation& operation, const Reply& reply, const log4cxx::LevelPtr& skipLevel) {
        return operation.run(reply.result, [&] {
            const auto records = Factory::getFactory().enumerateInstances(reply.nativesOf<CimClass>());
            // Dereferencing may read the device, so it belongs inside the guard.
            for (auto position = records.begin(), end = records.end(); position != end; ++position) {
                try {
                    sendOrLeaveOut(reply, *position);
                } catch (const pirn_device::ObjectNotFound_error&) {
                    operation.logSkipped(skipLevel);
                }
            }
        });
    }
};

} // namespace zem::pirn_cim

/// Exports the entry point of the instance provider of a class.
#define ZEM_INSTANCE_PROVIDER(Class)                                                                                   \
    using Class##MI = InstanceMI<Class>;                                                                               \
    ZEM_PROVIDER_BASE(Class##_Provider)                                                                                \
    ZEM_ENTRY_POINT(Class##_Provider, Class##MI, Instance, "instance")
