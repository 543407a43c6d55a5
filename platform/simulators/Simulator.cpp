/*
 * Cuts text into words and numbers, and drives a simulated device from one poll loop. run() loads
 * the device's file, then sleeps until the socket or standard input is ready: a request passes
 * through takeUpChanges() to serveRequest(), a command line through split() to answer(). Lines of
 * the file take the same split() in WatchedFile::read(). Words are views, so the text behind them
 * has to outlive their use. Faults travel as std::runtime_error, which takeUpChanges() and
 * answer() turn into messages, so that a bad file or command does not end the loop.
 */
#include "Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <system_error>

namespace zem::simulator {
namespace {

Words split(std::string_view line) {
    constexpr std::string_view BLANKS = " \t\r";
    Words words;
    // A # counts only where a word would start: a#b is one word, but in a #b the rest is dropped.
    for (auto start = line.find_first_not_of(BLANKS); start != line.npos && line[start] != '#';) {
        auto end = start;
        for (bool quoted = false; end < line.size() && (quoted || BLANKS.find(line[end]) == BLANKS.npos); ++end) {
            // Inside quotes a backslash takes the next character with it, so \" does not close
            // them. After a backslash that ends the line, end is one past the size; substr()
            // clamps that and the next search finds nothing.
            if (line[end] == '"')
                quoted = !quoted;
            else if (quoted && line[end] == '\\')
                ++end;
        }
        words.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(BLANKS, end);
    }
    return words;
}

/// Appends what one read() yields, and tells whether the input goes on.
bool readMore(int descriptor, std::string& input) {
    std::array<char, 16384> buffer;
    const auto length = ::read(descriptor, buffer.data(), buffer.size());
    if (length < 0)
        throw std::system_error(errno, std::generic_category(), "read");
    input.append(buffer.data(), length);
    return length > 0;
}

void takeUpChanges(Device& device, WatchedFile& file) {
    try {
        // WatchedFile::read() records the file's status before it parses, so a faulty file is
        // reported once and not tried again until it changes.
        if (file.changed())
            device.load(file);
    } catch (const std::runtime_error& error) {
        std::cerr << error.what() << '\n';
    }
}

std::string answer(Device& device, WatchedFile& file, const Words& command) {
    try {
        if (command.empty())
            throw unexpected("", "a command");
        // Handled here because obey() is not given the file.
        if (command != Words{"load"})
            return device.obey(command);
        device.load(file);
        return "ok";
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

} // namespace

std::runtime_error unexpected(std::string_view word, std::string_view expected) {
    return std::runtime_error("expected " + std::string(expected) + ", found '" + std::string(word) + "'");
}

std::string text(std::string_view word) {
    if (!word.starts_with('"'))
        return std::string(word);
    std::string result;
    // Runs until just the closing quote is left. An earlier quote, a missing one or an unknown
    // escape raises.
    for (auto rest = word.substr(1); rest != "\"";) {
        if (rest.starts_with("\\x") && rest.size() >= 4) {
            // For \x41 this parses 0x41 and appends 'A'; number() raises if either character is
            // not a hexadecimal digit.
            result += static_cast<char>(number<std::uint8_t>(std::string("0x").append(rest.substr(2, 2))));
            rest.remove_prefix(4);
        } else if (rest.starts_with("\\\"") || rest.starts_with("\\\\")) {
            result += rest[1];
            rest.remove_prefix(2);
        } else if (rest.empty() || rest[0] == '\\' || rest[0] == '"') {
            throw unexpected(word, "a quoted text");
        } else {
            result += rest[0];
            rest.remove_prefix(1);
        }
    }
    return result;
}

template <typename Integer>
Integer number(std::string_view word) {
    const bool hexadecimal = word.starts_with("0x");
    const auto digits = word.substr(hexadecimal ? 2 : 0);
    Integer value{};
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value, hexadecimal ? 16 : 10);
    // from_chars() stops quietly at the first character it cannot use, so 12a is caught by the
    // check of end. For 8 bits, 256 is out of range.
    if (error != std::errc{} || end != digits.end())
        throw unexpected(word, "a number of " + std::to_string(8 * sizeof value) + " bits");
    return value;
}

// The template's body is visible only in this file, so another integer type needs its own line
// here to link.
template std::uint8_t number(std::string_view);
template std::uint16_t number(std::string_view);
template std::int32_t number(std::string_view);
template std::uint32_t number(std::string_view);
template std::uint64_t number(std::string_view);

Descriptor::Descriptor(int descriptor, const std::string& what) : mDescriptor(descriptor) {
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), what);
}

// The previous descriptor moves into other and is closed by its destructor.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    std::swap(mDescriptor, other.mDescriptor);
    return *this;
}

Descriptor::~Descriptor() {
    if (mDescriptor >= 0)
        ::close(mDescriptor);
}

// A path that stat() cannot reach counts as unchanged, so the loaded contents stay while the file
// is missing.
bool WatchedFile::changed() const {
    struct stat now {};
    return ::stat(mPath.c_str(), &now) == 0 &&
           (now.st_ino != mStatus.st_ino || now.st_size != mStatus.st_size ||
            now.st_mtim.tv_sec != mStatus.st_mtim.tv_sec || now.st_mtim.tv_nsec != mStatus.st_mtim.tv_nsec);
}

void WatchedFile::read(const std::function<void(const Words&)>& takeLine) {
    // The status is taken from the open descriptor, and before the contents, so that a write
    // during the reading can still show up in changed().
    mFile = Descriptor(::open(mPath.c_str(), O_RDONLY), mPath);
    ::fstat(mFile.get(), &mStatus);
    std::string contents;
    while (readMore(mFile.get(), contents)) {
    }
    // Now every line ends with a newline, so the +1 below never runs past the end, even if the
    // file's last line has none.
    contents += '\n';

    std::string_view rest = contents;
    for (int lineNumber = 1; !rest.empty(); ++lineNumber) {
        const auto line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(line.size() + 1);
        try {
            // The words point into contents, which is gone when read() returns: takeLine has to
            // copy what it keeps.
            if (const Words words = split(line); !words.empty())
                takeLine(words);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(mPath + ":" + std::to_string(lineNumber) + ": " + error.what());
        }
    }
}

bool printUsageIfAsked(const Words& arguments, std::string_view program, std::string_view syntax) {
    if (arguments.empty() || (arguments[0] != "--help" && arguments[0] != "-h"))
        return false;
    std::cout << "usage: " << program << ' ' << syntax << "\n       " << program << " -h | --help\n";
    return true;
}

void run(Device& device, const std::string& path, const std::string& greeting) {
    WatchedFile file(path);
    // Not caught here: a file that is faulty at the start ends run() before the greeting.
    device.load(file);
    std::cout << greeting << std::endl;

    std::array sources{pollfd{device.socket(), POLLIN, 0}, pollfd{STDIN_FILENO, POLLIN, 0}};
    auto& [requests, commands] = sources;
    std::string input;
    for (bool inputGoesOn = true; inputGoesOn;) {
        if (::poll(sources.data(), sources.size(), -1) < 0)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (requests.revents != 0) {
            takeUpChanges(device, file);
            device.serveRequest();
        }
        // poll() reports a hang-up without being asked. Once the data is used up, readMore()
        // returns false and the loop ends after the commands already received.
        if (commands.revents != 0)
            inputGoesOn = readMore(STDIN_FILENO, input);
        // An unfinished line waits for its rest: of "gets\ncou", gets is answered and "cou" stays.
        // The line is erased only after its answer, since the words point into it.
        for (auto end = input.find('\n'); end != input.npos; end = input.erase(0, end + 1).find('\n'))
            std::cout << answer(device, file, split(std::string_view(input).substr(0, end))) << std::endl;
    }
}

} // namespace zem::simulator
