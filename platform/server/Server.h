// A small CIM server without a network side: it loads providers by their registrations and routes requests to them.
// Any thread may call it. Provider libraries are never unloaded and keep its broker, so a process has one Server.
#pragma once

#include "Objects.h"
#include "Repository.h"
#include "Request.h"

#include <atomic>
#include <condition_variable>
#include <set>
#include <tuple>

namespace zem::server {

struct Options {
    std::filesystem::path schemaDir;
    std::filesystem::path providerDir;
    std::filesystem::path repositoryDir = {}; // none keeps the repository in memory
};

class Server {
public:
    // Raises when the schema or the repository cannot be read.
    explicit Server(const Options& options);

    // Every failure comes back as a status.
    Status execute(const std::vector<std::string>& words, Sink& sink);

    // Raises an Error for what the server itself refuses.
    Status execute(const Request& request, Sink& sink);

    // The interface of a provider, created at its first use: a CMPIInstanceMI, CMPIAssociationMI, CMPIMethodMI or
    // CMPIIndicationMI, to be called within Call::run. Raises an Error when it cannot be had.
    template <class MI>
    MI* provider(const std::string& name);

    bool isSubscribed(const Class& indication) const;

    // Asks every provider that has been created to clean up, as a server does with those that have been idle too long.
    // One that consents is forgotten, to be created again by its next use (its library stays loaded); one that answers
    // "do not unload" is kept, and one that answers "never unload" is kept and not asked again. Raises an Error for
    // any other answer.
    void unloadIdleProviders();

    // What the broker answers from now on when a provider reads the instances of a class: this failure, as a server
    // that cannot answer yet does, or the instances again where it is OK. Any thread may set it.
    void answerReadsOf(const std::string& className, CMPIrc answer);
    // Raises an Error for a read that is to fail, once any hold on it is let go. `one` tells a read of one instance by
    // its path from an enumeration.
    void checkRead(const std::string& className, bool one) const;
    // Holds every read of the instances of a class from now on, as a slow repository does, until it is let go.
    void holdReadsOf(const std::string& className, bool hold);
    // The same for the reads of one instance by its path alone, so that tests can hold a provider after it has listed
    // the instances.
    void holdGetsOf(const std::string& className, bool hold);
    // The number of reads that either hold keeps waiting now.
    std::size_t heldReads() const;

    // What the broker loses from now on when a provider creates or deletes an instance of a class, answering success
    // all the same, as a server does that cannot write its repository whole. Any thread may set it.
    enum class Loss {
        Nothing,
        TheChange, // nothing changes
        TheOthers, // the change is made, and every other instance of the class is gone, as from a file written empty
    };
    void loseChangesOf(const std::string& className, Loss loss);
    // Holds every creation or deletion of an instance of a class from now on, once it is made and before the broker
    // answers, as a slow repository does, until it is let go.
    void holdChangesOf(const std::string& className, bool hold);
    // The number of changes that a hold keeps waiting now.
    std::size_t heldChanges() const;
    // Creates or deletes an instance for a provider, through the function given, and loses or holds what is set above.
    void change(const Path& changed, const std::function<void()>& make);

    const CMPIBroker* broker() const { return &mBroker; }
    const Schema& schema() const { return mSchema; }
    Repository& repository() { return mRepository; }

private:
    // Each has a lock of its own: an entry point may ask the broker for what another provider serves.
    template <class MI>
    struct Interface {
        std::mutex mutex;
        MI* created = nullptr;
        bool neverUnload = false;
    };
    using Interfaces = std::tuple<Interface<CMPIInstanceMI>, Interface<CMPIAssociationMI>, Interface<CMPIMethodMI>,
                                  Interface<CMPIIndicationMI>>;

    struct Subscriptions {
        std::mutex changing; // keeps the first and last flags true; a delivery only reads the count
        std::atomic<unsigned> count = 0;
    };

    template <class MI>
    MI* providerOf(const Class& served);
    void* entryPoint(const std::string& provider, const char* suffix);

    bool isAddressed(const Class& candidate, const Class& target, const Request& request) const;
    Status serve(const Class& served, const Request& request, Sink& sink);
    Status readRepository(const Class& served, const Request& request, Sink& sink);
    Status readInstances(const Class& served, const Request& request, Sink& sink);
    Status follow(const Class& association, const Request& request, Sink& sink);
    Status invoke(const Class& served, const Request& request, Sink& sink);
    Status changeSubscription(const Class& indication, bool subscribe, Sink& sink);
    // Holds or lets go of the class in one of the sets of holds, and wakes those that wait.
    void setHold(std::set<std::string, std::less<>>& held, const std::string& className, bool hold);
    // Waits under the lock for as long as the class is held, counted among those held.
    void waitWhileHeld(std::unique_lock<std::mutex>& lock, const std::set<std::string, std::less<>>& held,
                       const std::string& className, std::size_t& count) const;

    const Schema mSchema;
    const std::filesystem::path mProviderDir;
    const CMPIBroker mBroker;
    Repository mRepository;
    std::mutex mLoaderMutex;
    std::map<std::string, Interfaces> mInterfaces; // the constructor makes all entries of both maps
    std::map<const Class*, Subscriptions> mSubscriptions;
    mutable std::mutex mReadAnswersMutex; // guards the seven below
    std::map<std::string, CMPIrc, std::less<>> mReadAnswers;
    std::set<std::string, std::less<>> mHeldReads;
    std::set<std::string, std::less<>> mHeldGets;
    std::set<std::string, std::less<>> mHeldChanges;
    std::map<std::string, Loss, std::less<>> mLosses;
    mutable std::size_t mHeldCount = 0;
    std::size_t mHeldChangeCount = 0;
    mutable std::condition_variable mLetGo;
};

} // namespace zem::server
