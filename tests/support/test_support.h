// Helpers shared by the tests: scratch folders, small files, running programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelvor::test {

// A fresh, empty folder below the build tree, removed when the object dies.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& label);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Makes `folder` the working folder while the object lives.
class WorkingDir {
public:
    explicit WorkingDir(const std::filesystem::path& folder);
    ~WorkingDir();
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

private:
    std::filesystem::path previous_;
};

void writeText(const std::filesystem::path& file, const std::string& content);
std::string readText(const std::filesystem::path& file);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// The first line of `log` that `console` does not show after the lines before
// it, with its line end; empty when the console shows every line of the log in
// the log's order. The console may hold more between them, even text ahead of
// a line on the same physical line (a console-only text without a line end).
std::string firstLineOffConsole(const std::string& log, const std::string& console);

// Two different tag names of one length whose polynomial hashes are equal:
// the hash of a name c[0] c[1] ... c[n-1] is the sum of (c[i] + 1) 1000003^i
// modulo 2^61 - 1. Names joined from them share a hash too, as long as they
// are as long as each other.
extern const char* const namesOfOneHash[2];
std::uint64_t polynomialHash(const std::string& name);

// Every name of `parts` pieces, each piece one of `names` (all of one length).
std::vector<std::string> joinedNames(const std::vector<std::string>& names, int parts);

// Output and exit status of a finished program.
struct ProgramRun {
    int exitStatus = -1;
    std::string output;  // standard output and standard error, interleaved
};

// Runs a program of the build (by target name) with `arguments` in `folder`,
// with standard input closed. A `shellPrefix` stands in the shell's command
// line just before the program (a limit such as "ulimit -v 1048576 && ", or an
// environment setting).
ProgramRun runProgram(const std::string& program, const std::string& arguments,
                      const std::filesystem::path& folder, const std::string& shellPrefix = "");

// A `shellPrefix` for runProgram that holds the program's memory to `megabytes`,
// so that a program that grows without bound fails instead of filling the
// machine. Under AddressSanitizer, which reserves far more address space than it
// uses, its own limit on resident memory stands in.
std::string memoryLimit(int megabytes);

}  // namespace pelvor::test
