/*
 * Answers CIM requests by choosing the classes that each one addresses and passing it on to their
 * CMPI providers, or to the repository for reads of a class without an instance provider. A
 * request runs from execute through isAddressed and serve to a function for its verb, which makes
 * the provider call inside Call::run while the results go to the caller's sink. Providers are
 * created at their first use, each interface under its own mutex, and unloadIdleProviders drops
 * them again. A second group of functions delays, fails or loses reads and changes by class, with
 * mReadAnswersMutex guarding that shared state.
 */
#include "Server.h"

#include "Broker.h"

#include <algorithm>
#include <dlfcn.h>

namespace zem::server {
namespace {

struct Role {
    Kind kind;
    const char* entrySuffix;
};

// The pointer serves only to choose an overload by its type and is never followed, so callers may
// pass null. The suffix is appended to the provider's name to give the symbol to look up: a
// provider "Abc" is created by Abc_Create_InstanceMI.
constexpr Role roleOf(const CMPIInstanceMI*) {
    return {Kind::Instance, "_Create_InstanceMI"};
}
constexpr Role roleOf(const CMPIAssociationMI*) {
    return {Kind::Association, "_Create_AssociationMI"};
}
constexpr Role roleOf(const CMPIMethodMI*) {
    return {Kind::Method, "_Create_MethodMI"};
}
constexpr Role roleOf(const CMPIIndicationMI*) {
    return {Kind::Indication, "_Create_IndicationMI"};
}

constexpr CMPIStatus OK{CMPI_RC_OK, nullptr};

void markClass(std::set<std::string, std::less<>>& marked, const std::string& className, bool mark) {
    if (mark)
        marked.insert(className);
    else
        marked.erase(className);
}

// The pointer is borrowed from the option, so the request has to outlive the provider call. An
// option that is set but empty gives "" and not null.
const char* textOrNull(const Request::Option& option) {
    return option ? option->c_str() : nullptr;
}

// A request's property list as CMPI passes it: null, or ended by a null.
class PropertyList {
public:
    // Keeps pointers into the request's own strings, so the request must live at least as long as
    // this list.
    explicit PropertyList(const Request& request) {
        if (!request.properties)
            return;
        for (const std::string& name : *request.properties)
            mNames.push_back(name.c_str());
        // Added even when the request lists no names at all. get() then returns an array holding
        // just the null, which a provider can tell from the null pointer that stands for "no list
        // given".
        mNames.push_back(nullptr);
    }

    const char** get() { return mNames.empty() ? nullptr : mNames.data(); }

private:
    std::vector<const char*> mNames;
};

// Keys count as asked for whatever the list says, and without a list everything does. Names are
// compared without regard to case.
bool isAskedFor(const Property& property, const Request& request) {
    const auto namesIt = [&](const std::string& name) { return sameName(name, property.name); };
    return property.isKey || !request.properties || std::ranges::any_of(*request.properties, namesIt);
}

// Takes a provider's yes or no to a question about a filter.
struct Answer : Sink {
    explicit Answer(bool unlessTold) : yes(unlessTold) {}
    // Each value overwrites the one before, so the last one decides. Whatever does not read
    // exactly "true", a null value included, is a no; when no value arrives at all, the preset
    // answer stands.
    void value(const Value& given) override { yes = toText(given) == "true"; }
    bool yes;
};

// The calls that start and end one subscription to a class.
struct Filter {
    CMPIIndicationMI* mi;
    const std::string& className;

    // Every filter operation starts with the same arguments; what differs is passed in last, such
    // as the owner for authorizeFilter or the flag for activateFilter.
    Status call(Sink& sink, bool withResult, auto operation, auto... last) const {
        return Call::run(sink, [&](const CMPIContext* context, const CMPIResult* result) {
            return operation(mi, context, withResult ? result : nullptr, makeSelectExp("SELECT * FROM " + className),
                             className.c_str(), makePath({className}), last...);
        });
    }

    // Activation and deactivation get no result, as OpenPegasus calls them, so the server ends the reply itself.
    Status toggle(Sink& sink, auto operation, bool firstOrLast) const {
        Status status = call(sink, false, operation, firstOrLast);
        status.done = status.code == CMPI_RC_OK;
        return status;
    }

    // The reply goes to a sink of its own, so the provider's yes or no never shows up among the
    // results of the request.
    bool ask(bool unlessTold, auto question, auto... last) const {
        Answer answer(unlessTold);
        if (const Status status = call(answer, true, question, last...); status.code != CMPI_RC_OK)
            throw Error(status.code, status.message);
        return answer.yes;
    }

    // These operations concern the provider as a whole, so they get neither a filter nor a result.
    // A failure is raised here, whereas toggle hands it back as a status.
    void notify(Sink& sink, CMPIStatus (*operation)(CMPIIndicationMI*, const CMPIContext*)) const {
        const Status status =
            Call::run(sink, [&](const CMPIContext* context, const CMPIResult*) { return operation(mi, context); });
        if (status.code != CMPI_RC_OK)
            throw Error(status.code, status.message);
    }
};

} // namespace

// mRepository is given mSchema, so mSchema has to stay declared before it: members are initialised
// in the order of their declaration.
Server::Server(const Options& options)
    : mSchema(options.schemaDir), mProviderDir(absolute(options.providerDir)), mBroker(makeBroker(*this)),
      mRepository(mSchema, options.repositoryDir) {
    // The entries hold mutexes, which can be neither copied nor moved, so they are built in place.
    // Since no entry is added or removed later, both maps can be searched without a lock.
    for (const auto& [name, library] : mSchema.libraryByProvider())
        mInterfaces.try_emplace(name);
    // The address of a class is its key, which works because mSchema is const and lives as long as
    // the map.
    for (const Class& definition : mSchema.classes())
        mSubscriptions.try_emplace(&definition);
}

Status Server::execute(const std::vector<std::string>& words, Sink& sink) {
    try {
        return execute(parseRequest(mSchema, words), sink);
    } catch (const std::exception&) {
        // currentFailure rethrows the exception being handled, so it can only be called from
        // inside a handler. It keeps the code of an Error and gives CMPI_RC_ERR_FAILED for other
        // exceptions.
        return currentFailure();
    }
}

Status Server::execute(const Request& request, Sink& sink) {
    if (request.verb == Verb::Classes) {
        for (const Class& definition : mSchema.classes())
            sink.value(stringValue(definition.name));
        return {.done = true};
    }
    const Class& target = mSchema.classOf(request.target);
    // Stays empty until a class has been served, which tells "nobody was addressed" from "somebody
    // answered OK".
    std::optional<Status> total;
    for (const Class& candidate : mSchema.classes()) {
        if (!isAddressed(candidate, target, request))
            continue;
        Status status = serve(candidate, request, sink);
        // The total is done only if every class served so far was: true, false, true gives false
        // in the end. The first class has nothing to be combined with and keeps its own flag.
        status.done &= !total || total->done;
        total = std::move(status);
        // The first failure ends the request, and its code and message become the reply. Results
        // already handed to the sink are not taken back.
        if (total->code != CMPI_RC_OK)
            break;
    }
    // Other verbs may address nobody, such as an enumeration of an abstract class without concrete
    // subclasses. They get the default status, OK but not done.
    if (!total && (request.verb == Verb::Subscribe || request.verb == Verb::Unsubscribe))
        throw Error(CMPI_RC_ERR_NOT_SUPPORTED, target.name + " has no indication provider");
    return total.value_or(Status{});
}

bool Server::isAddressed(const Class& candidate, const Class& target, const Request& request) const {
    // Whatever the source and the other filters: the providers sort that out, and one's error fails the request.
    const auto fits = [&](const Request::Option& associationClass) {
        return candidate.providers.contains(Kind::Association) &&
               (!associationClass || candidate.isA(*associationClass));
    };
    switch (request.verb) {
    case Verb::Names:
    case Verb::Instances:
        // An enumeration includes the subclasses. Abstract classes are passed over, as they have
        // no instances of their own.
        return !candidate.isAbstract && candidate.isA(target.name);
    case Verb::AssociatorNames:
    case Verb::Associators:
        // The target of these four verbs is the source object, so its class plays no part in the
        // choice. An association without a provider is not asked.
        return fits(request.assocClass);
    case Verb::ReferenceNames:
    case Verb::References:
        // A reference query returns the associations themselves, so here it is the result class
        // that limits which of them are asked.
        return fits(request.resultClass);
    case Verb::Subscribe:
    case Verb::Unsubscribe:
        return candidate.providers.contains(Kind::Indication) && candidate.isA(target.name);
    default:
        // Get and Invoke concern exactly one class, without its subclasses, so identity is
        // compared and not isA.
        return &candidate == &target;
    }
}

Status Server::serve(const Class& served, const Request& request, Sink& sink) {
    switch (request.verb) {
    case Verb::Names:
    case Verb::Instances:
    case Verb::Get:
        return served.providers.contains(Kind::Instance) ? readInstances(served, request, sink)
                                                         : readRepository(served, request, sink);
    case Verb::Invoke:
        return invoke(served, request, sink);
    case Verb::Subscribe:
    case Verb::Unsubscribe:
        return changeSubscription(served, request.verb == Verb::Subscribe, sink);
    default:
        // Only the four association verbs arrive here, since execute answers Classes before any
        // class is served.
        return follow(served, request, sink);
    }
}

Status Server::readRepository(const Class& served, const Request& request, Sink& sink) {
    // A single instance is wrapped in a vector so that both kinds of read share the loop. The
    // vector is a temporary, so blanking properties below alters copies and not what the
    // repository stores.
    for (Instance& instance :
         request.verb == Verb::Get ? std::vector{mRepository.get(request.target)} : mRepository.instancesOf(served)) {
        for (const Property& property : served.properties)
            if (!isAskedFor(property, request))
                instance.set(property.name, {});
        if (request.verb == Verb::Names)
            sink.path(instance.path());
        else
            sink.instance(instance);
    }
    // There is no provider here to call returnDone, and without this flag execute would report the
    // whole request as not done.
    return {.done = true};
}

Status Server::readInstances(const Class& served, const Request& request, Sink& sink) {
    auto* mi = providerOf<CMPIInstanceMI>(served);
    // Must outlive Call::run, as the provider is handed a pointer into it. Unlike readRepository,
    // this function does not trim the instances itself but leaves that to the provider.
    PropertyList properties(request);
    return Call::run(sink, [&](const CMPIContext* context, const CMPIResult* result) {
        if (request.verb == Verb::Get)
            return mi->ft->getInstance(mi, context, result, makePath(request.target), properties.get());
        // The path names the served class and not the request's target: execute comes here once
        // for each concrete subclass, and each provider is asked about its own class.
        if (request.verb == Verb::Names)
            return mi->ft->enumInstanceNames(mi, context, result, makePath({served.name}));
        return mi->ft->enumInstances(mi, context, result, makePath({served.name}), properties.get());
    });
}

// The association decides whose provider is asked, while the path passed is that of the source
// object. Filters missing from the request are passed as null.
Status Server::follow(const Class& association, const Request& request, Sink& sink) {
    auto* mi = providerOf<CMPIAssociationMI>(association);
    PropertyList properties(request);
    const char* assocClass = textOrNull(request.assocClass);
    const char* resultClass = textOrNull(request.resultClass);
    const char* role = textOrNull(request.role);
    const char* resultRole = textOrNull(request.resultRole);
    return Call::run(sink, [&](const CMPIContext* context, const CMPIResult* result) {
        const CMPIObjectPath* path = makePath(request.target);
        switch (request.verb) {
        case Verb::AssociatorNames:
            return mi->ft->associatorNames(mi, context, result, path, assocClass, resultClass, role, resultRole);
        case Verb::Associators:
            return mi->ft->associators(mi, context, result, path, assocClass, resultClass, role, resultRole,
                                       properties.get());
        case Verb::ReferenceNames:
            return mi->ft->referenceNames(mi, context, result, path, resultClass, role);
        default:
            return mi->ft->references(mi, context, result, path, resultClass, role, properties.get());
        }
    });
}

Status Server::invoke(const Class& served, const Request& request, Sink& sink) {
    // Checked first because providerOf looks the kind up with at(), which would raise a bare
    // out_of_range instead of this refusal.
    if (!served.providers.contains(Kind::Method))
        throw Error(CMPI_RC_ERR_NOT_SUPPORTED, served.name + " has no method provider");
    auto* mi = providerOf<CMPIMethodMI>(served);
    Status status = Call::run(sink, [&](const CMPIContext* context, const CMPIResult* result) {
        return mi->ft->invokeMethod(mi, context, result, makePath(request.target), request.method.c_str(),
                                    makeArgs(request.arguments), makeArgs({}));
    });
    // A server that writes its reply as the results arrive cannot end it otherwise.
    if (status.code == CMPI_RC_OK && !status.done)
        throw Error(CMPI_RC_ERR_FAILED, "the method provider of " + served.name + " answered " +
                                            mention(request.method) + " without returnDone");
    return status;
}

Status Server::changeSubscription(const Class& indication, bool subscribe, Sink& sink) {
    const Filter filter{providerOf<CMPIIndicationMI>(indication), indication.name};
    const CMPIIndicationMIFT& table = *filter.mi->ft;
    auto& [changing, count] = mSubscriptions.at(&indication);
    // Held across the provider calls, so that no other change to this class comes between reading
    // the count and acting on it. Two first subscribers at once would otherwise both be announced
    // as the first.
    const std::lock_guard lock(changing);
    if (subscribe) {
        // A provider that says nothing is taken to agree here, and below it is taken not to need
        // polling.
        if (!filter.ask(true, table.authorizeFilter, "zemcim"))
            throw Error(CMPI_RC_ERR_ACCESS_DENIED, "the provider of " + indication.name + " refuses the subscription");
        if (filter.ask(false, table.mustPoll))
            throw Error(CMPI_RC_ERR_NOT_SUPPORTED, "the provider of " + indication.name + " wants to be polled");
        // The first subscription activates with true, raises the count to 1 and enables
        // indications; a second one activates with false, raises it to 2 and enables nothing. A
        // failed activation leaves the count alone.
        Status status = filter.toggle(sink, table.activateFilter, count == 0);
        // The count rises before indications are enabled, so isSubscribed is already true for one
        // that is delivered during enableIndications.
        if (status.code == CMPI_RC_OK && ++count == 1)
            filter.notify(sink, table.enableIndications);
        return status;
    }
    if (count == 0)
        throw Error(CMPI_RC_ERR_NOT_FOUND, "there is no subscription to " + indication.name);
    // The reverse of subscribing: indications are disabled before the last filter goes, and the
    // count is still 1 meanwhile.
    if (count == 1)
        filter.notify(sink, table.disableIndications);
    // From 2 the count falls to 1 and the flag is false; from 1 it falls to 0 and the flag is
    // true. It has already fallen when the provider is called.
    return filter.toggle(sink, table.deActivateFilter, --count == 0);
}

// Reads the atomic count without the mutex, so it can also be called from within a provider call
// that changeSubscription is making on the same thread.
bool Server::isSubscribed(const Class& indication) const {
    return mSubscriptions.at(&indication).count > 0;
}

void Server::unloadIdleProviders() {
    for (auto& entry : mInterfaces)
        std::apply(
            [&](auto&... interface) {
                const std::string& name = entry.first;
                const auto ask = [&](auto& kind) {
                    // Held during the cleanup, so that provider() can neither hand out nor create
                    // this interface until the answer is known.
                    const std::lock_guard lock(kind.mutex);
                    if (!kind.created || kind.neverUnload)
                        return;
                    Sink nowhere;
                    const Status status = Call::run(nowhere, [&](const CMPIContext* context, const CMPIResult*) {
                        return kind.created->ft->cleanup(kind.created, context);
                    });
                    // With created set to null, the next call of provider() runs the entry point
                    // again. An unexpected answer raises an Error, and the interfaces after it are
                    // not asked in this round.
                    if (status.code == CMPI_RC_OK)
                        kind.created = nullptr;
                    else if (status.code == CMPI_RC_NEVER_UNLOAD)
                        kind.neverUnload = true;
                    else if (status.code != CMPI_RC_DO_NOT_UNLOAD)
                        throw Error(status.code, "the provider " + name + " failed its cleanup: " + status.message);
                };
                (ask(interface), ...);
            },
            entry.second);
}

// OK is stored like any other answer, and checkRead treats it the same as having no entry.
void Server::answerReadsOf(const std::string& className, CMPIrc answer) {
    const std::lock_guard lock(mReadAnswersMutex);
    mReadAnswers[className] = answer;
}

void Server::checkRead(const std::string& className, bool one) const {
    std::unique_lock lock(mReadAnswersMutex);
    // The holds come before the look at the answer, so one that is set while a read waits still
    // applies to it: hold, set a failure, let go, and the waiting read fails.
    waitWhileHeld(lock, mHeldReads, className, mHeldCount);
    if (one)
        waitWhileHeld(lock, mHeldGets, className, mHeldCount);
    if (const auto answer = mReadAnswers.find(className); answer != mReadAnswers.end() && answer->second != CMPI_RC_OK)
        throw Error(answer->second, "the server cannot read " + className + " now");
}

void Server::holdReadsOf(const std::string& className, bool hold) {
    setHold(mHeldReads, className, hold);
}

void Server::holdGetsOf(const std::string& className, bool hold) {
    setHold(mHeldGets, className, hold);
}

void Server::setHold(std::set<std::string, std::less<>>& held, const std::string& className, bool hold) {
    const std::lock_guard lock(mReadAnswersMutex);
    markClass(held, className, hold);
    // One condition variable serves all three sets and every class, so all waiters have to wake
    // and check their own condition. Waking just one could pick a thread that is still held.
    mLetGo.notify_all();
}

// The lock must be on mReadAnswersMutex. Waiting releases it, so other threads can set or lift
// holds and read the count; on return it is held again, but anything read before may have changed.
void Server::waitWhileHeld(std::unique_lock<std::mutex>& lock, const std::set<std::string, std::less<>>& held,
                           const std::string& className, std::size_t& count) const {
    if (!held.contains(className))
        return;
    ++count;
    mLetGo.wait(lock, [&] { return !held.contains(className); });
    --count;
}

std::size_t Server::heldReads() const {
    const std::lock_guard lock(mReadAnswersMutex);
    // Counts both kinds of hold. A read of one instance passes them one after the other, so it is
    // never counted twice at the same time.
    return mHeldCount;
}

void Server::loseChangesOf(const std::string& className, Loss loss) {
    const std::lock_guard lock(mReadAnswersMutex);
    mLosses[className] = loss;
}

void Server::holdChangesOf(const std::string& className, bool hold) {
    setHold(mHeldChanges, className, hold);
}

std::size_t Server::heldChanges() const {
    const std::lock_guard lock(mReadAnswersMutex);
    return mHeldChangeCount;
}

void Server::change(const Path& changed, const std::function<void()>& make) {
    Loss loss = Loss::Nothing;
    {
        // The lock ends with this block, so neither the change nor the repository is called under
        // it.
        const std::lock_guard lock(mReadAnswersMutex);
        if (const auto found = mLosses.find(changed.className); found != mLosses.end())
            loss = found->second;
    }
    // A lost change returns as normally as one that is made, so the caller sees no difference. An
    // exception from make passes straight out and skips the rest.
    if (loss != Loss::TheChange)
        make();
    if (loss == Loss::TheOthers)
        mRepository.removeAllBut(changed);
    // Taken only now, so a held change has already taken effect while its caller is still waiting.
    std::unique_lock lock(mReadAnswersMutex);
    waitWhileHeld(lock, mHeldChanges, changed.className, mHeldChangeCount);
}

template <class MI>
MI* Server::providerOf(const Class& served) {
    // The class must have a provider of this kind, as at() raises otherwise. invoke checks this
    // itself, serve does so for instance reads, and isAddressed does so for associations and
    // indications.
    return provider<MI>(served.providers.at(roleOf(static_cast<MI*>(nullptr)).kind));
}

template <class MI>
MI* Server::provider(const std::string& name) {
    const auto interfaces = mInterfaces.find(name);
    if (interfaces == mInterfaces.end())
        throw Error(CMPI_RC_ERR_FAILED, "unknown provider " + mention(name));
    auto& interface = std::get<Interface<MI>>(interfaces->second);
    // Of two threads that need a new interface, one creates it while the other waits here and then
    // finds it ready. The lock covers one kind of one provider, so creating others is not held up.
    const std::lock_guard lock(interface.mutex);
    if (!interface.created) {
        using Create = MI*(const CMPIBroker*, const CMPIContext*);
        auto* create = reinterpret_cast<Create*>(entryPoint(name, roleOf(interface.created).entrySuffix));
        Sink nowhere;
        // The entry point gets its context from Call::run and nothing it delivers is kept. Its
        // outcome shows in the pointer alone: null raises the Error below, and the next use tries
        // again.
        Call::run(nowhere, [&](const CMPIContext* context, const CMPIResult*) {
            interface.created = create(&mBroker, context);
            return OK;
        });
    }
    if (!interface.created)
        throw Error(CMPI_RC_ERR_FAILED, "the provider " + name + " could not be created");
    return interface.created;
}

// The template's body is in this source file, so other files can link only against the kinds
// instantiated here.
template CMPIInstanceMI* Server::provider(const std::string&);
template CMPIAssociationMI* Server::provider(const std::string&);
template CMPIMethodMI* Server::provider(const std::string&);
template CMPIIndicationMI* Server::provider(const std::string&);

void* Server::entryPoint(const std::string& provider, const char* suffix) {
    // A library registered as "abc" is loaded from libabc.so in the provider directory. As the
    // path is absolute, the loader does not go through its search path.
    const auto file = mProviderDir / ("lib" + mSchema.libraryByProvider().at(provider) + ".so");
    // The loader has a lock of its own, but ThreadSanitizer cannot see that it orders a library's initialisation.
    const std::lock_guard lock(mLoaderMutex);
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call.
    // RTLD_GLOBAL offers the library's symbols to those loaded after it. Loading the same file
    // again yields the same handle.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    void* entry = library ? dlsym(library, (provider + suffix).c_str()) : nullptr;
    if (!entry) {
        // dlerror returns null when the symbol exists but its address is null; the text then names
        // the suffix instead.
        const char* reason = dlerror();
        throw Error(CMPI_RC_ERR_FAILED, "cannot load the provider " + provider + ": " + (reason ? reason : suffix));
    }
    return entry;
}

} // namespace zem::server
