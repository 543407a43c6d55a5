// Handles: what the walk reached, by a descriptor of its own, and all that the run does to files, by names below one,
// each walked from that descriptor. Links are never followed at a name that is changed, nor below a directory that is
// removed.
#include "Register.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::registering {

namespace {

// The kernel's own link to the open file, so that a call on this path acts on what fd holds,
// whatever its old name holds by now. It leads there only while fd stays open, and only in this
// process.
std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Opens the name in the directory that reached holds to write, never through a link, and never blocking on what is
// not a file; what it makes gets mode, whatever the umask.
int openToWrite(const Reached& parent, int flags, mode_t mode) {
    // A parent that could not be reached comes here unchecked from the callers, and gives the same
    // -1 as a failed open.
    if (parent.fd < 0)
        return -1;
    // O_EXCL tells a file made here from one that was there already: only a new one gets the mode
    // below.
    const int fd = openat(parent.fd, parent.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        // openat cuts the mode by the umask: 0666 under 022 would come out as 0644. fchmod sets it
        // whole.
        if (fchmod(fd, mode) == 0)
            return fd;
        close(fd);
        return -1;
    }
    if (errno != EEXIST)
        return -1;
    // The file was there: it keeps its own mode, and flags (O_TRUNC or O_APPEND) matter only here.
    // O_NOFOLLOW fails at a link, and O_NONBLOCK keeps a FIFO that nobody reads from holding the
    // run.
    const int existing = openat(parent.fd, parent.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
    struct stat opened {};
    if (existing >= 0 && (fstat(existing, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        close(existing);
        return -1;
    }
    return existing;
}

// Takes over fd and closes it on success and failure alike, so that a caller may hand on what
// openToWrite gave, -1 included.
bool written(int fd, const std::string& text) {
    if (fd < 0)
        return false;
    // The write is kept apart from the close, so that a failed write still closes fd; a close that
    // fails counts too, as some filesystems report a failed write only then.
    const bool whole = writeAll(fd, text);
    return close(fd) == 0 && whole;
}

// The names in the directory open on fd, but . and ..; nothing where it cannot be listed.
Texts namesIn(int fd) {
    Texts names;
    // Opened anew as ".", for closedir closes what it reads and the caller still needs fd; the new
    // descriptor also reads from the start, at a position of its own.
    const int listed = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* opened = listed >= 0 ? fdopendir(listed) : nullptr) {
        while (const dirent* entry = readdir(opened))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(opened);
    } else if (listed >= 0) {
        // fdopendir takes the descriptor over only when it succeeds.
        close(listed);
    }
    return names;
}

// Removes the name in the directory open on parent, and all below it, never following a link.
bool removeAt(const std::function<void()>& checkpoint, int parent, const std::string& name) {
    checkpoint(); // nothing, in the clean-up, which runs with signals blocked
    struct stat status {};
    // A name that is gone already counts as removed; a failure of another kind does not.
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return unlinkat(parent, name.c_str(), 0) == 0;
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A directory that its owner may not read gets rwx for the owner and is tried once more.
    if (fd < 0 && errno == EACCES && fchmodat(parent, name.c_str(), status.st_mode | S_IRWXU, 0) == 0)
        fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Taking names out of a directory needs write and search permission on it, which being able to
    // open it does not show.
    if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        fchmod(fd, status.st_mode | S_IRWXU);
    bool whole = true;
    // The names are listed in full before the first is removed. removeAt stands left of && so that
    // one failure does not stop the rest from being removed; the other way round, it would.
    for (const std::string& each : namesIn(fd))
        whole = removeAt(checkpoint, fd, each) && whole;
    close(fd);
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && whole;
}

// The path of the name below the directory's path, which "" names itself.
std::string under(const std::string& path, const std::string& name) {
    // "/" and "etc" give "/etc", not "//etc"; "/srv" and "etc" give "/srv/etc".
    return name.empty() ? path : (path == "/" ? "/" : path + "/") + name;
}

// The umask can be read only by setting it, so it is 0 for a moment and then put back.
mode_t umaskNow() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

// Takes over fd. Copies of the handle share it, and it is closed when the last of them goes. base
// is the path of what fd holds, and rest what was missing below it, empty where nothing was.
Handle::Handle(Walk& walk, int fd, std::string base, std::string rest)
    : walk(&walk), fd(new int(fd),
                      [](const int* each) {
                          close(*each);
                          delete each;
                      }),
      base(std::move(base)), rest(std::move(rest)) {
    // Through this->, as the parameters of the same names have been moved from.
    whole = under(this->base, this->rest);
}

std::string Handle::operator/(const std::string& name) const {
    return under(whole, name);
}

// A name below the handle: never from /, and never up through "..".
std::string Handle::relative(const std::string& name) const {
    // Asked first, because the callers use the walk and the descriptor right after this returns,
    // and a handle without a walk has neither.
    if (!walk)
        fail("cannot reach " + shown(name) + ": it lies below no directory that the run walked");
    if (startsWith(name, "/") || contains(partsOf(name), ".."))
        fail("will not reach " + shown(name) + " below " + shown(whole) + ": it leads outside");
    return joinedName(rest, name);
}

// An empty side adds no slash: "" and "a" give "a", "a" and "" give "a", "a" and "b" give "a/b".
std::string joinedName(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : name.empty() ? directory : directory + "/" + name;
}

Texts pathsOf(const std::vector<Handle>& handles) {
    Texts paths;
    for (const Handle& handle : handles)
        paths.push_back(handle.path());
    return paths;
}

// The caller owns what this returns and must close it; -1 where the handle holds no descriptor or
// the copy fails.
int Handle::duplicate() const {
    return fd ? fcntl(*fd, F_DUPFD_CLOEXEC, 0) : -1;
}

// Where it was missing, the longest part of the rest that has been made since, or what the descriptor holds: each
// asked, so that nothing on the way is held to the rule.
Handle Handle::nearest() const {
    // With base "/srv" and rest "a/b/c" where only a exists, it asks for a/b/c, then a/b, then a,
    // and returns the handle with rest "a" and path "/srv/a". Where none exists, rest ends as ""
    // and the path as "/srv".
    Handle from = *this;
    while (!from.rest.empty() && !from.exists()) {
        from.rest = from.rest.find('/') == std::string::npos ? "" : dirName(from.rest);
        from.whole = under(base, from.rest);
    }
    return from;
}

// The caller must release what this returns; its status and path are still read after that, its
// descriptor must not be.
Reached Handle::reach(const std::string& name, bool follow, bool ask) const {
    const std::string path = relative(name);
    return walk->reachBelow(*fd, base, path, follow, ask);
}

void Handle::release(const Reached& reached) const {
    if (walk)
        walk->release(reached);
}

Handle Handle::below(const std::string& name) const {
    const std::string path = relative(name);
    const Reached reached = walk->reachBelow(*fd, base, path, true);
    // The new handle needs a descriptor of its own, as the walk's is released just below. Where
    // nothing was reached, it is a copy of this handle's, from which the missing path is walked
    // later.
    const int own = fcntl(reached.fd >= 0 ? reached.fd : *fd, F_DUPFD_CLOEXEC, 0);
    // Kept now, since the release may change errno before the message is made.
    const int error = errno;
    release(reached);
    if (own < 0)
        fail("cannot reach " + shown(*this / name) + ": " + std::strerror(error));
    // Where it is missing, its path from here, which later walks through the handle take a part at a time.
    return reached.fd >= 0 ? Handle(*walk, own, reached.path, "") : Handle(*walk, own, base, path);
}

// Reaches the directory that holds the name, and leaves the name itself unasked, so that it may be
// missing or a link: "a/b/c" reaches a/b and gives the name "c"; "c" alone reaches what the
// descriptor holds. Links on the way to the directory are followed.
Reached Handle::reachParent(const std::string& name) const {
    const std::string path = relative(name);
    const std::size_t slash = path.rfind('/');
    Reached parent = walk->reachBelow(*fd, base, slash == std::string::npos ? "" : path.substr(0, slash), true);
    if (parent.fd >= 0 && !S_ISDIR(parent.status.st_mode)) {
        // Released before errno is set, so that the release cannot change what the caller reads
        // there.
        release(parent);
        parent.fd = -1;
        errno = ENOTDIR;
    }
    // Set even where the directory was not reached, as removeAll and renamed build paths from it.
    parent.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (parent.name.empty()) {
        release(parent);
        parent.fd = -1;
        errno = EINVAL; // the handle itself, which no name in its directory reaches
    }
    return parent;
}

// ---- Questions

std::optional<struct stat> Handle::statusOf(const std::string& name) const {
    const Reached reached = reach(name, true, true);
    if (reached.fd < 0)
        return std::nullopt;
    release(reached);
    return reached.status;
}

bool Handle::exists(const std::string& name) const {
    return statusOf(name).has_value();
}

// True for a link that leads nowhere, for which exists is false.
bool Handle::lexists(const std::string& name) const {
    const Reached reached = reach(name, false, true);
    release(reached);
    return reached.fd >= 0;
}

bool Handle::isFile(const std::string& name) const {
    const auto found = statusOf(name);
    return found && S_ISREG(found->st_mode);
}

bool Handle::isDirectory(const std::string& name) const {
    const auto found = statusOf(name);
    return found && S_ISDIR(found->st_mode);
}

bool Handle::isLink(const std::string& name) const {
    const Reached reached = reach(name, false, true);
    release(reached);
    return reached.fd >= 0 && S_ISLNK(reached.status.st_mode);
}

bool Handle::accessible(const std::string& name, int mode) const {
    const Reached reached = reach(name, true, true);
    if (reached.fd < 0)
        return false;
    // Asked through the descriptor, so that the answer is about the file just reached, and for the
    // effective user, as whom the run opens files.
    const bool may = faccessat(AT_FDCWD, procPath(reached.fd).c_str(), mode, AT_EACCESS) == 0;
    release(reached);
    return may;
}

// Inode numbers are unique only within one filesystem, so the device must match too. Where either
// is missing the answer is false, even if both are.
bool Handle::sameFile(const std::string& name, const Handle& other, const std::string& otherName) const {
    const auto a = statusOf(name), b = other.statusOf(otherName);
    return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// ---- Reading

int Handle::openToRead(const std::string& name, std::uintmax_t bound) const {
    const Reached reached = reach(name, true);
    if (reached.fd < 0)
        return -1;
    const int opened = walk->opened(reached, *this / name, bound);
    release(reached);
    return opened;
}

std::optional<std::string> Handle::readText(const std::string& name, std::uintmax_t bound) const {
    const int in = openToRead(name, bound);
    if (in < 0)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    ssize_t count = 0;
    // Counted as it is read, since a file may grow after it is opened; the loop ends soon after
    // the bound is passed.
    while ((count = ::read(in, buffer, sizeof buffer)) > 0 && text.size() <= bound)
        text.append(buffer, static_cast<std::size_t>(count));
    close(in);
    // A text of exactly bound bytes is returned; one byte more, or a failed read, gives nothing
    // rather than a part.
    if (count < 0 || text.size() > bound)
        return std::nullopt;
    return text;
}

// Empty also for what is missing, is no directory or cannot be listed: a caller to whom that
// matters must ask first, as copyTree does.
Texts Handle::entries(const std::string& name) const {
    const Reached reached = reach(name, true);
    Texts names;
    if (reached.fd >= 0 && S_ISDIR(reached.status.st_mode))
        names = namesIn(reached.fd);
    release(reached);
    return names;
}

Texts Handle::glob(const std::string& pattern) const {
    const std::size_t slash = pattern.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : pattern.substr(0, slash);
    const std::string last = pattern.substr(slash == std::string::npos ? 0 : slash + 1);
    Texts names;
    // FNM_PERIOD keeps "*" from matching names that begin with a dot.
    for (const std::string& entry : entries(directory))
        if (fnmatch(last.c_str(), entry.c_str(), FNM_PERIOD) == 0)
            names.push_back(joinedName(directory, entry));
    // As in a shell, a pattern that matches nothing stands for itself, so the result is not empty
    // and may name what does not exist.
    if (names.empty())
        names.push_back(pattern);
    std::ranges::sort(names);
    return names;
}

// The paths found are relative to name. It lists either directories or regular files; links and
// other kinds are left out of both.
Texts Handle::findBelow(const std::string& name, bool directories, bool depthFirst) const {
    Texts found;
    const std::function<void(const std::string&)> below = [&](const std::string& relative) {
        walk->checkpoint();
        for (const std::string& entry : entries(joinedName(name, relative))) {
            const std::string path = joinedName(relative, entry);
            // Not followed, so that a link to a directory is not entered and cannot lead the
            // search round in a circle.
            const Reached reached = reach(joinedName(name, path), false, true);
            release(reached);
            // Gone since it was listed.
            if (reached.fd < 0)
                continue;
            const bool isDir = S_ISDIR(reached.status.st_mode);
            // Before its contents: a, then a/b. With depthFirst it comes after them instead, a/b
            // and then a, the order in which directories can be removed.
            if (isDir && !depthFirst && directories)
                found.push_back(path);
            if (!isDir && !directories && S_ISREG(reached.status.st_mode))
                found.push_back(path);
            if (isDir)
                below(path);
            if (isDir && depthFirst && directories)
                found.push_back(path);
        }
    };
    below("");
    return found;
}

// ---- Changing

bool Handle::writeText(const std::string& name, const std::string& text, mode_t mode) const {
    // Writes in place: a reader may see the file half written, and a failure leaves it so. Where
    // that matters, write a new name and put it in place with renamed, as Mend.cpp does.
    const Reached parent = reachParent(name);
    const int out = openToWrite(parent, O_TRUNC, mode);
    release(parent);
    if (out >= 0 && ftruncate(out, 0) != 0) {
        close(out);
        return false;
    }
    return written(out, text);
}

bool Handle::appendText(const std::string& name, const std::string& text) const {
    const Reached parent = reachParent(name);
    const int out = openToWrite(parent, O_APPEND, 0644);
    release(parent);
    return written(out, text); // at the end: a file made now is empty
}

bool Handle::removeAll(const std::string& name) const {
    const Reached parent = reachParent(name);
    // With no directory there to hold it, the name is gone already.
    if (parent.fd < 0)
        return parent.error == ENOENT;
    // What the walk remembers of this path would be out of date once the name is removed.
    walk->forget(joinedName(parent.path, parent.name));
    const bool whole = removeAt(walk->checkpoint, parent.fd, parent.name);
    release(parent);
    return whole;
}

bool Handle::removeFile(const std::string& name) const {
    const Reached parent = reachParent(name);
    if (parent.fd < 0)
        return parent.error == ENOENT;
    // Takes a link itself, not what it leads to, and fails on a directory, which is for removeAll.
    const bool removed = unlinkat(parent.fd, parent.name.c_str(), 0) == 0 || errno == ENOENT;
    release(parent);
    return removed;
}

bool Handle::makeDirectory(const std::string& name, mode_t mode) const {
    const Reached parent = reachParent(name);
    bool made = parent.fd >= 0 && mkdirat(parent.fd, parent.name.c_str(), mode) == 0;
    if (made) {
        // mkdirat cuts the mode by the umask, so the new directory is opened, not through a link,
        // and given the mode whole.
        const int fd = openat(parent.fd, parent.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        made = fd >= 0 && fchmod(fd, mode) == 0;
        if (fd >= 0)
            close(fd);
    }
    // makeDirectories and copyTree read errno to tell a directory that was there already, so
    // neither the close nor the release may hide it.
    const int error = errno;
    release(parent);
    errno = error;
    return made;
}

bool Handle::makeDirectories(const std::string& name, mode_t mode) const {
    // Each missing part from the handle's descriptor down, the handle's own missing ones first.
    const Texts parts = partsOf(relative(name));
    // Starts from the descriptor alone: with rest "a" and name "b/c", it makes a, a/b and a/b/c
    // below base.
    Handle from = *this;
    from.rest.clear();
    from.whole = base;
    std::string at;
    for (const std::string& part : parts) {
        at = joinedName(at, part);
        // EEXIST means that something made the name after it was first asked for; a directory
        // there will do, another kind of file will not.
        if (!from.isDirectory(at) && !from.makeDirectory(at, mode) && !(errno == EEXIST && from.isDirectory(at)))
            return false;
    }
    return isDirectory(name);
}

bool Handle::changeMode(const std::string& name, mode_t mode) const {
    // Not followed, so that a link at the name is refused below and the file it leads to keeps its
    // mode.
    const Reached reached = reach(name, false);
    const bool changed =
        reached.fd >= 0 && !S_ISLNK(reached.status.st_mode) && chmod(procPath(reached.fd).c_str(), mode) == 0;
    release(reached);
    return changed;
}

bool Handle::changeOwner(const std::string& name, uid_t uid, gid_t gid) const {
    const Reached reached = reach(name, false);
    // With an empty path and AT_EMPTY_PATH the call acts on what the descriptor holds; for a link,
    // that is the link itself.
    const bool changed =
        reached.fd >= 0 && fchownat(reached.fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
    release(reached);
    return changed;
}

bool Handle::renamed(const std::string& name, const Handle& to, const std::string& toName) const {
    const Reached source = reachParent(name), target = to.reachParent(toName);
    // Both names change, the target's because a rename replaces what is there. The rename fails
    // between filesystems.
    walk->forget(joinedName(source.path, source.name));
    walk->forget(joinedName(target.path, target.name));
    const bool done = source.fd >= 0 && target.fd >= 0 &&
                      renameat(source.fd, source.name.c_str(), target.fd, target.name.c_str()) == 0;
    release(source);
    to.release(target);
    return done;
}

// Unlike renamed, fails where the target exists. Without AT_SYMLINK_FOLLOW, a link at the name is
// itself linked.
bool Handle::linked(const std::string& name, const Handle& to, const std::string& toName) const {
    const Reached source = reachParent(name), target = to.reachParent(toName);
    const bool done = source.fd >= 0 && target.fd >= 0 &&
                      linkat(source.fd, source.name.c_str(), target.fd, target.name.c_str(), 0) == 0;
    release(source);
    to.release(target);
    return done;
}

bool Handle::copyFile(const std::string& name, const Handle& to, const std::string& toName, bool preserve,
                      std::optional<mode_t> mode) const {
    const int in = openToRead(name, FILE_BOUND);
    if (in < 0)
        return false;
    struct stat status {};
    fstat(in, &status);
    // A mode given wins over the source's, even with preserve.
    const mode_t made = mode.value_or(status.st_mode & 07777);
    const Reached parent = to.reachParent(toName);
    // Only the rwx bits at first; setuid, setgid and sticky wait until the contents are whole.
    const int out = openToWrite(parent, O_TRUNC, made & 0777);
    to.release(parent);
    bool whole = out >= 0 && ftruncate(out, 0) == 0;
    char buffer[65536];
    ssize_t count = 0;
    while (whole && (count = ::read(in, buffer, sizeof buffer)) > 0)
        whole = writeAll(out, std::string(buffer, static_cast<std::size_t>(count)));
    // The loop also ends when a read fails, with count -1; only 0 is the end of the file.
    whole = whole && count == 0;
    // Without preserve or a mode, a file that was there keeps its own mode.
    if (whole && (preserve || mode))
        whole = fchmod(out, made) == 0;
    if (whole && preserve) {
        // Only root may give a file away; for others the copy stays the run's user's.
        if (geteuid() == 0)
            whole = fchown(out, status.st_uid, status.st_gid) == 0;
        // Last, as the writes above set the modification time. The result is not asked for: times
        // that cannot be set do not fail the copy.
        const timespec times[2] = {status.st_atim, status.st_mtim};
        futimens(out, times);
    }
    close(in);
    // whole comes last so that out is closed even after a failure, which leaves a partial copy at
    // the target.
    return out >= 0 && close(out) == 0 && whole;
}

// A link is copied as what it leads to, which the walk holds to the rule, so that nothing done to the copy reaches
// through it.
bool Handle::copyTree(const std::string& name, const Handle& to, const std::string& toName, bool preserve) const {
    walk->checkpoint();
    const auto found = statusOf(name);
    if (!found)
        return false;
    // A FIFO, socket or device cannot be copied, and fails the whole tree.
    if (!S_ISDIR(found->st_mode))
        return S_ISREG(found->st_mode) && copyFile(name, to, toName, preserve);
    // Made 0700 so that it can be filled, and is closed to others until it has its own mode below.
    // A directory already there is copied into, and what else it holds stays.
    if (!to.makeDirectory(toName, 0700) && !(errno == EEXIST && to.isDirectory(toName)))
        return false;
    // entries gives nothing for a directory that cannot be read, which would pass here for an
    // empty one and a whole copy.
    if (!accessible(name, R_OK | X_OK))
        return false;
    bool whole = true;
    // Stops at the first failure, unlike removeAt, and leaves what was copied so far.
    for (const std::string& entry : entries(name))
        whole = whole && copyTree(joinedName(name, entry), to, joinedName(toName, entry), preserve);
    const mode_t mode = found->st_mode & 07777;
    // After the contents, since the mode may forbid writing. Without preserve the umask applies:
    // 0775 under 022 gives 0755.
    whole = whole && to.changeMode(toName, preserve ? mode : mode & ~umaskNow());
    if (whole && preserve) {
        if (geteuid() == 0)
            whole = to.changeOwner(toName, found->st_uid, found->st_gid);
        // After the entries are made, as each one made in the directory changes its modification
        // time.
        const Reached reached = to.reach(toName, false);
        const timespec times[2] = {found->st_atim, found->st_mtim};
        if (reached.fd >= 0)
            utimensat(AT_FDCWD, procPath(reached.fd).c_str(), times, 0);
        to.release(reached);
    }
    return whole;
}

} // namespace zem::registering
