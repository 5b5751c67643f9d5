// The includes of one top-level element (a configuration curve, or a town with
// its spectra): what they have read, and the documents open in each chain of
// includes. An include of a document that is already open in its own chain
// (the same file, by device and number, under any name) would read without end
// and is refused. What the includes read once more, of the files they read
// before, is bounded by the text bound of one document, so that a document
// included many times at each of many levels cannot multiply the work;
// includes that never read a file twice are never refused by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/markup.h"
#include "toolkit/platform.h"

namespace pelvor {

// Includes nest at most maxIncludeDepth deep below their top-level element in
// each kind of document, and the includes of one element read at most
// maxIncludeReads files; an include past either bound counts as a missing file.
inline constexpr int maxIncludeDepth = 32;
inline constexpr int maxIncludeReads = 4096;

// Bytes of the files that the includes of one element may read again.
inline constexpr std::size_t maxRepeatedIncludeBytes = MarkupLimits{}.maxTextBytes;

// The file an include names, as this platform looks it up: every '\' read as '/'.
std::string includePath(std::string written);

// What the includes of one top-level element have read. Used on one thread.
class IncludeBudget {
private:
    friend class IncludeChain;
    using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, file number

    std::set<Identity> read_;        // every file read so far
    std::size_t repeatedBytes_ = 0;  // bytes of the files read again
    int reads_ = 0;
};

// The documents open in one chain of includes of one kind of document (a
// town's own chain, and each spectrum's chain within it), drawing on the
// budget of their top-level element. A document of another kind reads the
// same file without following its includes, so it starts a chain of its own.
class IncludeChain {
public:
    enum class Opened {
        missing,     // past a bound above, or no such file; nothing reported
        refused,     // open in the chain already, or past the bound on text read again; reported
        unreadable,  // larger than the text bound; reported, the text is empty
        read,        // the text is the file's (empty for a folder or a device)
    };

    // A chain with a budget of its own, for a top-level element of one kind.
    IncludeChain() : budget_(ownBudget_) {}
    // A chain within the element whose budget is `budget`.
    explicit IncludeChain(IncludeBudget& budget) : budget_(budget) {}
    IncludeChain(const IncludeChain&) = delete;
    IncludeChain& operator=(const IncludeChain&) = delete;

    IncludeBudget& budget() { return budget_; }

    // Reads the file `path` that an include names (includePath), `depth`
    // includes below the element. A file read stays open in the chain until close().
    Opened open(const std::string& path, int depth, std::string& text);

    // Ends the include opened last whose file was read.
    void close() { chain_.pop_back(); }

private:
    struct Link {
        IncludeBudget::Identity identity;
        bool identified;  // a regular file whose status was read
        std::string path;
    };

    // The chain from the element's first include to `path`, for a message.
    std::string chainTo(const std::string& path) const;

    IncludeBudget ownBudget_;
    IncludeBudget& budget_;
    std::vector<Link> chain_;
};

}  // namespace pelvor
