// Mending a server's repository after a full disk, with the server stopped.
//
// SFCB keeps the instances of a class in a file of records, with a text index beside it, CLASS.idx: a line for each
// record, "LENGTH KEYLENGTH KEYS SIZE OFFSET" with CR LF, LENGTH that of the line in bytes, and blanks between as SFCB
// writes them (it pads a line that it rewrites in place). A full disk cuts the file of records, and the last records
// with it, while their lines stay whole; and it may cut the index's last line. OpenPegasus leaves an empty rollback
// file, and a file of instances longer than its index covers.
//
// A mend replaces each file that it changes by a new one renamed into place, under a journal beside the repository,
// .zem-register.undo, which holds the repository as it was by hard links, as SFCB's rebuilds journal it: a run that
// fails or is stopped puts it back whole, and one that was killed is put back by the next run.
#include "Register.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::registering {

namespace {

const std::string JOURNAL = ".zem-register.undo";
// Where sfcbd reads its configuration without -c, and its registrationDir where that names none.
const std::string SFCB_CONFIGURATION = "/etc/sfcb/sfcb.cfg", SFCB_REGISTRATION = "/var/lib/sfcb/registration";

// One line of an SFCB index: its bytes, line end included, its keys as far as they go, and where its record lies.
struct Record {
    std::string line, keys;
    std::uint64_t length = 0, size = 0, offset = 0;
    bool whole = true;     // false for a last line that the end of the index cuts
    bool keysWhole = true; // and, for such a line, whether its keys came whole before the cut
};

// What a mend changes: each file that it replaces, with what it holds then, each that it removes, by their names in
// the directory that holds the repository, and its words.
struct Mending {
    std::vector<std::pair<std::string, std::string>> replaced;
    Texts removed, lines;
};

enum class Read { Whole, Cut, Unreadable };

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The line of the index that starts at, as a record; at is then past its line end. A line that the index's end cuts
// is the prefix of one of LENGTH bytes: any other that cannot be read, why in the message.
Read recordAt(const std::string& text, std::size_t& at, Record& record, std::string& why) {
    const std::size_t start = at;
    const auto blanks = [&] {
        const std::size_t from = at;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        return at > from && at < text.size();
    };
    const auto number = [&](std::uint64_t& value) {
        const std::size_t from = at;
        value = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - from < 18)
            value = value * 10 + static_cast<std::uint64_t>(text[at++] - '0');
        return at > from && (at == text.size() || !std::isdigit(static_cast<unsigned char>(text[at])));
    };
    std::uint64_t keyLength = 0;
    if (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        blanks();
    bool read = number(record.length) && blanks() && number(keyLength) && keyLength > 0 && blanks();
    if (read) {
        record.keys = text.substr(at, keyLength);
        at += record.keys.size();
        record.keysWhole = record.keys.size() == keyLength;
        read = record.keysWhole && blanks() && number(record.size) && blanks() && number(record.offset);
    }
    const bool numbered = read;
    if (read && at < text.size() && text[at] == '\r')
        ++at;
    read = read && at < text.size() && text[at] == '\n';
    if (read) {
        record.line = text.substr(start, ++at - start);
        return Read::Whole;
    }
    if (at >= text.size() && text.size() - start < std::max<std::uint64_t>(record.length, 1)) {
        record.whole = false;
        record.keysWhole = record.keysWhole && !record.keys.empty();
        return Read::Cut;
    }
    why = numbered ? "it holds more after its size and offset"
                   : "it is not \"LENGTH KEYLENGTH KEYS SIZE OFFSET\", as SFCB writes its indexes";
    return Read::Unreadable;
}

// The records of an index, in its order; where a line cannot be read, nothing, and which line and why in unreadable.
std::vector<Record> recordsOf(const std::string& text, std::string& unreadable) {
    std::vector<Record> records;
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        Record record;
        std::string why;
        const Read read = recordAt(text, at, record, why);
        if (read == Read::Unreadable) {
            unreadable = "line " + std::to_string(number) + " cannot be read: " + why;
            return {};
        }
        records.push_back(std::move(record));
    }
    return records;
}

// What one index and its file of records need: the records that the file cuts out of the index, each said, and the
// file cut to the end of those left.
void mendClass(const Handle& directory, const std::string& index, const std::string& text, Mending& mending) {
    const std::string data = index.substr(0, index.size() - 4), named = directory / data;
    std::string unreadable;
    const std::vector<Record> records = recordsOf(text, unreadable);
    const auto status = directory.statusOf(data);
    const std::uint64_t size = status && S_ISREG(status->st_mode) ? static_cast<std::uint64_t>(status->st_size) : 0;
    std::string kept;
    std::uint64_t end = 0;
    for (const Record& record : records) {
        if (record.whole && record.offset + record.size <= size) {
            kept += record.line;
            end = std::max(end, record.offset + record.size);
        } else if (record.keysWhole) {
            mending.lines.push_back(named + ": the record of " + record.keys + " is cut: taken out of its index");
        } else {
            mending.lines.push_back(named + ": the last line of its index is cut " +
                                    (record.keys.empty()
                                         ? "before its keys: taken out; register again the library whose change met "
                                           "the full disk"
                                         : "within its keys, which begin " + record.keys +
                                               ": taken out; register again the library whose keys begin so") +
                                    ", with its own settings");
        }
    }
    if (kept.size() != text.size())
        mending.replaced.emplace_back(index, kept);
    if (status && size > end) {
        mending.lines.push_back(named + ": " + std::to_string(size) + " bytes, cut to " + std::to_string(end));
        mending.replaced.emplace_back(data, directory.readText(data).value_or("").substr(0, end));
    }
}

// Each index of a class in the repository, at every depth, read whole before anything changes: where one cannot be,
// the run fails, naming each that cannot, and changes nothing.
Mending sfcbMending(const Handle& directory) {
    Texts indexes, unreadable;
    for (const std::string& file : directory.findBelow("repository", false))
        if (endsWith(file, ".idx") && baseName(file) != "qualifiers.idx")
            indexes.push_back("repository/" + file);
    std::ranges::sort(indexes);
    Mending mending;
    for (const std::string& index : indexes) {
        const auto text = directory.readText(index);
        std::string why;
        if (text)
            recordsOf(*text, why);
        if (!text || !why.empty())
            unreadable.push_back(shown(directory / index) + ": " + (text ? why : "cannot be read"));
        else
            mendClass(directory, index, *text, mending);
    }
    if (!unreadable.empty())
        fail(joined(unreadable, "\n") + "\nzem-register: see what " +
             (unreadable.size() == 1 ? "that line holds" : "those lines hold") +
             ", and mend the index by hand: a line that cannot be read is not one that a full disk cut");
    return mending;
}

// What OpenPegasus's repository needs: each empty rollback file removed, and each file of instances cut to the end of
// what its index covers ("FREE HASH OFFSET SIZE KEY" after a first line), or named where it is short of that.
Mending pegasusMending(const Handle& home) {
    Mending mending;
    Texts files = home.findBelow("repository", false);
    std::ranges::sort(files);
    for (const std::string& file : files)
        if (const auto status = home.statusOf("repository/" + file);
            endsWith(file, ".rollback") && status && status->st_size == 0) {
            mending.removed.push_back("repository/" + file);
            mending.lines.push_back(home / ("repository/" + file) + ": 0 bytes, removed");
        }
    for (const std::string& file : files) {
        const Texts parts = partsOf(file);
        const std::string data = "repository/" + file.substr(0, file.size() - 4) + ".instances";
        if (parts.size() != 3 || parts[1] != "instances" || !endsWith(file, ".idx") || !home.isFile(data))
            continue;
        const Texts lines = linesOf(home.readText("repository/" + file).value_or(""));
        std::uint64_t end = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const Texts fields = fieldsOf(lines[i]);
            const auto numeric = [](const std::string& field) {
                return !field.empty() && field.size() < 19 && std::ranges::all_of(field, isDigit);
            };
            if (fields.size() >= 4 && numeric(fields[2]) && numeric(fields[3]))
                end = std::max<std::uint64_t>(end, std::stoull(fields[2]) + std::stoull(fields[3]));
        }
        const auto status = home.statusOf(data);
        const auto size = static_cast<std::uint64_t>(status ? status->st_size : 0);
        if (size != end)
            mending.lines.push_back(home / data + ": " + std::to_string(size) + " bytes, " +
                                    (size > end ? "cut to " : "short of ") + std::to_string(end));
        if (size > end)
            mending.replaced.emplace_back(data, home.readText(data).value_or("").substr(0, end));
    }
    return mending;
}

// ---- The journal

// The tree as it is, by hard links (by copies where the filesystem takes none), its directories of the same modes and
// owners.
bool mirrored(const Handle& directory, const std::string& from, const std::string& to) {
    const auto status = directory.statusOf(from);
    if (!status || !S_ISDIR(status->st_mode) || !directory.makeDirectory(to, 0700))
        return false;
    bool whole = true;
    for (const std::string& name : directory.entries(from)) {
        const std::string path = from + "/" + name, copy = to + "/" + name;
        if (directory.isDirectory(path) && !directory.isLink(path))
            whole = whole && mirrored(directory, path, copy);
        else
            whole =
                whole && (directory.linked(path, directory, copy) || directory.copyFile(path, directory, copy, true));
    }
    return whole && directory.changeMode(to, status->st_mode & 07777) &&
           (geteuid() != 0 || directory.changeOwner(to, status->st_uid, status->st_gid));
}

// Puts back the repository that a mend's journal in the directory holds, or finishes one that was done; false where
// it could not.
bool putBack(const Handle& directory) {
    const std::string kept = JOURNAL + "/repository";
    bool whole = directory.removeAll(JOURNAL + ".new") && directory.removeAll(".zem-register.done");
    if (!directory.isDirectory(JOURNAL))
        return whole;
    if (directory.isLink(kept) || !directory.isDirectory(kept))
        return false;
    return directory.removeAll("repository") && directory.renamed(kept, directory, "repository") &&
           directory.removeAll(JOURNAL) && whole;
}

void rollbackIn(Run& run, const Handle& directory) {
    if (!putBack(directory)) {
        run.done.push_back("Left " + directory / "repository" + " half mended: its journal, " + JOURNAL + ",");
        run.done.push_back("holds what it held, and the next run puts that back");
    }
}

// Puts the text in place of the file, by a new file renamed over it, with the old one's mode and owner.
void replace(Run& run, const Handle& directory, const std::string& name, const std::string& text) {
    const auto old = directory.statusOf(name);
    const std::string fresh = name + ".zem-register-new";
    if (!old || !directory.writeText(fresh, text, old->st_mode & 07777) ||
        (run.uid == 0 && !directory.changeOwner(fresh, old->st_uid, old->st_gid)) ||
        !directory.renamed(fresh, directory, name))
        fail("cannot write " + shown(directory / name) + run.fullNote({dirName(directory / name)}));
    run.checkSignals();
}

// Makes the changes under the journal, in the directory that holds the repository, and then says them. Where there is
// none to make, it says what it found, if anything, and changes nothing.
void mend(Run& run, const Handle& directory, const Mending& mending) {
    if (mending.replaced.empty() && mending.removed.empty()) {
        for (const std::string& line : mending.lines)
            run.say(line);
        return;
    }
    const std::string next = JOURNAL + ".new";
    bool journalled = directory.makeDirectory(next, 0700) && directory.writeText(next + "/had-repository", "", 0600) &&
                      mirrored(directory, "repository", next + "/repository");
    // SFCB's registrations, which its runs put back with the repository.
    for (const std::string name : {"providerRegister", ".zem-register.built"})
        if (journalled && directory.exists(name))
            journalled = directory.linked(name, directory, next + "/" + name) ||
                         directory.copyFile(name, directory, next + "/" + name, true);
    if (!journalled)
        fail("cannot write a journal in " + shown(directory.path()) + run.fullNote({directory.path()}));
    run.rollback = [&run, directory] { rollbackIn(run, directory); };
    if (!directory.renamed(next, directory, JOURNAL))
        fail("cannot write a journal in " + shown(directory.path()));
    for (const std::string& name : mending.removed)
        if (!directory.removeFile(name))
            fail("cannot remove " + shown(directory / name));
    for (const auto& [name, text] : mending.replaced)
        replace(run, directory, name, text);
    // Done: from here on the journal is only removed.
    if (!directory.renamed(JOURNAL, directory, ".zem-register.done"))
        fail("cannot remove the journal " + shown(directory / JOURNAL));
    run.rollback = nullptr;
    directory.removeAll(".zem-register.done");
    for (const std::string& line : mending.lines)
        run.did(line);
}

// ---- Whether sfcbd runs on a directory, as far as the kernel tells: each read by name, whoever's it is, and only
// asked.

std::string linkOf(const std::string& path) {
    char target[4096];
    const ssize_t count = readlink(path.c_str(), target, sizeof target);
    return count > 0 ? std::string(target, static_cast<std::size_t>(count)) : "";
}

// A file, of at most bound bytes; nothing where it is none or larger.
std::string readByName(const std::string& path, std::size_t bound) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    std::string text;
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char buffer[65536];
        ssize_t count = 0;
        while (text.size() <= bound && (count = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(count));
    }
    if (fd >= 0)
        close(fd);
    return text.size() > bound ? "" : text;
}

bool isSfcbd(const std::string& pid) {
    std::string program = linkOf("/proc/" + pid + "/exe");
    if (endsWith(program, " (deleted)"))
        program.resize(program.size() - 10);
    return !program.empty() && baseName(program) == "sfcbd";
}

// The registration directory of an sfcbd, by the configuration file that its command line names, or SFCB's own; none
// where sfcbd has written a provider's name over its command line, as it does in most of its processes.
std::string configuredFor(const std::string& pid) {
    const std::string line = readByName("/proc/" + pid + "/cmdline", 1 << 16);
    Texts words;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find('\0', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty() || baseName(words[0]) != "sfcbd")
        return "";
    std::string configuration = SFCB_CONFIGURATION;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (startsWith(words[i], "provider:"))
            return "";
        if ((words[i] == "-c" || words[i] == "--config-file") && i + 1 < words.size())
            configuration = words[i + 1];
        else if (startsWith(words[i], "--config-file="))
            configuration = words[i].substr(14);
        else if (startsWith(words[i], "-c") && words[i].size() > 2)
            configuration = words[i].substr(2);
    }
    const std::string here = "/proc/" + pid + "/cwd/";
    std::string directory = SFCB_REGISTRATION;
    for (const std::string& entry :
         linesOf(readByName((startsWith(configuration, "/") ? "" : here) + configuration, 1 << 20)))
        if (const Texts fields = fieldsOf(entry); fields.size() >= 2 && fields[0] == "registrationDir:")
            directory = fields[1];
    return (startsWith(directory, "/") ? "" : here) + directory;
}

// Whether the sfcbd holds a file below the directory open, works in it, or is configured for it.
bool runsOn(const std::string& pid, const std::string& directory) {
    const std::string proc = "/proc/" + pid;
    if (startsWith(linkOf(proc + "/cwd") + "/", directory + "/"))
        return true;
    if (DIR* fds = opendir((proc + "/fd").c_str())) {
        bool holds = false;
        while (const dirent* entry = readdir(fds))
            holds = holds || startsWith(linkOf(proc + "/fd/" + entry->d_name), directory + "/");
        closedir(fds);
        if (holds)
            return true;
    }
    struct stat configured {
    }, given{};
    const std::string named = configuredFor(pid);
    return !named.empty() && stat(named.c_str(), &configured) == 0 && stat(directory.c_str(), &given) == 0 &&
           configured.st_dev == given.st_dev && configured.st_ino == given.st_ino;
}

std::string parentOf(const std::string& pid) {
    const std::string stat = readByName("/proc/" + pid + "/stat", 4096);
    const std::size_t end = stat.rfind(") ");
    const Texts fields = end == std::string::npos ? Texts{} : fieldsOf(stat.substr(end + 2));
    return fields.size() > 1 ? fields[1] : "";
}

// Fails where an sfcbd runs on the directory, naming its first process, which a SIGTERM stops.
void refuseWhileSfcbdRuns(const std::string& directory) {
    DIR* processes = opendir("/proc");
    Texts first;
    while (const dirent* entry = processes ? readdir(processes) : nullptr) {
        std::string pid = entry->d_name;
        if (!std::ranges::all_of(pid, isDigit) || !isSfcbd(pid) || !runsOn(pid, directory))
            continue;
        for (std::string parent = parentOf(pid); !parent.empty() && isSfcbd(parent); parent = parentOf(pid))
            pid = parent;
        if (!contains(first, pid))
            first.push_back(pid);
    }
    if (processes)
        closedir(processes);
    if (!first.empty())
        fail("sfcbd runs on " + shown(directory) + " (its first process " + joined(first, ", ") +
             "), and would write over what a mend changes: stop it, with SIGTERM to that process, then run this again");
}

} // namespace

// SFCB's registration directory that --registration-dir names, mended under its lock.
void sfcbMend(Run& run) {
    const Handle directory = run.declared({"the registration directory", run.registrationGiven, Reach::Tree});
    if (!directory.isDirectory("repository"))
        fail(shown(directory.path()) + " holds no repository: give the directory that sfcbd's registrationDir names");
    run.exclusive(directory, "SFCB's registration directory " + directory.path());
    run.walkAgain();
    refuseWhileSfcbdRuns(directory.path());
    sfcbPutBack(run, directory);
    mend(run, directory, sfcbMending(directory));
}

// OpenPegasus's repository in its home, mended; the run holds the home's lock.
void pegasusMend(Run& run, const Handle& home) {
    const bool journalled = home.lexists(JOURNAL);
    if (!putBack(home))
        fail("cannot put back what a mend that was killed had begun to change in " + shown(home / "repository"));
    if (journalled)
        run.did("Put back what a run that was killed had begun to change in " + home.path());
    if (!home.isDirectory("repository"))
        fail("PEGASUS_HOME " + shown(home.path()) + " holds no repository: give the server's home");
    mend(run, home, pegasusMending(home));
}

// A run that changes OpenPegasus through the server, which runs, leaves a mend's journal to a mend, with the server
// stopped.
void refuseHalfMended(const Handle& home) {
    if (home.lexists(JOURNAL))
        fail("a mend of " + shown(home / "repository") + " was stopped midway, and its journal " + JOURNAL +
             " holds the repository as it was: stop the server, run zem-register -t pegasus --mend, which puts it "
             "back and mends it, and start the server again");
}

} // namespace zem::registering
