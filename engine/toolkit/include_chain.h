// The includes of one configuration (its curves, and its towns with their
// spectra): what they have read, and the documents open in each chain of
// includes. The depth and the read bounds end any cycle of includes, but a
// document that includes itself multiplies the work at every level it reaches,
// so an include of a document that is already open in its own chain (the same
// file, by device and number, under any name) is refused. Whatever the shape of
// the includes, the work of reading them all is bounded by what their documents
// yield, the memory by what the documents open at once hold, and the text that
// they read again of files read before by the text bound of one document.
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
// each kind of document, and the includes of one configuration read at most
// maxIncludeReads files; an include past either bound counts as a missing file.
inline constexpr int maxIncludeDepth = 32;
inline constexpr int maxIncludeReads = 4096;

// Bounds on the work and the memory of the includes of one configuration: on
// what the documents that they read yield together, and on what the documents
// open at once in their chains hold (as much as one document may yield).
struct IncludeLimits {
    // Characters of names and texts, counted as for the bound of one document.
    std::size_t textBytes = std::size_t {1} << 30;
    std::size_t openTextBytes = MarkupLimits{}.maxTextBytes;
    // Nodes.
    std::size_t nodes = 32000000;
    std::size_t openNodes = MarkupLimits{}.maxNodes;
    // Bytes of the files that the includes may read again.
    std::size_t repeatedBytes = MarkupLimits{}.maxTextBytes;
};

// The file an include names, as this platform looks it up: every '\' read as '/'.
std::string includePath(std::string written);

// What the includes of one configuration have read, and the documents open in
// all their chains, outermost first. Used on one thread.
class IncludeBudget {
public:
    explicit IncludeBudget(const IncludeLimits& limits = {}) : limits_(limits) {}

    // What the documents read so far have yielded: characters of names and texts, and nodes.
    std::size_t textBytesYielded() const { return yielded_.textBytes; }
    std::size_t nodesYielded() const { return yielded_.nodes; }

private:
    friend class IncludeChain;
    using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, file number

    // What documents yield: characters of names and texts, and nodes.
    struct Amount {
        std::size_t textBytes = 0;
        std::size_t nodes = 0;
    };

    struct Link {
        Identity identity;
        bool identified;  // a regular file, whose identity is known
        std::string path;
        Amount held;      // what its nodes hold while it is open
    };

    IncludeLimits limits_;
    std::set<Identity> read_;        // every file read so far
    std::vector<Link> open_;         // the documents open in every chain
    Amount held_;                    // what they hold
    Amount yielded_;
    std::size_t repeatedBytes_ = 0;  // bytes of the files read again
    int reads_ = 0;
};

// The documents open in one chain of includes of one kind of document (a
// town's own chain, and each spectrum's chain within it), drawing on the
// budget of their configuration. A document of another kind reads the same
// file without following its includes, so it starts a chain of its own.
class IncludeChain {
public:
    enum class Opened {
        missing,     // past a bound above, or no such file; nothing reported
        refused,     // open in the chain already, or past a bound on the includes; reported
        unreadable,  // larger than or past the bounds of one document; reported, no nodes
        read,        // the nodes are the document's (none for a folder or a device)
    };

    // A chain with a budget of its own, for includes read outside a configuration.
    IncludeChain() : budget_(ownBudget_), base_(0) {}
    // A chain that draws on `budget`, within the chains open in it.
    explicit IncludeChain(IncludeBudget& budget) : budget_(budget), base_(budget.open_.size()) {}
    IncludeChain(const IncludeChain&) = delete;
    IncludeChain& operator=(const IncludeChain&) = delete;

    IncludeBudget& budget() { return budget_; }

    // Reads the file `path` that an include names (includePath), `depth`
    // includes below the element, and appends its first node (`all` false) or
    // every node to `nodes`. A file read stays open in the chain until close().
    Opened open(const std::string& path, int depth, bool all, std::vector<Node>& nodes);

    // Ends the include opened last whose file was read.
    void close();

private:
    // The chain to `path`: this chain's own links, or all the open ones.
    std::string chainTo(const std::string& path, bool withOuterChains) const;

    IncludeBudget ownBudget_;
    IncludeBudget& budget_;
    std::size_t base_;  // the links of the outer chains
};

}  // namespace pelvor
