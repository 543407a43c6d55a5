/*
 * Answers the four association requests of a CIM provider along one path. Each packs its
 * conditions into a Filter, picks which walk of an End to run and whether the Reply carries
 * instances or paths, and calls dispatch(). That finds the end whose class the request's path
 * belongs to, tests the filter on it and the opposite end, and runs the walk of the source end.
 * Exceptions from this work become a status there.
 */
#include "Common/cim/AssociationMI.h"

namespace zem::pirn_cim {

/// What a request asks of the two ends; null asks nothing. The association class is the server's to check.
struct BasicAssociationMI::Filter {
    // The source is the end that the path stands at, the target the opposite one. A resultClass
    // also admits its subclasses, and roles are compared without regard to case.
    bool passes(const End& source, const End& target) const {
        return (!resultClass || CmpiObjectPath(OBJECT_NAMESPACE, target.className).classPathIsA(resultClass)) &&
               (!role || equalsIgnoreCase(role, source.role)) &&
               (!resultRole || equalsIgnoreCase(resultRole, target.role));
    }

    const char* role;
    const char* resultRole = nullptr;
    const char* resultClass = nullptr;
};

CmpiStatus BasicAssociationMI::associators(const CmpiContext& context, const CmpiResult& result,
                                           const CmpiObjectPath& path, const char*, const char* resultClass,
                                           const char* role, const char* resultRole, CmpiPropertyList properties) {
    // __func__ is passed along because inside dispatch() it would name dispatch() and not the
    // request.
    return dispatch(context, __func__, path, {role, resultRole, resultClass}, &End::associators,
                    Reply::ofInstances(result, properties));
}

CmpiStatus BasicAssociationMI::associatorNames(const CmpiContext& context, const CmpiResult& result,
                                               const CmpiObjectPath& path, const char*, const char* resultClass,
                                               const char* role, const char* resultRole) {
    return dispatch(context, __func__, path, {role, resultRole, resultClass}, &End::associators,
                    Reply::ofPaths(result));
}

CmpiStatus BasicAssociationMI::references(const CmpiContext& context, const CmpiResult& result,
                                          const CmpiObjectPath& path, const char*, const char* role,
                                          CmpiPropertyList properties) {
    // With only role given, the filter's other two conditions stay null and let any target
    // through.
    return dispatch(context, __func__, path, {role}, &End::references, Reply::ofInstances(result, properties));
}

CmpiStatus BasicAssociationMI::referenceNames(const CmpiContext& context, const CmpiResult& result,
                                              const CmpiObjectPath& path, const char*, const char* role) {
    return dispatch(context, __func__, path, {role}, &End::references, Reply::ofPaths(result));
}

CmpiStatus BasicAssociationMI::dispatch(const CmpiContext& context, const char* name, const CmpiObjectPath& path,
                                        const Filter& filter, Walk End::*walk, const Reply& reply) const {
    const ServerRequest request(getBroker(), context);
    const LoggerPtr& logger = getLogger<"pirn_cim.AssociationMI">();
    // Ending the result without adding to it gives an empty answer that still counts as success.
    const auto nothing = [&]() -> CmpiStatus {
        reply.result.returnDone();
        return CMPI_RC_OK;
    };
    // walk is a pointer to a member, so the same code runs the associators or the references of
    // whichever end is the source.
    const auto follow = [&](const End& source, const End& target) -> CmpiStatus {
        if (!filter.passes(source, target))
            return nothing();
        return Operation(logger, (source.*walk).name, path).run(reply.result, [&] { (source.*walk).run(path, reply); });
    };
    try {
        Operation(logger, name, path).logEntry();
        // A server may hand a request to every association provider, whatever the source: where it stands at
        // neither end, this association adds nothing to the answer.
        CmpiStatus status = CMPI_RC_OK;
        // The primary end is tested first, so a path that belongs to both classes is followed from
        // there only.
        if (path.classPathIsA(mPrimary.className))
            status = follow(mPrimary, mSecondary);
        else if (path.classPathIsA(mSecondary.className))
            status = follow(mSecondary, mPrimary);
        else
            status = nothing();
        // Reached with any status that was returned, not just success; an exception skips it and
        // goes to the handler.
        ZEM_LOG(Info, logger, "Exit  <<< RC=" << getCMPIErrorStr(status.rc()) << ' ' << name);
        return status;
    } catch (...) {
        return Operation::reportFailure(logger, name);
    }
}

} // namespace zem::pirn_cim
