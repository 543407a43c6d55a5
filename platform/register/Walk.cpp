// The walk: every path of the run is opened from / a part at a time, never through a link in one call, and each part
// is held to the rule by what its own descriptor tells: root's or the run's user's, and writable by no one else, by
// mode or by ACL. A group of the owner's own, with no other account in it, lets no one else in; a world-writable
// directory passes only on the way, or as TMPDIR, and only with the sticky bit, as /tmp has; the directories whose
// files the run reads and writes by name never pass world-writable. A link is followed only where it is root's or the
// user's, in a directory that passed, and its target is walked the same way. The descriptor of each directory that
// passed is kept, and all below it is reached through it, a part at a time, so that no name checked once is taken
// again later: what another user could swap in between is never reached.
#include "Register.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zem::registering {

namespace {

// A directory that passed, by its resolved path; a directory that a walk was given has the role of that walk, which
// the refusals below it name.
struct Kept {
    int fd = -1;
    bool strict = false; // passed without the leave of a sticky directory on the way
    std::string role, given;
};

// At most this many links on one walk, as the kernel's own lookups take.
constexpr int LINKS = 40;
constexpr unsigned long FUSE_SUPER_MAGIC = 0x65735546;
constexpr std::uintmax_t ACCOUNTS_BOUND = 64 << 20;

std::string nameOf(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : "UNKNOWN";
}

std::string groupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry ? entry->gr_name : "UNKNOWN";
}

// Whether the owner is root or the run's user.
bool mine(uid_t owner, uid_t user) {
    return owner == 0 || owner == user;
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The fields of a line of an account file, between its colons, empty ones too.
Texts fieldsBetween(const std::string& line, char separator) {
    Texts fields;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(separator, from)) != std::string::npos; from = at + 1)
        fields.push_back(line.substr(from, at - from));
    fields.push_back(line.substr(from));
    return fields;
}

// Whether a group's password lets anyone who knows it join: crypt never gives an empty text, nor one that begins with
// "!" or "*", so such a field, as a locked one, matches no password.
bool joinable(const std::string& password) {
    return !password.empty() && password[0] != '!' && password[0] != '*';
}

// The part open on fd's mount options, from /proc/self/mountinfo, by the mount's id in /proc/self/fdinfo.
std::optional<std::string> mountOptions(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line, id;
    while (std::getline(info, line))
        if (startsWith(line, "mnt_id:"))
            id = fieldsOf(line).back();
    std::ifstream mounts("/proc/self/mountinfo");
    while (!id.empty() && std::getline(mounts, line)) {
        const Texts fields = fieldsOf(line);
        if (fields.empty() || fields[0] != id)
            continue;
        for (std::size_t i = 0; i + 3 < fields.size(); ++i)
            if (fields[i] == "-")
                return fields[i + 3];
    }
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

// Whose the run's files are, for the user of that name.
std::string mineText(const std::string& user) {
    return user == "root" ? "root's" : "root's or " + user + "'s";
}

[[noreturn]] void refuse(const Purpose& purpose, const std::string& part, const std::string& what,
                         const std::string& text) {
    fail("will not use " + purpose.role + " " + shown(purpose.given) + ": " +
         (part == purpose.given && what.empty() ? "it" : shown(part) + what) + " " + text);
}

// Refuses the part, named as it is, whose status breaks the rule for why.
[[noreturn]] void refuseBroken(const Purpose& purpose, const std::string& part, const std::string& what,
                               const struct stat& status, const std::string& why, uid_t uid, const std::string& user) {
    std::string advice = "chmod go-w " + shown(part);
    if (startsWith(why, "which lies on "))
        advice = "use a directory on a filesystem that root mounted";
    else if (!mine(status.st_uid, uid))
        advice = "run zem-register as " + nameOf(status.st_uid);
    else if (startsWith(why, "whose ACL lets user "))
        advice = "setfacl -x u:" + why.substr(20, why.find(' ', 20) - 20) + " " + shown(part);
    else if (startsWith(why, "whose ACL lets group "))
        advice = "setfacl -m m::r-x " + shown(part);
    else if (startsWith(why, "whose ACL cannot be read"))
        advice = "setfacl -b " + shown(part);
    if (purpose.role == "TMPDIR" || purpose.role == "PEGASUS_HOME")
        advice += ", or set " + purpose.role + " to a directory of " + mineText(user);
    else if (purpose.role == "the directory on PATH")
        advice += ", or take it off PATH";
    else if (purpose.role == "the current directory")
        advice += ", or set PEGASUS_HOME to the server's home, a directory of " + mineText(user);
    // A link's own mode says nothing: its owner may point it anywhere.
    const std::string whose =
        S_ISLNK(status.st_mode) && !mine(status.st_uid, uid) ? nameOf(status.st_uid) : described(status) + ", " + why;
    refuse(purpose, part, what, "belongs to " + whose + "; " + advice);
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

// A part still to walk: with the link whose target it is part of, where it is, and whether it ends the target.
struct Pending {
    std::string name;
    bool last = false;
    std::string linkOf;
    bool ends = false;
};

// The access ACL of a part: none, its entries, or why it cannot be read whole.
struct Acl {
    bool present = false;
    std::vector<std::uint8_t> bytes;
    std::string unreadable;
};

Acl aclOf(int fd) {
    const std::string path = procPath(fd);
    Acl acl;
    const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
    if (size < 0 && (errno == ENODATA || errno == ENOTSUP))
        return acl;
    acl.present = true;
    if (size < 0) {
        acl.unreadable = std::strerror(errno);
        return acl;
    }
    acl.bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got = getxattr(path.c_str(), "system.posix_acl_access", acl.bytes.data(), acl.bytes.size());
    if (got < 0)
        acl.unreadable = std::strerror(errno); // ERANGE too: it grew since its size was asked
    else if (got < 4 || (got - 4) % 8 != 0 || acl.bytes[0] != 2 || acl.bytes[1] || acl.bytes[2] || acl.bytes[3])
        acl.unreadable = "not an ACL of a known form";
    return acl;
}

} // namespace

// The account files as the rule reads them: the fields of each line.
struct Accounts {
    std::vector<Texts> passwd, group, gshadow;
    bool shadowKnown = false; // read, or missing: a group's password and administrators are then known
};

struct Walk::State {
    Walk& walk;
    std::map<std::string, Kept> kept;
    std::set<std::string> walkedPaths;
    // Set while a question is asked of a path, as whether it is a file: the walk holds no part to the rule then, and
    // keeps nothing, as the run's use of the path refuses what fails the rule, in the words of its own role.
    bool asking = false;
    int root = -1;
    std::optional<Accounts> accounts;
    bool readingAccounts = false;
    // Set while the run walks again what it reaches, once it holds its locks: each kept directory on the way is held
    // to the rule anew, once, as its mode or ACL may have changed since.
    bool again = false;
    std::set<std::string> heldAgain;
    std::string through; // the link whose target's tree is walked below, for the words of a refusal there

    uid_t uid;        // the run's user, whose files pass, as root's do
    std::string user; // by name

    State(Walk& walk, uid_t uid, std::string user) : walk(walk), uid(uid), user(std::move(user)) {}
    ~State() {
        for (const auto& [path, entry] : kept)
            close(entry.fd);
    }

    // An account file, read through the walk as any file of the run; nothing where it is missing or unreadable.
    std::optional<std::vector<Texts>> accountFile(const std::string& path, bool& known) {
        const Purpose purpose{"the account file", path};
        const Reached reached = walk_(purpose, path, true, true);
        known = reached.error == ENOENT;
        if (reached.error != 0) {
            release(reached);
            return std::nullopt;
        }
        held(purpose, reached, ACCOUNTS_BOUND, path);
        const int fd = reopened(reached.fd, O_RDONLY);
        release(reached);
        if (fd < 0)
            return std::nullopt;
        std::string text;
        char buffer[65536];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        close(fd);
        if (got < 0)
            return std::nullopt;
        known = true;
        std::vector<Texts> lines;
        for (const std::string& line : linesOf(text))
            if (!startsWith(line, "#"))
                lines.push_back(fieldsBetween(line, ':'));
        return lines;
    }

    const Accounts& readAccounts() {
        if (!accounts) {
            readingAccounts = true;
            Accounts read;
            bool known = false;
            read.passwd = accountFile("/etc/passwd", known).value_or(std::vector<Texts>{});
            read.group = accountFile("/etc/group", known).value_or(std::vector<Texts>{});
            read.gshadow = accountFile("/etc/gshadow", read.shadowKnown).value_or(std::vector<Texts>{});
            readingAccounts = false;
            accounts = std::move(read);
        }
        return *accounts;
    }

    // The owner's private group: its primary one, which no other account has as its primary group, lists as a member
    // or administrator, or may join by a password. Where the account files cannot tell, as while they are read, it is
    // none.
    bool privateGroup(uid_t owner, gid_t gid) {
        if (readingAccounts)
            return false;
        const Accounts& files = readAccounts();
        const std::string uid = std::to_string(owner), id = std::to_string(gid);
        std::string name;
        for (const Texts& line : files.passwd)
            if (line.size() >= 4 && line[2] == uid) {
                if (line[3] != id)
                    return false;
                name = line[0];
            } else if (line.size() >= 4 && line[3] == id) {
                return false;
            }
        if (name.empty() || !files.shadowKnown)
            return false;
        const auto others = [&](const std::string& list) {
            for (const std::string& member : fieldsBetween(list, ','))
                if (!member.empty() && member != name)
                    return true;
            return false;
        };
        std::set<std::string> names;
        for (const Texts& line : files.group)
            if (line.size() >= 4 && line[2] == id) {
                if (others(line[3]) || (line[1] != "x" && joinable(line[1])))
                    return false;
                names.insert(line[0]);
            }
        for (const Texts& line : files.gshadow)
            if (line.size() >= 4 && names.contains(line[0]) &&
                (joinable(line[1]) || others(line[2]) || others(line[3])))
                return false;
        // Accounts from other sources than the files.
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

    // The access ACL's entries that let another user write: "user NAME" or "group NAME", the first one; nothing where
    // there is none. Its entries are a tag, permissions and an id, little-endian, after a version.
    std::optional<std::string> aclWriter(const std::vector<std::uint8_t>& acl, const struct stat& status) {
        const auto word = [&](std::size_t at, int bytes) {
            std::uint32_t value = 0;
            for (int i = bytes - 1; i >= 0; --i)
                value = (value << 8) | acl[at + static_cast<std::size_t>(i)];
            return value;
        };
        enum : std::uint32_t { USER = 2, GROUP_OBJ = 4, GROUP = 8, MASK = 0x10 };
        constexpr std::uint32_t WRITE = 2;
        const std::size_t entries = (acl.size() - 4) / 8;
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
            if (tag == USER && !mine(id, uid))
                return "user " + nameOf(id);
            if (tag == GROUP && !privateGroup(status.st_uid, id))
                return "group " + groupName(id);
            if (tag == GROUP_OBJ && !privateGroup(status.st_uid, status.st_gid))
                return "group " + groupName(status.st_gid);
        }
        return std::nullopt;
    }

    // Why the part open on fd fails the rule, as the refusal goes on after its mode; nothing where it holds. Lenient,
    // a sticky directory that anyone may write in passes.
    std::optional<std::string> breaks(int fd, const struct stat& status, bool lenient) {
        const std::string others = "which lets another user write in it";
        // A filesystem of another user's says of each part what she likes.
        struct statfs system {};
        if (walk.fileSystemOf(fd, &system) != 0)
            return "whose filesystem cannot be told: " + std::string(std::strerror(errno));
        if (static_cast<unsigned long>(system.f_type) == FUSE_SUPER_MAGIC) {
            const std::optional<std::string> options = walk.mountOptionsOf(fd);
            std::string by;
            for (const std::string& option : fieldsBetween(options.value_or(""), ','))
                if (startsWith(option, "user_id="))
                    by = option.substr(8);
            const bool digits = !by.empty() && by.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || !mine(static_cast<uid_t>(std::stoul(by)), uid))
                return "which lies on a FUSE filesystem that " +
                       (digits ? nameOf(static_cast<uid_t>(std::stoul(by))) : std::string("an unknown user")) +
                       " mounted";
        }
        if (!mine(status.st_uid, uid))
            return others;
        if (S_ISLNK(status.st_mode))
            return std::nullopt; // its own mode says nothing: the directory that holds it guards it
        if (status.st_mode & S_IWOTH)
            return lenient && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) ? std::nullopt
                                                                                    : std::optional(others);
        const Acl acl = aclOf(fd);
        if (!acl.unreadable.empty())
            return "whose ACL cannot be read whole: " + acl.unreadable;
        if (acl.present)
            if (const auto writer = aclWriter(acl.bytes, status))
                return "whose ACL lets " + *writer + " write in it";
        // With an ACL, the group bits are its mask, which the entries were held to above.
        if ((status.st_mode & S_IWGRP) && !acl.present && !privateGroup(status.st_uid, status.st_gid))
            return accounts && !accounts->shadowKnown
                       ? others + ", as far as the walk can tell without reading /etc/gshadow"
                       : others;
        return std::nullopt;
    }

    int rootDescriptor() {
        if (root < 0) {
            root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct stat status {};
            if (root < 0 || fstat(root, &status) != 0)
                fail("cannot open /: " + std::string(std::strerror(errno)));
            kept["/"] = {root, true, "", ""};
            if (const auto why = breaks(root, status, false)) {
                kept.erase("/");
                close(root);
                root = -1;
                refuseBroken({"the root directory", "/"}, "/", "", status, *why, uid, user);
            }
        }
        return root;
    }

    // Closes a descriptor that walk gave, unless it is a kept directory's.
    void release(const Reached& reached) {
        const auto at = kept.find(reached.path);
        if (reached.fd >= 0 && (at == kept.end() || at->second.fd != reached.fd))
            close(reached.fd);
    }

    // The role of the nearest directory at or above the path that a walk was given; purpose where there is none.
    Purpose roleOf(const std::string& path, const Purpose& purpose) const {
        for (std::string at = path;; at = dirName(at)) {
            if (const auto entry = kept.find(at); entry != kept.end() && !entry->second.role.empty())
                return {entry->second.role, entry->second.given};
            if (at == "/" || at.empty() || at == ".")
                return purpose;
        }
    }

    // The status of a kept directory, which the run holds open.
    void stated(Reached& reached, const Purpose& purpose) {
        if (fstat(reached.fd, &reached.status) != 0)
            refuse(purpose, reached.path, "", "cannot be told: " + std::string(std::strerror(errno)));
    }

    // One walk under way: what it is for, the parts still to walk, what it has reached, and the links it took.
    struct Way {
        const Purpose& purpose;
        Purpose as; // as its refusals name it
        bool given, follow;
        std::vector<Pending> pending;
        Reached reached;
        int links = 0;
    };
    // From is where a walk below a handle begins: its descriptor and path, and the path below it.
    struct From {
        int fd;
        const std::string& at;
    };
    Reached walk_(const Purpose& purpose, const std::string& path, bool given, bool follow,
                  std::optional<From> from = std::nullopt);
    Way startOf(const Purpose& purpose, const std::string& path, bool given, bool follow, std::optional<From> from);
    Reached walkAsking(const std::string& path, bool follow, bool ask, std::optional<From> from = std::nullopt);
    Reached ended(Reached reached);
    void moveTo(Way& way, const std::string& path, int fd);
    std::string whatOf(const Pending& part) const;
    int keep(const std::string& at, int fd, bool strict);
    void heldStill(const Way& way, const std::string& next, const std::string& what, int fd, bool lenient);
    void missingPart(Way& way, const Pending& part, const std::string& next, const std::string& what, int error);
    bool throughLink(Way& way, const Pending& part, const std::string& next, const std::string& what, int fd,
                     const struct stat& status);
    void walkBelow(const Purpose& purpose, const std::string& directory, std::uintmax_t bound,
                   std::set<std::string>& seen);
};

// Walks the path from the kept directory nearest to it, or from / where it is given, a part at a time, each held to
// the rule: a part on the way may be sticky and world-writable, the path itself only where the purpose lets it. Where
// a part is missing, gives the directory reached so far, with the error, and the rest of the path in missing; a given
// path's directory, in which the missing part would be made, is held to the rule as the path itself.
Reached Walk::State::walk_(const Purpose& purpose, const std::string& path, bool given, bool follow,
                           std::optional<From> from) {
    Way way = startOf(purpose, path, given, follow, from);
    while (!way.pending.empty()) {
        const Pending part = way.pending.back();
        way.pending.pop_back();
        if (part.name == ".")
            continue;
        if (part.name == "..") {
            // Of a link's target: the directory above, which the walk kept as it passed it, unless a rename or
            // removal of the run's made it stale since.
            const auto up = kept.find(dirName(way.reached.path));
            if (up == kept.end())
                refuse(way.as, way.reached.path, whatOf(part),
                       "cannot be reached: its directory is no longer the one walked");
            moveTo(way, up->first, up->second.fd);
            continue;
        }
        const std::string next = joinedPath(way.reached.path, part.name);
        const std::string what = whatOf(part);
        const bool lenient = !part.last || (given && purpose.lenientEnd);
        if (!S_ISDIR(way.reached.status.st_mode)) {
            way.reached.error = ENOTDIR;
            way.reached.missing = next;
            return way.reached;
        }
        if (const auto at = kept.find(next); at != kept.end() && (at->second.strict || lenient || asking)) {
            if (again && !asking && heldAgain.insert(next).second)
                heldStill(way, next, what, at->second.fd, lenient);
            moveTo(way, next, at->second.fd);
            continue;
        }
        const int fd = openat(way.reached.fd, part.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (fd < 0 || fstat(fd, &status) != 0) {
            const int error = errno;
            if (fd >= 0)
                close(fd);
            missingPart(way, part, next, what, error);
            return way.reached;
        }
        if (S_ISLNK(status.st_mode)) {
            if (throughLink(way, part, next, what, fd, status))
                return way.reached;
            continue;
        }
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode) && !part.last && !asking)
            refuse(way.as, next, what, "is " + kindOf(status.st_mode) + ", where a directory is expected; remove it");
        if (const auto why = asking ? std::nullopt : breaks(fd, status, lenient))
            refuseBroken(way.as, next, what, status, *why, uid, user);
        release(way.reached);
        way.reached.path = next;
        way.reached.fd = S_ISDIR(status.st_mode) && !asking ? keep(next, fd, !lenient) : fd;
        way.reached.status = status;
    }
    return way.reached;
}

// A walk begun from the kept directory nearest to the path, lexically before any "." or "..", or from / where the
// path is given; or below a handle, from its own descriptor.
Walk::State::Way Walk::State::startOf(const Purpose& purpose, const std::string& path, bool given, bool follow,
                                      std::optional<From> below) {
    Texts parts = partsOf(below ? path : walk.absolute(path));
    std::string start = "/";
    std::size_t from = 0;
    rootDescriptor();
    for (std::size_t i = 0; !below && !given && i < parts.size() && parts[i] != "." && parts[i] != ".."; ++i) {
        const std::string prefix = "/" + joined(Texts(parts.begin(), parts.begin() + static_cast<long>(i) + 1), "/");
        if (kept.contains(prefix)) {
            start = prefix;
            from = i + 1;
        }
    }
    if (below)
        start = below->at;
    Way way{purpose, given ? purpose : roleOf(start, purpose), given, follow, {}, {}, 0};
    for (std::size_t i = parts.size(); i-- > from;)
        way.pending.push_back({parts[i], i + 1 == parts.size(), "", false});
    way.reached.path = start;
    if (below) {
        // A descriptor of the way's own, which it releases as it goes on.
        way.reached.fd = fcntl(below->fd, F_DUPFD_CLOEXEC, 0);
        if (way.reached.fd < 0)
            refuse(way.as, start, "", "cannot be reached: " + std::string(std::strerror(errno)));
    } else {
        way.reached.fd = kept.at(start).fd;
        if (again && !asking && start != "/" && heldAgain.insert(start).second)
            heldStill(way, start, "", way.reached.fd, !kept.at(start).strict);
    }
    stated(way.reached, way.as);
    return way;
}

// Goes on from a kept directory.
void Walk::State::moveTo(Way& way, const std::string& path, int fd) {
    release(way.reached);
    way.reached.path = path;
    way.reached.fd = fd;
    stated(way.reached, way.as);
}

// How a refusal names what the part is, after its path: part of a link's target, or below one.
std::string Walk::State::whatOf(const Pending& part) const {
    if (!part.linkOf.empty())
        return (part.ends ? " (the target of the link " : " (on the way to the target of the link ") +
               shown(part.linkOf) + ")";
    return through.empty() ? "" : " (below the target of the link " + shown(through) + ")";
}

// Gives the descriptor that is kept: one kept before stays, as callers may hold it, and the new one goes.
int Walk::State::keep(const std::string& at, int fd, bool strict) {
    Kept& entry = kept[at];
    if (entry.fd >= 0 && entry.fd != fd)
        close(fd);
    else
        entry.fd = fd;
    entry.strict = entry.strict || strict;
    return entry.fd;
}

// Where a part cannot be opened: missing, which ends the walk with what is missing, or refused for any other cause.
void Walk::State::missingPart(Way& way, const Pending& part, const std::string& next, const std::string& what,
                              int error) {
    way.reached.error = error;
    if (error != ENOENT && !asking)
        refuse(way.as, next, what, "cannot be reached: " + std::string(std::strerror(error)));
    // The directory in which what is missing would be made is one whose files the run takes by name.
    if (way.given && !way.purpose.lenientEnd && !asking)
        if (const auto why = breaks(way.reached.fd, way.reached.status, false))
            refuseBroken(way.purpose, way.reached.path, "", way.reached.status, *why, uid, user);
    Texts rest{part.name};
    for (auto each = way.pending.rbegin(); each != way.pending.rend(); ++each)
        rest.push_back(each->name);
    way.reached.missing = joinedPath(way.reached.path, joined(rest, "/"));
}

// Holds the link open on fd to the rule and puts its target's parts in the way; true where the walk ends at the link
// itself, as one not to follow.
bool Walk::State::throughLink(Way& way, const Pending& part, const std::string& next, const std::string& what, int fd,
                              const struct stat& status) {
    if (!asking)
        if (const auto why = breaks(fd, status, false))
            refuseBroken(way.as, next, " (a link)" + what, status, *why, uid, user);
    if (part.last && !way.follow) {
        release(way.reached);
        way.reached.path = next;
        way.reached.fd = fd;
        way.reached.status = status;
        return true;
    }
    char target[4096];
    const ssize_t length = readlinkat(way.reached.fd, part.name.c_str(), target, sizeof target);
    const int error = errno;
    close(fd);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof target))
        refuse(way.as, next, " (a link)" + what,
               "cannot be read: " + std::string(length < 0 ? std::strerror(error) : "its target is too long"));
    if (++way.links > LINKS)
        refuse(way.as, next, " (a link)" + what,
               "is one link more than the " + std::to_string(LINKS) +
                   " that a path may lead through; point the first link at the end of the chain");
    const std::string to(target, static_cast<std::size_t>(length));
    const Texts more = partsOf(to);
    for (std::size_t i = more.size(); i-- > 0;)
        way.pending.push_back({more[i], part.last && i + 1 == more.size(), next, i + 1 == more.size()});
    if (startsWith(to, "/"))
        moveTo(way, "/", rootDescriptor());
    return false;
}

// Holds all below the directory, at every depth, to the rule, keeping the directories; a link is followed as on the
// way, and its target's tree is walked too, once for each directory.
void Walk::State::walkBelow(const Purpose& purpose, const std::string& directory, std::uintmax_t bound,
                            std::set<std::string>& seen) {
    if (!seen.insert(directory).second)
        return;
    walk.checkpoint();
    Texts names;
    const int fd = openat(kept.at(directory).fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* opened = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!opened) {
        if (fd >= 0)
            close(fd);
        refuse(roleOf(directory, purpose), directory, "", "cannot be listed: " + std::string(std::strerror(errno)));
    }
    errno = 0;
    while (const dirent* entry = readdir(opened))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    const int error = errno;
    closedir(opened);
    if (error != 0)
        refuse(roleOf(directory, purpose), directory, "", "cannot be listed: " + std::string(std::strerror(error)));
    const std::string outer = through;
    for (const std::string& name : names) {
        const std::string path = joinedPath(directory, name);
        const Reached link = walk_(purpose, path, false, false);
        const bool isLink = link.error == 0 && S_ISLNK(link.status.st_mode);
        release(link);
        const Reached reached = isLink ? walk_(purpose, path, false, true) : walk_(purpose, path, false, false);
        if (reached.error != 0)
            refuse(roleOf(directory, purpose), path, "",
                   "cannot be reached: " + std::string(std::strerror(reached.error)));
        release(reached);
        if (S_ISDIR(reached.status.st_mode)) {
            through = isLink ? path : outer;
            walkBelow(purpose, reached.path, bound, seen);
            through = outer;
        } else {
            held(roleOf(directory, purpose), reached, bound,
                 isLink ? shown(reached.path) + " (the target of the link " + shown(path) + ")" : path);
        }
    }
}

// A kept directory, walked again: refused where it breaks the rule now.
void Walk::State::heldStill(const Way& way, const std::string& next, const std::string& what, int fd, bool lenient) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        refuse(way.as, next, what, "cannot be reached: " + std::string(std::strerror(errno)));
    if (const auto why = breaks(fd, status, lenient))
        refuseBroken(way.as, next, what, status, *why, uid, user);
}

void Walk::again(const std::function<void()>& walks) {
    state->again = true;
    state->heldAgain.clear();
    try {
        walks();
    } catch (...) {
        state->again = false;
        throw;
    }
    state->again = false;
}

Walk::Walk(uid_t uid, std::string user)
    : fileSystemOf(fstatfs), mountOptionsOf(mountOptions), state(std::make_unique<State>(*this, uid, std::move(user))) {
}

Walk::~Walk() = default;

std::string Walk::walked(const std::string& role, const std::string& path) {
    return walked(role, path, role == "TMPDIR");
}

std::string Walk::walked(const std::string& role, const std::string& path, bool sticky) {
    const Purpose purpose{role, path, sticky};
    const Reached reached = state->walk_(purpose, path, true, true);
    state->release(reached);
    const std::string at = reached.missing.empty() ? reached.path : reached.missing;
    if (reached.error == 0 || reached.error == ENOENT) {
        state->walkedPaths.insert(at);
        // The directory given takes the role of its walk, for what lies below it, in place of any above it.
        if (const auto entry = state->kept.find(at); reached.error == 0 && entry != state->kept.end())
            entry->second.role = role, entry->second.given = path;
    }
    return at;
}

std::string Walk::walkedTree(const std::string& role, const std::string& path, std::uintmax_t bound) {
    const std::string at = walked(role, path);
    if (state->kept.contains(at)) {
        std::set<std::string> seen;
        state->through.clear();
        state->walkBelow({role, path}, at, bound, seen);
    }
    return at;
}

std::string Walk::walkedFile(const std::string& role, const std::string& path, std::uintmax_t bound) {
    const Purpose purpose{role, path};
    const Reached reached = state->walk_(purpose, path, true, true);
    state->release(reached);
    if (reached.error != 0)
        fail("cannot read " + shown(path));
    held(purpose, reached, bound, path);
    state->walkedPaths.insert(reached.path);
    return reached.path;
}

bool Walk::wasWalked(const std::string& path) const {
    return state->walkedPaths.contains(path);
}

// The walk of the path as reach walks it, with ask for the while; what it reached as it is, the error too.
Reached Walk::State::walkAsking(const std::string& path, bool follow, bool ask, std::optional<From> from) {
    const bool before = asking;
    asking = ask;
    Reached reached;
    try {
        reached = walk_({"the path", from ? joinedPath(from->at, path) : path}, path, false, follow, from);
    } catch (...) {
        asking = before;
        throw;
    }
    asking = before;
    return reached;
}

// What reached names, or -1 with the error.
Reached Walk::State::ended(Reached reached) {
    if (reached.error != 0) {
        release(reached);
        errno = reached.error;
        reached.fd = -1;
    }
    return reached;
}

std::optional<struct stat> Walk::asked(const std::string& path, bool follow) {
    const Reached reached = state->walkAsking(path, follow, true);
    state->release(reached);
    return reached.error == 0 ? std::optional(reached.status) : std::nullopt;
}

Reached Walk::reachBelow(int fd, const std::string& at, const std::string& relative, bool follow, bool ask) {
    return state->ended(state->walkAsking(relative, follow, ask, State::From{fd, at}));
}

Handle Walk::handle(const std::string& path) {
    const Reached reached = state->walkAsking(absolute(path), true, false);
    if (reached.error != 0 && reached.error != ENOENT && reached.error != ENOTDIR) {
        state->release(reached);
        fail("cannot reach " + shown(path) + ": " + std::strerror(reached.error));
    }
    const int fd = fcntl(reached.fd, F_DUPFD_CLOEXEC, 0);
    const int error = errno;
    state->release(reached);
    if (fd < 0)
        fail("cannot reach " + shown(path) + ": " + std::strerror(error));
    const std::string rest = reached.missing.empty() ? ""
                             : reached.path == "/"   ? reached.missing.substr(1)
                                                     : reached.missing.substr(reached.path.size() + 1);
    return Handle(*this, fd, reached.path, rest);
}

void Walk::release(const Reached& reached) {
    state->release(reached);
}

void Walk::forget(const std::string& path, bool itself) {
    const std::string whole = absolute(path);
    auto& kept = state->kept;
    for (auto at = kept.lower_bound(whole); at != kept.end() && startsWith(at->first, whole);) {
        if ((at->first == whole && !itself) || (at->first != whole && at->first[whole.size()] != '/')) {
            ++at;
            continue;
        }
        if (at->second.fd == state->root)
            state->root = -1;
        close(at->second.fd);
        at = kept.erase(at);
    }
}

int Walk::opened(const Reached& reached, const std::string& as, std::uintmax_t bound) {
    const Purpose purpose = state->roleOf(dirName(reached.path), {"the file", as});
    return held(purpose, reached, bound) ? reopened(reached.fd, O_RDONLY) : -1;
}

// A relative path is the current directory's: its path, however long, as the walk reaches the directory that "."
// is, never another that its name led to meanwhile, nor /.
std::string Walk::absolute(const std::string& path) {
    if (startsWith(path, "/"))
        return path;
    errno = 0;
    char* here = getcwd(nullptr, 0); // glibc finds a path longer than the kernel tells, a part at a time
    const std::string current = here && *here == '/' ? here : "";
    std::free(here);
    struct stat dot {};
    if (current.empty() || stat(".", &dot) != 0) // such as "(unreachable)", where it lies outside the root
        fail("cannot tell the path of the current directory, in which " + shown(path) +
             " lies: " + std::strerror(errno ? errno : ENOENT));
    const auto reached = asked(current, true);
    if (!reached || reached->st_dev != dot.st_dev || reached->st_ino != dot.st_ino)
        fail("cannot tell the path of the current directory, in which " + shown(path) + " lies: " + shown(current) +
             " is another directory");
    return path.empty() || path == "." ? current : current + "/" + path;
}

Walk& Run::walking() {
    if (!walk) {
        walk = std::make_shared<Walk>(uid, user);
        walk->checkpoint = [this] { checkSignals(); };
    }
    return *walk;
}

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

namespace {

// Walks what the run reaches, to the row's depth.
std::string walkedRow(Run& run, const Reach& row) {
    Walk& walk = run.walking();
    switch (row.depth) {
    case Reach::File:
        return walk.walkedFile(row.role, row.path, row.bound);
    case Reach::Tree:
        return walk.walkedTree(row.role, row.path, row.bound);
    case Reach::Entries:
        // The OpenPegasus tools run in the server's home, find their local socket there and read a file such as
        // cimcli.conf from it, which names the server that they reach. The socket, which anyone may write to as the
        // server makes it, is guarded by the home that holds it.
        for (const Handle home = walk.handle(row.path); const std::string& name : home.entries()) {
            const Reached entry = home.reach(name, false, true);
            const bool socket = entry.fd >= 0 && S_ISSOCK(entry.status.st_mode);
            home.release(entry);
            if (!socket)
                walk.walked(row.role, home / name, row.sticky);
        }
        return row.path;
    case Reach::Itself:
        break;
    }
    return walk.walked(row.role, row.path, row.sticky);
}

} // namespace

Handle Run::declared(const Reach& reach) {
    const std::string at = walkedRow(*this, reach);
    // As the current directory names it now: the OpenPegasus run enters the server's home before it walks again.
    Reach row = reach;
    row.path = absolute(reach.path);
    if (std::ranges::find(reaches, row) == reaches.end())
        reaches.push_back(std::move(row));
    return walking().handle(at);
}

void Run::walkAgain() {
    walking().again([this] {
        for (const Reach& row : std::vector<Reach>(reaches))
            walkedRow(*this, row);
    });
}

bool Run::wasWalked(const std::string& path) {
    return walking().wasWalked(path);
}

int reopened(int fd, int flags) {
    return open(procPath(fd).c_str(), flags | O_CLOEXEC | O_NOCTTY);
}

} // namespace zem::registering
