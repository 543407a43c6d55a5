// The walk: every path of the run is opened from / a part at a time, never through a link in one call, and each part
// is held to the rule by what its own descriptor tells: root's or the run's user's, and writable by no one else, by
// mode or by ACL. A group of the owner's own, with no other account in it, lets no one else in; a world-writable
// directory passes only on the way, or as TMPDIR, and only with the sticky bit, as /tmp has; the directories whose
// files the run reads and writes by name never pass world-writable. A link is followed only where it is root's or the
// user's, in a directory that passed, and its target is walked the same way. The descriptor of each directory that
// passed is kept, and all below it is reached through it, a part at a time, so that no name checked once is taken
// again later: what another user could swap in between is never reached.
#include "Register.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zem::registering {

namespace {

// A directory that passed, by its resolved path; with the role of the walk that it lies in, or below, for the words
// of a refusal below it.
struct Kept {
    int fd = -1;
    bool strict = false; // passed without the leave of a sticky directory on the way
    std::string role, given;
};
std::map<std::string, Kept> kept;
std::set<std::string> walkedPaths;

// At most this many links on one walk, as the kernel's own lookups take.
constexpr int LINKS = 40;

std::string nameOf(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : "UNKNOWN";
}

std::string groupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry ? entry->gr_name : "UNKNOWN";
}

bool mine(uid_t uid) {
    return uid == 0 || uid == run.uid;
}

// The owner's private group: its primary one, with no other account in it as a member or as its primary group.
bool privateGroup(uid_t owner, gid_t gid) {
    const passwd* entry = getpwuid(owner);
    if (!entry || entry->pw_gid != gid)
        return false;
    const std::string name = entry->pw_name;
    if (const group* its = getgrgid(gid))
        for (char** member = its->gr_mem; *member; ++member)
            if (name != *member)
                return false;
    bool alone = true;
    setpwent();
    while (const passwd* other = getpwent())
        if (other->pw_gid == gid && other->pw_uid != owner)
            alone = false;
    endpwent();
    return alone;
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The access ACL's entries that let another user write: "user NAME" or "group NAME", the first one; nothing where
// there is none, or no ACL. On disk, a version and then entries of a tag, permissions and an id, little-endian.
std::optional<std::string> aclWriter(int fd, const struct stat& status) {
    std::uint8_t acl[8192];
    const ssize_t size = getxattr(procPath(fd).c_str(), "system.posix_acl_access", acl, sizeof acl);
    if (size < 4)
        return std::nullopt;
    const auto word = [&](std::size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | acl[at + static_cast<std::size_t>(i)];
        return value;
    };
    enum : std::uint32_t { USER = 2, GROUP_OBJ = 4, GROUP = 8, MASK = 0x10 };
    constexpr std::uint32_t WRITE = 2;
    const std::size_t entries = (static_cast<std::size_t>(size) - 4) / 8;
    bool maskWrites = true;
    for (std::size_t i = 0; i < entries; ++i)
        if (word(4 + i * 8, 2) == MASK)
            maskWrites = word(4 + i * 8 + 2, 2) & WRITE;
    if (!maskWrites)
        return std::nullopt;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = 4 + i * 8;
        const std::uint32_t tag = word(at, 2), id = word(at + 4, 4);
        if (!(word(at + 2, 2) & WRITE))
            continue;
        if (tag == USER && !mine(id))
            return "user " + nameOf(id);
        if (tag == GROUP && !privateGroup(status.st_uid, id))
            return "group " + groupName(id);
        if (tag == GROUP_OBJ && !privateGroup(status.st_uid, status.st_gid))
            return "group " + groupName(status.st_gid);
    }
    return std::nullopt;
}

bool hasAcl(int fd) {
    return getxattr(procPath(fd).c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// Why the part open on fd fails the rule, as the refusal goes on after its mode; nothing where it holds. Lenient, a
// sticky directory that anyone may write in passes.
std::optional<std::string> breaks(int fd, const struct stat& status, bool lenient) {
    const std::string others = "which lets another user write in it";
    if (!mine(status.st_uid))
        return others;
    if (S_ISLNK(status.st_mode))
        return std::nullopt; // its own mode says nothing: the directory that holds it guards it
    if (status.st_mode & S_IWOTH)
        return lenient && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) ? std::nullopt : std::optional(others);
    if (const auto writer = aclWriter(fd, status))
        return "whose ACL lets " + *writer + " write in it";
    // With an ACL, the group bits are its mask, which the entries were held to above.
    if ((status.st_mode & S_IWGRP) && !hasAcl(fd) && !privateGroup(status.st_uid, status.st_gid))
        return others;
    return std::nullopt;
}

// "OWNER, group GROUP, mode MODE" of a part.
std::string described(const struct stat& status) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return nameOf(status.st_uid) + ", group " + groupName(status.st_gid) + ", mode " + mode;
}

// What a walk is for, as its refusals name it.
struct Purpose {
    std::string role, given;
    bool lenientEnd = false; // the path itself may be sticky and world-writable, as TMPDIR
};

std::string mineText() {
    return run.user == "root" ? "root's" : "root's or " + run.user + "'s";
}

// Set while a question is asked of a path, as whether it is a file: the walk holds no part to the rule then, and keeps
// nothing, as the run's use of the path refuses what fails the rule, in the words of its own role.
bool asking = false;

[[noreturn]] void refuse(const Purpose& purpose, const std::string& part, const std::string& what,
                         const std::string& text) {
    fail("will not use " + purpose.role + " " + shown(purpose.given) + ": " +
         (part == purpose.given && what.empty() ? "it" : shown(part) + what) + " " + text);
}

// Refuses the part, named as it is, whose status breaks the rule for why.
[[noreturn]] void refuseBroken(const Purpose& purpose, const std::string& part, const std::string& what,
                               const struct stat& status, const std::string& why) {
    std::string advice = "chmod go-w " + shown(part);
    if (!mine(status.st_uid))
        advice = "run zem-register as " + nameOf(status.st_uid);
    else if (startsWith(why, "whose ACL lets user "))
        advice = "setfacl -x u:" + why.substr(20, why.find(' ', 20) - 20) + " " + shown(part);
    else if (startsWith(why, "whose ACL lets group "))
        advice = "setfacl -m m::r-x " + shown(part);
    if (purpose.role == "TMPDIR" || purpose.role == "PEGASUS_HOME")
        advice += ", or set " + purpose.role + " to a directory of " + mineText();
    else if (purpose.role == "the directory on PATH")
        advice += ", or take it off PATH";
    else if (purpose.role == "the current directory")
        advice += ", or set PEGASUS_HOME to the server's home, a directory of " + mineText();
    refuse(purpose, part, what, "belongs to " + described(status) + ", " + why + "; " + advice);
}

std::string kindOf(mode_t mode) {
    return S_ISFIFO(mode)                   ? "a FIFO"
           : S_ISSOCK(mode)                 ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
           : S_ISDIR(mode)                  ? "a directory"
                                            : "not a file";
}

// Refuses what is not a file, or is larger than bound, before anything opens it to read.
bool held(const Purpose& purpose, const Reached& reached, std::uintmax_t bound, const std::string& as = "") {
    const std::string named = as.empty() ? reached.path : as;
    if (!S_ISREG(reached.status.st_mode))
        refuse(purpose, named, "", "is " + kindOf(reached.status.st_mode) + ", where a file is expected; remove it");
    if (static_cast<std::uintmax_t>(reached.status.st_size) > bound)
        refuse(purpose, named, "",
               "holds " + std::to_string(reached.status.st_size) + " bytes, more than the " + std::to_string(bound) +
                   " that any such file needs");
    return true;
}

std::string joinedPath(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

int rootDescriptor() {
    static int root = -1;
    if (root < 0) {
        root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat status {};
        if (root < 0 || fstat(root, &status) != 0)
            fail("cannot open /: " + std::string(std::strerror(errno)));
        if (const auto why = breaks(root, status, false))
            refuseBroken({"the root directory", "/"}, "/", "", status, *why);
        kept["/"] = {root, true, "", ""};
    }
    return root;
}

// Closes a descriptor that walk gave, unless it is a kept directory's.
void release(const Reached& reached) {
    const auto at = kept.find(reached.path);
    if (reached.fd >= 0 && (at == kept.end() || at->second.fd != reached.fd))
        close(reached.fd);
}

// A part still to walk: with the link whose target it ends, where it does.
struct Pending {
    std::string name;
    bool last = false;
    std::string linkOf;
};

// Walks the path from the kept directory nearest to it, or from / where it is given, a part at a time, each held to
// the rule: a part on the way may be sticky and world-writable, the path itself only where the purpose lets it. Where
// a part is missing, gives the directory reached so far, with the error, and the rest of the path in missing; a given
// path's directory, in which the missing part would be made, is held to the rule as the path itself.
Reached walk(const Purpose& purpose, const std::string& path, bool given, bool follow) {
    Texts parts = partsOf(absolute(path));
    // The nearest directory kept, lexically before any "." or "..".
    std::string start = "/";
    std::size_t from = 0;
    rootDescriptor();
    for (std::size_t i = 0; !given && i < parts.size() && parts[i] != "." && parts[i] != ".."; ++i) {
        const std::string prefix = "/" + joined(Texts(parts.begin(), parts.begin() + static_cast<long>(i) + 1), "/");
        if (kept.contains(prefix)) {
            start = prefix;
            from = i + 1;
        }
    }
    Purpose inside = purpose;
    if (const Kept& origin = kept.at(start); !given && !origin.role.empty())
        inside = {origin.role, origin.given};
    std::vector<Pending> pending;
    for (std::size_t i = parts.size(); i-- > from;)
        pending.push_back({parts[i], i + 1 == parts.size(), ""});
    Reached reached;
    reached.path = start;
    reached.fd = kept.at(start).fd;
    fstat(reached.fd, &reached.status);
    int links = 0;
    // Gives the descriptor that is kept: one kept before stays, as callers may hold it, and the new one goes.
    const auto keep = [&](const std::string& at, int fd, bool strict) {
        Kept& entry = kept[at];
        if (entry.fd >= 0 && entry.fd != fd)
            close(fd);
        else
            entry.fd = fd;
        entry.strict = entry.strict || strict;
        if (const auto parent = kept.find(dirName(at)); entry.role.empty() && parent != kept.end())
            entry.role = parent->second.role, entry.given = parent->second.given;
        return entry.fd;
    };
    while (!pending.empty()) {
        const Pending part = pending.back();
        pending.pop_back();
        if (part.name == ".")
            continue;
        if (part.name == "..") {
            release(reached);
            reached.path = dirName(reached.path);
            reached.fd = kept.at(reached.path).fd;
            fstat(reached.fd, &reached.status);
            continue;
        }
        const std::string next = joinedPath(reached.path, part.name);
        const std::string what = part.linkOf.empty() ? "" : " (the target of the link " + shown(part.linkOf) + ")";
        const bool lenient = !part.last || (given && purpose.lenientEnd);
        if (!S_ISDIR(reached.status.st_mode)) {
            reached.error = ENOTDIR;
            reached.missing = next;
            return reached;
        }
        if (const auto at = kept.find(next); at != kept.end() && (at->second.strict || lenient || asking)) {
            release(reached);
            reached.path = next;
            reached.fd = at->second.fd;
            fstat(reached.fd, &reached.status);
            continue;
        }
        const int fd = openat(reached.fd, part.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (fd < 0 || fstat(fd, &status) != 0) {
            reached.error = errno;
            if (fd >= 0)
                close(fd);
            // The directory in which what is missing would be made is one whose files the run takes by name.
            if (given && !purpose.lenientEnd)
                if (const auto why = breaks(reached.fd, reached.status, false))
                    refuseBroken(purpose, reached.path, "", reached.status, *why);
            Texts rest{part.name};
            for (auto each = pending.rbegin(); each != pending.rend(); ++each)
                rest.push_back(each->name);
            reached.missing = joinedPath(reached.path, joined(rest, "/"));
            return reached;
        }
        if (S_ISLNK(status.st_mode)) {
            if (!mine(status.st_uid) && !asking)
                refuseBroken(given ? purpose : inside, next, " (a link)", status,
                             "which lets another user write in it");
            if (part.last && !follow) {
                release(reached);
                reached.path = next;
                reached.fd = fd;
                reached.status = status;
                return reached;
            }
            char target[4096];
            const ssize_t length = readlinkat(reached.fd, part.name.c_str(), target, sizeof target);
            close(fd);
            if (length <= 0 || length == static_cast<ssize_t>(sizeof target) || ++links > LINKS) {
                reached.error = ELOOP;
                reached.missing = next;
                return reached;
            }
            const std::string to(target, static_cast<std::size_t>(length));
            const Texts more = partsOf(to);
            for (std::size_t i = more.size(); i-- > 0;)
                pending.push_back({more[i], part.last && i + 1 == more.size(), i + 1 == more.size() ? next : ""});
            if (startsWith(to, "/")) {
                release(reached);
                reached.path = "/";
                reached.fd = rootDescriptor();
                fstat(reached.fd, &reached.status);
            }
            continue;
        }
        if (const auto why = asking ? std::nullopt : breaks(fd, status, lenient))
            refuseBroken(given ? purpose : inside, next, what, status, *why);
        release(reached);
        reached.path = next;
        reached.fd = S_ISDIR(status.st_mode) && !asking ? keep(next, fd, !lenient) : fd;
        reached.status = status;
    }
    return reached;
}

// Holds all below the directory, at every depth, to the rule, keeping the directories; a link is followed as on the
// way, and its target's tree is walked too. What is not a directory must be a file of at most bound bytes.
void walkBelow(const Purpose& purpose, const std::string& directory, std::uintmax_t bound,
               std::set<std::string>& seen) {
    if (!seen.insert(directory).second)
        return;
    checkSignals();
    for (const std::string& name : entriesOf(directory)) {
        const std::string path = joinedPath(directory, name);
        const Reached link = walk(purpose, path, false, false);
        const bool isLink = link.error == 0 && S_ISLNK(link.status.st_mode);
        release(link);
        const Reached reached = isLink ? walk(purpose, path, false, true) : walk(purpose, path, false, false);
        if (reached.error != 0)
            refuse(purpose, path, "", "cannot be reached: " + std::string(std::strerror(reached.error)));
        release(reached);
        if (S_ISDIR(reached.status.st_mode))
            walkBelow(purpose, reached.path, bound, seen);
        else
            held(purpose, reached, bound,
                 isLink ? shown(reached.path) + " (the target of the link " + shown(path) + ")" : path);
    }
}

} // namespace

std::string shown(const std::string& path) {
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

std::string walked(const std::string& role, const std::string& path) {
    const Purpose purpose{role, path, role == "TMPDIR"};
    const Reached reached = walk(purpose, path, true, true);
    release(reached);
    const std::string at = reached.missing.empty() ? reached.path : reached.missing;
    if (reached.error == 0 || reached.error == ENOENT) {
        walkedPaths.insert(at);
        if (reached.error == 0 && kept.contains(at) && kept[at].role.empty())
            kept[at].role = role, kept[at].given = path;
    }
    return at;
}

std::string walkedTree(const std::string& role, const std::string& path, std::uintmax_t bound) {
    const std::string at = walked(role, path);
    if (kept.contains(at)) {
        std::set<std::string> seen;
        walkBelow({role, path}, at, bound, seen);
    }
    return at;
}

std::string walkedFile(const std::string& role, const std::string& path, std::uintmax_t bound) {
    const Purpose purpose{role, path};
    const Reached reached = walk(purpose, path, true, true);
    release(reached);
    if (reached.error != 0)
        fail("cannot read " + shown(path));
    held(purpose, reached, bound, path);
    walkedPaths.insert(reached.path);
    return reached.path;
}

bool wasWalked(const std::string& path) {
    return walkedPaths.contains(path);
}

Reached reach(const std::string& path, bool follow, bool ask) {
    const bool before = asking;
    asking = ask;
    Reached reached = walk({"the path", path}, path, false, follow);
    asking = before;
    if (reached.error != 0) {
        release(reached);
        errno = reached.error;
        reached.fd = -1;
    }
    return reached;
}

void done(const Reached& reached) {
    release(reached);
}

Reached reachParent(const std::string& path) {
    const std::string whole = absolute(path);
    Reached parent = reach(dirName(whole), true);
    if (parent.fd >= 0 && !S_ISDIR(parent.status.st_mode)) {
        release(parent);
        parent.fd = -1;
        errno = ENOTDIR;
    }
    parent.name = baseName(whole);
    return parent;
}

void forget(const std::string& path, bool itself) {
    const std::string whole = absolute(path);
    for (auto at = kept.lower_bound(whole); at != kept.end() && startsWith(at->first, whole);) {
        if ((at->first == whole && !itself) || (at->first != whole && at->first[whole.size()] != '/')) {
            ++at;
            continue;
        }
        close(at->second.fd);
        at = kept.erase(at);
    }
}

int reopened(int fd, int flags) {
    return open(procPath(fd).c_str(), flags | O_CLOEXEC | O_NOCTTY);
}

int openToRead(const std::string& path, std::uintmax_t bound) {
    const Reached reached = reach(path, true);
    if (reached.fd < 0)
        return -1;
    const auto at = kept.find(dirName(reached.path));
    const Purpose purpose = at != kept.end() && !at->second.role.empty() ? Purpose{at->second.role, at->second.given}
                                                                         : Purpose{"the file", path};
    const int fd = held(purpose, reached, bound) ? reopened(reached.fd, O_RDONLY) : -1;
    release(reached);
    return fd;
}

} // namespace zem::registering
