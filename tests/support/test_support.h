// Helpers shared by the tests: scratch folders, small files, running programs.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/resource.h>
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

// While the object lives, no file that this process writes grows beyond
// `bytes`: a write past that fails as on a full disk (the signal that would end
// the process is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previousLimit_ {};
    struct sigaction previousAction_ {};
};

// While the object lives, the allocation (operator new) after `passing` others
// throws std::bad_alloc, once; every other allocation of the test program is
// the system's own. With `counts`, only the allocations for which it answers
// true are counted and may fail (it is asked on the allocating thread).
class FailingAllocation {
public:
    explicit FailingAllocation(long passing, bool (*counts)() = nullptr);
    ~FailingAllocation();
    // Whether the chosen allocation has failed.
    bool failed() const;
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
};

// While the object lives, the reading of a folder's entry (readdir) after
// `passing` others fails with `error`, once; every other reading of the test
// program is the system's own.
class FailingFolderReading {
public:
    FailingFolderReading(long passing, int error);
    ~FailingFolderReading();
    // Whether the chosen reading has failed.
    bool failed() const;
    FailingFolderReading(const FailingFolderReading&) = delete;
    FailingFolderReading& operator=(const FailingFolderReading&) = delete;
};

// A `shellPrefix` for runProgram that does the same for the program: no file
// it writes grows beyond `blocks` 512-byte blocks. The signal that would end a
// program at that size is left as the system sets it.
std::string fileSizeLimit(int blocks);

// While the object lives, the random parts of the names that this process
// draws for its temporary files (six letters or digits, from the system's
// entropy) are `parts`, in order; once they are used up, the names are random
// again.
class PlannedNameParts {
public:
    explicit PlannedNameParts(std::vector<std::string> parts);
    ~PlannedNameParts();
    PlannedNameParts(const PlannedNameParts&) = delete;
    PlannedNameParts& operator=(const PlannedNameParts&) = delete;
};

// Creates a new file beside `fileName` under a temporary name of its own, writes
// "new" into it and closes it; returns the temporary name, or "" when none
// could be created.
using TemporaryFileMaker = std::string (*)(const std::string& fileName);

// Checks that `make` creates its file exclusively and draws a fresh name past
// what another writer left at the names it drew first: the first names drawn
// are fixed, and at the first two stand a file of someone else's and a link to
// a file outside the folder (each order, and a link that leads nowhere). Neither
// may be followed, emptied nor written; the third name is taken.
void expectFreshTemporaryPastWhatStands(TemporaryFileMaker make);

void writeText(const std::filesystem::path& file, const std::string& content);
// The contents of a regular file; the empty string for anything else, so that
// a device or a FIFO at that name is never read.
std::string readText(const std::filesystem::path& file);

// The names of the entries of `folder`, sorted.
std::set<std::string> namesIn(const std::filesystem::path& folder);

// The number of files this process holds open.
std::size_t openFileCount();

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

// Runs a program of the build with `arguments` in `folder`, with standard input
// closed and its standard output written into `consoleFile` (created afresh,
// or a device such as /dev/full), under a limit of `fileSizeBytes` on the
// files it writes when that is not 0, the signal at that limit left as the
// system sets it. `output` holds its standard error alone; a program ended by
// a signal has the status a shell gives it, 128 and the signal's number.
ProgramRun runProgramWithConsoleIn(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::filesystem::path& folder,
                                   const std::filesystem::path& consoleFile,
                                   std::uint64_t fileSizeBytes = 0);

// A `shellPrefix` for runProgram that holds the program's memory to `megabytes`,
// so that a program that grows without bound fails instead of filling the
// machine. Under AddressSanitizer, which reserves far more address space than it
// uses, its own limit on resident memory stands in.
std::string memoryLimit(int megabytes);

// Runs `work` in a child process that an alarm ends after `seconds`, so that
// work that blocks makes the test fail instead of hanging it; true when the
// child returned true. Only for work that must never wait: no timing is tested.
bool endsInChild(const std::function<bool()>& work, unsigned seconds = 60);

}  // namespace pelvor::test
