// The door: every path that the run reads, writes or runs a tool from is checked once, before anything changes. Each,
// and each directory on its way up to /, must be root's or the run's user's, and writable by no one else: a group of
// the owner's own, with no other account in it, lets no one else in; a world-writable directory passes only on the
// way, or as TMPDIR, in which the run makes its own 0700 directory, and only with the sticky bit, as /tmp has. Then no
// one else can put a link or a file of their own anywhere that the run goes, and no step needs a check of its own. The
// directories whose files the run reads and writes by their names never pass world-writable, sticky or not.
#include "Register.h"

#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>

namespace zem::registering {

namespace {

struct Admitted {
    std::string role, path;
};
std::vector<Admitted> admitted;
std::set<std::string> checked;

// Who owns a path and its mode, as a refusal names them.
struct Owner {
    uid_t uid = 0;
    std::string said;
};

std::string nameOf(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : "UNKNOWN";
}

// No one but root and the run's user may write in PATH; with strict, not even where it is sticky.
bool allows(const std::string& path, bool strict, Owner& owner) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        fail("cannot tell who may write in " + path);
    const group* its = getgrgid(status.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
    owner = {status.st_uid, nameOf(status.st_uid) + ", group " + (its ? its->gr_name : "UNKNOWN") + ", mode " + mode};
    if (S_ISLNK(status.st_mode))
        return true; // a link, which the directory that holds it guards
    if (status.st_uid != 0 && status.st_uid != run.uid)
        return false;
    if (status.st_mode & S_IWOTH)
        return !strict && (status.st_mode & S_ISVTX);
    if (!(status.st_mode & S_IWGRP))
        return true;
    // The owner's private group: its primary one, with no other account in it as a member or as its primary group.
    const passwd* entry = getpwuid(status.st_uid);
    if (!entry || entry->pw_gid != status.st_gid)
        return false;
    const std::string name = entry->pw_name;
    if (its)
        for (char** member = its->gr_mem; *member; ++member)
            if (name != *member)
                return false;
    bool alone = true;
    setpwent();
    while (const passwd* other = getpwent())
        if (other->pw_gid == status.st_gid && other->pw_uid != status.st_uid)
            alone = false;
    endpwent();
    return alone;
}

} // namespace

void admit(const std::string& role, const Texts& paths) {
    for (const std::string& path : paths)
        admitted.push_back({role, path});
}

bool doorChecked(const std::string& path) {
    return checked.contains(path);
}

void door(std::function<void()> then) {
    const std::string mine = run.user == "root" ? "root's" : "root's or " + run.user + "'s";
    std::map<std::string, bool> strict;
    std::set<std::string> passed;
    const auto key = [&](const std::string& directory) { return directory + (strict[directory] ? " 1" : " "); };
    for (std::size_t i = 0; i < admitted.size(); ++i) {
        const Admitted given = admitted[i];
        for (const std::string& form : {resolved(given.path, false), resolved(given.path, true)}) {
            checked.insert(form);
            std::string directory = form;
            while (!lexists(directory))
                directory = dirName(directory);
            if (given.role != "TMPDIR")
                strict[directory] = true;
            Owner owner;
            while (!passed.contains(key(directory))) {
                if (!allows(directory, strict[directory], owner))
                    break;
                passed.insert(key(directory));
                directory = dirName(directory);
            }
            if (passed.contains(key(directory)))
                continue;
            std::string advice = "chmod go-w " + directory;
            if (owner.uid != 0 && owner.uid != run.uid)
                advice = "run zem-register as " + owner.said.substr(0, owner.said.find(','));
            if (given.role == "TMPDIR" || given.role == "PEGASUS_HOME")
                advice += ", or set " + given.role + " to a directory of " + mine;
            else if (given.role == "the directory on PATH")
                advice += ", or take it off PATH";
            else if (given.role == "the current directory")
                advice += ", or set PEGASUS_HOME to the server's home, a directory of " + mine;
            fail("will not use " + given.role + " " + given.path + ": " + (directory == form ? "it" : directory) +
                 " belongs to " + owner.said + ", which lets another user write in it; " + advice);
        }
        if (i + 1 == admitted.size() && then) {
            const auto next = then;
            then = nullptr;
            next();
        }
    }
}

} // namespace zem::registering
