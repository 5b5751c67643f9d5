// The small layer through which the companion tools reach the operating system:
// the directory listing, the kinds of files, opening and creating files, the
// file-size signal, the console's failures, the "pause" prompt and the
// desktop's opener.
#pragma once

#include <string>
#include <vector>

namespace pelvor::tools {

// The names of the entries of `folder` that are not folders (a link counts as
// what it leads to), sorted by name so that runs are repeatable, and `error`
// 0. A folder that cannot be listed whole gives no names at all, and `error`
// is the cause as the system's error number: that of opening the folder or of
// reading an entry, at the start or part-way, or ENOMEM when the names cannot
// get their memory.
std::vector<std::string> get_all_files_names_within_folder(const std::string& folder, int& error);

// What a name stands for, a link being followed to what it leads to.
enum class FileKind {
    missing,  // nothing, a link that leads nowhere, or a status that cannot be read
    regular,  // a regular file
    other,    // a folder, a FIFO, a device, a socket
};
FileKind kindOfFile(const std::string& name);

// Opens `name` for reading, but only when it is a regular file or a link to
// one: the open never waits, and the opened file itself is checked, so a FIFO
// or a device put in its place meanwhile is refused as well. The descriptor,
// or -1.
int openRegularFileToRead(const std::string& name);

// Creates a new, empty file for writing beside `fileName`, in the same folder,
// under a name of its own: the name of `fileName` (cut where the whole would be
// too long), a dot, six random letters or digits and ".tmp". The file is
// created exclusively, never through a link nor by opening a file that exists,
// with the permissions a plain open for writing gives (mode 0666 less the
// umask). The descriptor, with `temporaryName` set to its name, or -1.
int createFileBeside(const std::string& fileName, std::string& temporaryName);

// Makes a write that would take a file past the process's file-size limit
// fail, as on a full disk, where the system would otherwise end the process
// (SIGXFSZ): the writer then sees the failure and reports it.
void ignoreFileSizeSignal();

// The console (std::cout) writes through the C library's standard output,
// which drops what a failed write held. Flushes it and keeps the cause of the
// first failure for reportConsoleWriteFailure: every console line that must
// be shown at once is flushed through here.
void flushConsole();

// Flushes the console; when a write to it has failed, now or before (a full
// disk, a file-size limit), prints "----------- Error write to the standard
// output: <cause>" (without the cause when none was seen) and a line end on
// the standard error.
void reportConsoleWriteFailure();

// Prints "Press any key to continue . . ." and waits for one key (on a terminal)
// or one line of standard input; returns at once at the end of the input.
void pauseForKey();

// Hands `file` to the desktop's opener (xdg-open) as a separate process, without
// a shell and without waiting for it; failures are ignored.
void openWithDesktop(const std::string& file);

}  // namespace pelvor::tools
