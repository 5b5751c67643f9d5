#include "common/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <spawn.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace pelvor::tools {

namespace {

// Whether an entry of the open folder `listing` is a folder, a link being
// followed; an entry whose status cannot be read counts as no folder.
bool isFolder(DIR* listing, const dirent& entry)
{
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    struct stat status {};
    return fstatat(dirfd(listing), entry.d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::vector<std::string> get_all_files_names_within_folder(const std::string& folder, int& error)
{
    std::vector<std::string> names;
    DIR* const listing = opendir(folder.c_str());
    if (listing == nullptr) {
        error = errno;
        return names;
    }
    error = 0;
    try {
        // At the end of the folder readdir leaves errno as it was; a failure sets it.
        for (errno = 0; const dirent* entry = readdir(listing); errno = 0)
            if (!isFolder(listing, *entry))
                names.emplace_back(entry->d_name);
        error = errno;
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    closedir(listing);
    // Part of a folder, sorted, would pass for the whole of it: the entries not
    // read could belong anywhere in the order.
    if (error != 0)
        std::vector<std::string>().swap(names);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

constexpr int newFileMode = 0666;           // less the umask, as a plain open creates files
constexpr int temporaryNameAttempts = 100;  // names tried before giving up
constexpr std::size_t randomNameLength = 6;
constexpr const char* temporaryNameEnd = ".tmp";

// Six letters or digits that no other writer is likely to choose: from the
// system's entropy, else from the clock, the process and a counter. A name
// that is taken after all is only tried again.
std::string randomNamePart()
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> counter {0};
    unsigned char bytes[randomNameLength] {};
    if (getentropy(bytes, sizeof bytes) != 0) {
        std::uint64_t mix =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
            ^ (static_cast<std::uint64_t>(getpid()) << 32)
            ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mix);
            mix = (mix >> 8) | (mix << 56);
        }
    }
    std::string part(randomNameLength, ' ');
    for (std::size_t i = 0; i < randomNameLength; ++i)
        part[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
    return part;
}

// The cause of the first write to the standard output that failed, as the
// system's error number; 0 while none failed.
int consoleWriteError = 0;

// Reads one byte of standard input; false at its end or on an error.
bool readInputByte(char& c)
{
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

}  // namespace

FileKind kindOfFile(const std::string& name)
{
    struct stat status {};
    if (stat(name.c_str(), &status) != 0)
        return FileKind::missing;
    return S_ISREG(status.st_mode) ? FileKind::regular : FileKind::other;
}

int openRegularFileToRead(const std::string& name)
{
    const int descriptor = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0
        || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

int createFileBeside(const std::string& fileName, std::string& temporaryName)
{
    // The name of the file itself is cut where the temporary name would be too long.
    const std::size_t slash = fileName.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t added =
        1 + randomNameLength + std::char_traits<char>::length(temporaryNameEnd);
    const std::size_t nameLength = std::min(fileName.size() - nameStart, NAME_MAX - added);
    const std::string stem = fileName.substr(0, nameStart + nameLength) + '.';
    for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
        std::string name = stem + randomNamePart() + temporaryNameEnd;
        const int descriptor =
            open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode);
        if (descriptor >= 0) {
            temporaryName = std::move(name);
            return descriptor;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void ignoreFileSizeSignal()
{
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

void flushConsole()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && consoleWriteError == 0)
        consoleWriteError = errno != 0 ? errno : EIO;
}

void reportConsoleWriteFailure()
{
    flushConsole();
    if (consoleWriteError == 0 && !std::ferror(stdout) && !std::cout.bad())
        return;
    std::fputs("----------- Error write to the standard output", stderr);
    if (consoleWriteError != 0)
        std::fprintf(stderr, ": %s", std::strerror(consoleWriteError));
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void pauseForKey()
{
    std::cout << "Press any key to continue . . .";
    flushConsole();
    termios saved {};
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
        // One key, without waiting for the line to end and without echo.
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        char key = 0;
        readInputByte(key);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    } else {
        char c = 0;
        while (readInputByte(c) && c != '\n') {
        }
    }
    std::cout << '\n';
    flushConsole();
}

void openWithDesktop(const std::string& file)
{
    // The opener must not write into our console nor hold our output open.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string argument = file;
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    posix_spawnp(&child, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace pelvor::tools
