// The small layer through which the companion tools reach the operating system:
// the directory listing, the "pause" prompt and the desktop's opener.
#pragma once

#include <string>
#include <vector>

namespace pelvor::tools {

// The names of the entries of `folder` that are not folders, sorted by name so
// that runs are repeatable; empty when the folder cannot be listed.
std::vector<std::string> get_all_files_names_within_folder(const std::string& folder);

// Prints "Press any key to continue . . ." and waits for one key (on a terminal)
// or one line of standard input; returns at once at the end of the input.
void pauseForKey();

// Hands `file` to the desktop's opener (xdg-open) as a separate process, without
// a shell and without waiting for it; failures are ignored.
void openWithDesktop(const std::string& file);

}  // namespace pelvor::tools
