#pragma once

// What the simulated devices share: the words of their files and commands, the watched file and the main loop. A
// simulator has one thread, so nothing here locks. Bad input raises std::runtime_error.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zem::simulator {

/// The blank-separated words of a line, as views into it. Double quotes keep blanks in a word; # starts a comment.
using Words = std::vector<std::string_view>;

/// The error for a word that is not what was expected in its place.
std::runtime_error unexpected(std::string_view word, std::string_view expected);

/// A word as it stands or, if it is quoted, what is between the quotes with \xNN, \" and \\ decoded.
std::string text(std::string_view word);

/// A decimal or 0x-hexadecimal number that fits `Integer`, which is a 32-bit or an unsigned fixed-width type.
template <typename Integer>
Integer number(std::string_view word);

/// Owns a file descriptor.
class Descriptor {
public:
    Descriptor() = default;
    /// Takes the result of the system call `what`, and raises its error if it failed.
    Descriptor(int descriptor, const std::string& what);
    Descriptor(Descriptor&& other) noexcept : mDescriptor(std::exchange(other.mDescriptor, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    int get() const { return mDescriptor; }

private:
    int mDescriptor = -1;
};

/// A text file that is read again when it has changed. Replacing it by rename() is always noticed; writing it in place
/// is noticed by its size or its time.
class WatchedFile {
public:
    explicit WatchedFile(std::string path) : mPath(std::move(path)) {}

    bool changed() const;
    /// Hands over each line that has words. An error is raised again with the file's name and the line's number.
    void read(const std::function<void(const Words&)>& takeLine);

private:
    std::string mPath;
    Descriptor mFile; // kept open so that no successor can be given the same inode
    struct stat mStatus {};
};

/// A device that is described by a file and answers on a socket.
class Device {
public:
    virtual ~Device() = default;

    /// The socket that becomes readable when a request waits.
    virtual int socket() const = 0;
    /// Replaces the device's contents by the file's, or raises and leaves them alone.
    virtual void load(WatchedFile& file) = 0;
    virtual void serveRequest() = 0;
    /// Carries out a command, which has at least one word, and returns its one-line answer.
    virtual std::string obey(const Words& command) = 0;
};

/// Whether a program's arguments ask for its usage, by --help or -h first. If they do, the usage of `program`, which
/// takes `syntax`, is printed on standard output.
bool printUsageIfAsked(const Words& arguments, std::string_view program, std::string_view syntax);

/// Loads the file, prints `greeting`, and serves requests and the commands on standard input until that ends.
///
/// Changes to the file are taken up before each request; a faulty file is reported on standard error and the last good
/// contents stay. The command `load` reads the file at once and answers "ok". A command that fails answers "error: …".
void run(Device& device, const std::string& path, const std::string& greeting);

} // namespace zem::simulator
