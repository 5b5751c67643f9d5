#include "common/platform.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace pelvor::tools {

namespace fs = std::filesystem;

std::vector<std::string> get_all_files_names_within_folder(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    if (error)
        return names;
    // A listing that breaks off keeps the names read so far.
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::error_code ignored;
        if (!entry->is_directory(ignored))
            names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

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

void pauseForKey()
{
    std::cout << "Press any key to continue . . ." << std::flush;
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
    std::cout << '\n' << std::flush;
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
