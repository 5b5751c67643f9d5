/*
 * Supports the tests with process-wide hooks and helpers. It replaces the global operator new and
 * delete and interposes getentropy and readdir. Through shared atomics and a locked queue, the
 * guards FailingAllocation, FailingFolderReading and PlannedNameParts can fail a chosen allocation
 * or folder reading, or plan the random part of temporary names. Each guard sets that state in its
 * constructor and resets it in its destructor. Other guards give scratch folders, a changed
 * working folder and a file-size limit, and the remaining helpers read and write files, hash and
 * join names, and run programs by shell or by fork and exec.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The queue is shared by every thread that draws entropy, so it is taken and changed only under
// this lock.
std::mutex plannedPartsLock;
std::deque<std::string> plannedParts;  // random parts of the next names drawn

constexpr char nameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A countdown: with 2, the first two readings see 2 and 1 and pass, the third sees 0 and fails,
// and later ones see negative values and pass.
std::atomic<long> readingsBeforeFailure {-1};  // negative: none fails
std::atomic<int> readingError {0};
std::atomic<bool> readingFailed {false};

std::atomic<long> allocationsBeforeFailure {-1};  // negative: none fails
// A predicate lets a guard count only the allocations it picks.
std::atomic<bool (*)()> allocationCounts {nullptr};  // null: every allocation counts
std::atomic<bool> allocationFailed {false};

// Every allocation of a test program passes through here, so that a
// FailingAllocation can choose one to fail; every form that pairs with the
// plain ones is replaced alike, so that each block is freed as it was taken.
void* allocate(std::size_t bytes)
{
    // The relaxed load is only a quick check; fetch_sub alone decides which call fails, and the
    // counter then stays negative, so only one allocation fails.
    if (allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0) {
        bool (*const counts)() = allocationCounts.load();
        if ((counts == nullptr || counts()) && allocationsBeforeFailure.fetch_sub(1) == 0) {
            allocationFailed = true;
            throw std::bad_alloc();
        }
    }
    // malloc of zero bytes may return null, so at least one byte is asked for, keeping a zero-size
    // new from throwing.
    if (void* memory = std::malloc(bytes > 0 ? bytes : 1))
        return memory;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t bytes) noexcept
{
    try {
        return allocate(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the answer of a non-throwing allocation that fails
    }
}

}  // namespace

// Every draw of entropy of a test program passes through here, so that a
// PlannedNameParts can choose the random part of the next temporary names: a
// byte that is a letter's place in the alphabet of the names draws that letter.
extern "C" int getentropy(void* buffer, std::size_t length)
{
    {
        const std::lock_guard<std::mutex> lock(plannedPartsLock);
        // A planned part is used only when its length matches the request; any other draw goes to
        // the C library.
        if (!plannedParts.empty() && plannedParts.front().size() == length) {
            auto* bytes = static_cast<unsigned char*>(buffer);
            for (std::size_t i = 0; i < length; ++i)
                bytes[i] = static_cast<unsigned char>(
                    std::string_view(nameAlphabet).find(plannedParts.front()[i]));
            plannedParts.pop_front();
            return 0;
        }
    }
    using Draw = int (*)(void*, std::size_t);
    // RTLD_NEXT finds the next definition after this one, which is looked up once and kept.
    static const Draw draw = reinterpret_cast<Draw>(dlsym(RTLD_NEXT, "getentropy"));
    return draw(buffer, length);
}

// Every reading of a folder's entry of a test program passes through here, so
// that a FailingFolderReading can choose one to fail.
extern "C" dirent* readdir(DIR* folder)
{
    if (readingsBeforeFailure.load(std::memory_order_relaxed) >= 0
        && readingsBeforeFailure.fetch_sub(1) == 0) {
        readingFailed = true;
        // Returning null with errno set is how readdir reports a failed reading, as opposed to the
        // end of the folder.
        errno = readingError.load();
        return nullptr;
    }
    using Read = dirent* (*)(DIR*);
    static const Read read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "readdir"));
    return read(folder);
}

// The throwing forms go through allocate and the nothrow forms through allocateOrNull, so one
// counter sees them all.
void* operator new(std::size_t bytes)
{
    return allocate(bytes);
}

void* operator new[](std::size_t bytes)
{
    return allocate(bytes);
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocateOrNull(bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocateOrNull(bytes);
}

// Blocks come from malloc in allocate, so each delete form frees them with free.
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

namespace pelvor::test {

namespace fs = std::filesystem;

namespace {

std::string shellQuoted(const std::string& s)
{
    // Each embedded quote closes the quoted text, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : s) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

ScratchDir::ScratchDir(const std::string& label)
{
    // The process id and the counter keep names apart across objects and across test programs
    // running at once.
    static std::atomic<int> counter {0};
    path_ = fs::path(PELVOR_BINARY_DIR) / "scratch"
            / (label + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // A folder left by an earlier run with the same name is cleared first.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(path_, ignored);
}

// The current folder is saved in the initializer list, before it is changed.
WorkingDir::WorkingDir(const fs::path& folder) : previous_(fs::current_path())
{
    fs::current_path(folder);
}

WorkingDir::~WorkingDir()
{
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes)
{
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGXFSZ, &ignore, &previousAction_) != 0 || getrlimit(RLIMIT_FSIZE, &previousLimit_) != 0)
        throw std::runtime_error("cannot limit the size of files");
    rlimit limit = previousLimit_;
    // Only the soft limit is lowered, so the saved limit can be put back.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("cannot limit the size of files");
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit and the signal action are restored in the reverse of the order they were set.
    setrlimit(RLIMIT_FSIZE, &previousLimit_);
    sigaction(SIGXFSZ, &previousAction_, nullptr);
}

FailingAllocation::FailingAllocation(long passing, bool (*counts)())
{
    allocationFailed = false;
    allocationCounts = counts;
    // The counter is armed last, after the flag and the predicate are in place.
    allocationsBeforeFailure = passing;
}

FailingAllocation::~FailingAllocation()
{
    // The counter is disarmed before the predicate is cleared.
    allocationsBeforeFailure = -1;
    allocationCounts = nullptr;
}

bool FailingAllocation::failed() const
{
    return allocationFailed;
}

FailingFolderReading::FailingFolderReading(long passing, int error)
{
    readingFailed = false;
    readingError = error;
    readingsBeforeFailure = passing;
}

FailingFolderReading::~FailingFolderReading()
{
    readingsBeforeFailure = -1;
}

bool FailingFolderReading::failed() const
{
    return readingFailed;
}

std::string fileSizeLimit(int blocks)
{
    return "ulimit -f " + std::to_string(blocks) + " && ";
}

PlannedNameParts::PlannedNameParts(std::vector<std::string> parts)
{
    for (const std::string& part : parts)
        if (part.find_first_not_of(nameAlphabet) != std::string::npos)
            throw std::invalid_argument("not a part of a temporary name: " + part);
    const std::lock_guard<std::mutex> lock(plannedPartsLock);
    plannedParts.assign(parts.begin(), parts.end());
}

PlannedNameParts::~PlannedNameParts()
{
    const std::lock_guard<std::mutex> lock(plannedPartsLock);
    plannedParts.clear();
}

// The planned parts make the first two names drawn land on entries already present: a file, a link
// to a file outside, or a link to nothing. The maker must pass both and create the third name. The
// check then confirms that the victim is untouched, the dangling target was not created, the first
// two entries are unchanged and the folder holds nothing else.
void expectFreshTemporaryPastWhatStands(TemporaryFileMaker make)
{
    enum class Left { file, link, danglingLink };
    const Left orders[][2] = {{Left::file, Left::link},
                              {Left::link, Left::file},
                              {Left::danglingLink, Left::file}};
    for (const auto& order : orders) {
        const std::string label =
            "left " + std::to_string(static_cast<int>(order[0])) + ", "
            + std::to_string(static_cast<int>(order[1]));
        ScratchDir outside("fresh-temporary-outside");
        const fs::path victim = outside / "victim";
        writeText(victim, "not to be touched");
        ScratchDir dir("fresh-temporary");
        const PlannedNameParts plan({"AAAAAA", "BBBBBB", "CCCCCC"});
        const fs::path drawn[] = {dir / "table.txt.AAAAAA.tmp", dir / "table.txt.BBBBBB.tmp"};
        for (int i = 0; i < 2; ++i) {
            if (order[i] == Left::file)
                writeText(drawn[i], "someone's");
            else
                fs::create_symlink(order[i] == Left::link ? victim : outside / "nowhere",
                                   drawn[i]);
        }

        EXPECT_EQ(make((dir / "table.txt").string()), (dir / "table.txt.CCCCCC.tmp").string())
            << label;
        EXPECT_EQ(readText(dir / "table.txt.CCCCCC.tmp"), "new") << label;
        EXPECT_EQ(readText(victim), "not to be touched") << label;
        EXPECT_FALSE(fs::exists(outside / "nowhere")) << label;
        for (int i = 0; i < 2; ++i) {
            if (order[i] == Left::file)
                EXPECT_EQ(readText(drawn[i]), "someone's") << label;
            else
                EXPECT_TRUE(fs::is_symlink(drawn[i])) << label;
        }
        EXPECT_EQ(namesIn(dir.path()),
                  (std::set<std::string> {"table.txt.AAAAAA.tmp", "table.txt.BBBBBB.tmp",
                                          "table.txt.CCCCCC.tmp"}))
            << label;
    }
}

void writeText(const fs::path& file, const std::string& content)
{
    // Binary mode writes the content byte for byte.
    std::ofstream out(file, std::ios::binary);
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    out << content;
}

std::string readText(const fs::path& file)
{
    std::error_code error;
    // A missing file, or an entry that is not a regular file, reads as an empty string.
    if (!fs::is_regular_file(file, error))
        return {};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Found by lattice reduction over the differences of the characters.
const char* const namesOfOneHash[2] = {"niagfaafbdaop", "nakaaqbaaaiaa"};

// Reads the name from its last character to its first: hash = hash × 1000003 + byte + 1, modulo
// 2^61 - 1, so "a" gives 98. The 128-bit product avoids overflow, since a hash below 2^61 times
// 1000003 exceeds 64 bits.
std::uint64_t polynomialHash(const std::string& name)
{
    constexpr std::uint64_t prime = (std::uint64_t {1} << 61) - 1;
    __extension__ using Wide = unsigned __int128;
    std::uint64_t hash = 0;
    for (auto c = name.rbegin(); c != name.rend(); ++c)
        hash = static_cast<std::uint64_t>(
            (static_cast<Wide>(hash) * 1000003 + static_cast<unsigned char>(*c) + 1) % prime);
    return hash;
}

std::vector<std::string> joinedNames(const std::vector<std::string>& names, int parts)
{
    // It starts from one empty string, so zero parts give {""}; each part multiplies the count by
    // the number of names, with the earlier parts varying slowest.
    std::vector<std::string> joined{""};
    for (int i = 0; i < parts; ++i) {
        std::vector<std::string> longer;
        for (const std::string& front : joined)
            for (const std::string& name : names)
                longer.push_back(front + name);
        joined.swap(longer);
    }
    return joined;
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::size_t openFileCount()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"),
                                                  fs::directory_iterator()));
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, and a last line without one still counts.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each line of the log must be found in the console after the end of the previous match. For log
// "a\nb\n" and console "a\nx\n", this returns "b\n"; it returns an empty string when every line is
// found.
std::string firstLineOffConsole(const std::string& log, const std::string& console)
{
    std::size_t from = 0;
    for (const std::string& line : linesOf(log)) {
        const std::size_t at = console.find(line + "\n", from);
        if (at == std::string::npos)
            return line + "\n";
        from = at + line.size() + 1;
    }
    return "";
}

ProgramRun runProgram(const std::string& program, const std::string& arguments,
                      const fs::path& folder, const std::string& shellPrefix)
{
    const fs::path executable = fs::path(PELVOR_PROGRAM_DIR) / program;
    // The arguments go in unquoted, so the shell splits them; standard input comes from /dev/null
    // and standard error joins the output.
    const std::string command = "cd " + shellQuoted(folder.string()) + " && " + shellPrefix
                                + shellQuoted(executable.string()) + " " + arguments
                                + " </dev/null 2>&1";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    // A run ended by a signal reports -1; a run whose popen fails is returned as constructed.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ProgramRun runProgramWithConsoleIn(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const fs::path& folder, const fs::path& consoleFile,
                                   std::uint64_t fileSizeBytes)
{
    const std::string executable = (fs::path(PELVOR_PROGRAM_DIR) / program).string();
    std::vector<char*> argv {const_cast<char*>(executable.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ProgramRun run;
    int errors[2];
    if (pipe(errors) != 0)
        return run;
    // Flushing before fork keeps buffered output from being written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return run;
    if (child == 0) {
        close(errors[0]);
        const int input = open("/dev/null", O_RDONLY);
        const int console = open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const rlimit limit {fileSizeBytes, fileSizeBytes};
        // The child reads /dev/null, writes standard output to the console file and standard error
        // to the pipe. It exits with 126 if any of that setup fails and with 127 if execv returns.
        if (input < 0 || console < 0 || dup2(input, STDIN_FILENO) < 0
            || dup2(console, STDOUT_FILENO) < 0 || dup2(errors[1], STDERR_FILENO) < 0
            || chdir(folder.c_str()) != 0 || std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR
            || (fileSizeBytes > 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0))
            _exit(126);
        execv(executable.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its copy of the write end, so the reading loop sees end of file once the
    // child's copies close.
    close(errors[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    close(errors[0]);
    int status = 0;
    // The wait is retried when a signal interrupts it.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return run;
    run.exitStatus = WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : -1;
    return run;
}

std::string memoryLimit(int megabytes)
{
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the limit goes through its resident-memory option instead of the
    // address-space limit of ulimit -v.
    return "ASAN_OPTIONS=hard_rss_limit_mb=" + std::to_string(megabytes) + " ";
#else
    // ulimit -v takes kilobytes, hence megabytes × 1024.
    return "ulimit -v " + std::to_string(megabytes * 1024) + " && ";
#endif
}

bool endsInChild(const std::function<bool()>& work, unsigned seconds)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        alarm(seconds);  // its default action ends the child
        // _exit ends the child without running the parent's exit handlers; only a normal exit with
        // status 0 counts as success, so a child ended by the alarm gives false.
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pelvor::test
