// The command over the stand-in server: one request from the command line, or one a line from standard input.

#include "Output.h"
#include "Server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

namespace {

using namespace zem::server;
using Words = std::vector<std::string>;

constexpr const char* USAGE = R"(usage: zemcim [--repository DIR] [--json] REQUEST
       zemcim [--repository DIR] --json -      one request a line, as a JSON array of its words
       zemcim -h | --help                      this text

Without --repository DIR, nothing is kept from one zemcim to the next: each starts empty and forgets what it registered.
A PATH is Class.Key="value",Key="value", with \", \\ and \xNN inside values; a reference key holds a quoted PATH.
The exit status is the CMPI status. A REQUEST is one of:

)";

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

std::filesystem::path directory(const char* variable, const char* besideProgram) {
    const char* chosen = std::getenv(variable);
    if (chosen && *chosen)
        return chosen;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / besideProgram).lexically_normal();
}

// Plain output for people, where a failure stands alone: the values are held until the request has succeeded. A
// method may return a value and then fail, as the registration methods return 0 whatever their status, and a real
// server then answers with the failure alone.
class ValuesUnlessFailed : public PlainOutput {
public:
    using PlainOutput::PlainOutput;

    void value(const Value& value) override { mValues.push_back(value); }

    // Writes the values held, unless the request failed.
    const Status& end(const Status& status) {
        if (status.code == CMPI_RC_OK)
            for (const Value& value : mValues)
                PlainOutput::value(value);
        return status;
    }

private:
    std::vector<Value> mValues;
};

class Command {
public:
    int run(Words words) {
        try {
            return start(std::move(words));
        } catch (const std::exception&) {
            return finish(currentFailure());
        }
    }

private:
    int start(Words words) {
        Options options{directory("ZEM_SCHEMA_DIR", "../share/zem/schema"), directory("ZEM_PROVIDER_DIR", "../lib")};
        auto word = words.begin();
        for (; word != words.end() && (word->starts_with("--") || *word == "-h"); ++word) {
            if (*word == "--help" || *word == "-h") {
                print(USAGE + requestForms());
                return 0;
            }
            if (*word == "--json")
                mIsJson = true;
            else if (*word != "--repository")
                throw Error(CMPI_RC_ERR_INVALID_PARAMETER, "unknown option " + mention(*word) + "; try --help");
            else if (++word == words.end() || word->empty())
                throw Error(CMPI_RC_ERR_INVALID_PARAMETER, "--repository needs a directory");
            else
                options.repositoryDir = *word;
        }
        words.erase(words.begin(), word);

        Server server(options);
        if (words == Words{"-"})
            return serveLines(server);
        if (mIsJson)
            return finish(server.execute(words, mJson));
        ValuesUnlessFailed plain(print);
        return finish(plain.end(server.execute(words, plain)));
    }

    int serveLines(Server& server) {
        if (!mIsJson)
            throw Error(CMPI_RC_ERR_INVALID_PARAMETER, "reading requests from standard input needs --json");
        for (std::string line; !std::ferror(stdout) && std::getline(std::cin, line);) {
            const auto words = nlohmann::json::parse(line, nullptr, false);
            if (words.is_array() && std::all_of(words.begin(), words.end(), std::mem_fn(&nlohmann::json::is_string)))
                finish(server.execute(words.get<Words>(), mJson));
            else
                finish({CMPI_RC_ERR_INVALID_PARAMETER, "the line is not a JSON array of strings"});
        }
        return std::ferror(stdout) ? CMPI_RC_ERR_FAILED : CMPI_RC_OK;
    }

    // Ends a reply and gives its exit status.
    int finish(const Status& status) {
        if (mIsJson)
            mJson.status(status);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fputs("zemcim: cannot write the output\n", stderr);
            return CMPI_RC_ERR_FAILED;
        }
        if (!mIsJson && status.code != CMPI_RC_OK)
            std::fprintf(stderr, "zemcim: %s\n", describe(status).c_str());
        return status.code;
    }

    bool mIsJson = false;
    JsonOutput mJson{print};
};

} // namespace

int main(int argc, char** argv) {
    return Command().run({argv + std::min(argc, 1), argv + argc});
}
