// The includes of one configuration (its curves, and its towns with their
// spectra): what they have read, the documents open in each chain of includes,
// and the documents kept to be used again. A document that includes itself
// multiplies the work at every level it reaches, so an include of a document
// that is already open in its own chain (the same file, by device and number,
// under any name) is refused. Whatever the shape of the includes, they open a
// bounded number of files to a bounded depth, and read a bounded number of
// bytes from them; the work of turning those bytes into nodes and of reading
// the nodes is bounded by what the documents yield, the memory by what the
// documents open at once and the documents kept hold.
//
// A document's nodes depend on its file alone, not on who includes it: the
// nodes of a document read a second time are kept, and a later include of the
// same file (the same device, number and size, read the same way) uses them
// without reading the file again. Many towns that share one spectrum document
// thus read it twice, however many they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "toolkit/markup.h"
#include "toolkit/platform.h"

namespace pelvor {

// Includes nest at most maxIncludeDepth deep below their top-level element in
// each kind of document, and the includes of one configuration open at most
// maxIncludeReads files; an include past either bound is refused.
inline constexpr int maxIncludeDepth = 32;
inline constexpr int maxIncludeReads = 4096;

// Bounds on the work and the memory of the includes of one configuration.
// Nodes, and characters of names and texts, are counted as for the bounds of
// one document (MarkupLimits).
struct IncludeLimits {
    // What the documents yield at their first read, and each time an element
    // of the configuration (a curve, or a town with its spectra) includes the
    // same file again.
    std::size_t textBytes = std::size_t {1} << 30;
    std::size_t nodes = 32000000;
    // What documents read for earlier elements yield again for later ones: as
    // much as one document may yield, for each of 128 elements (more towns
    // than a run may have, each sharing a document of any size).
    std::size_t sharedTextBytes = 128 * MarkupLimits{}.maxTextBytes;
    std::size_t sharedNodes = 128 * MarkupLimits{}.maxNodes;
    // What the documents open at once in the chains hold (as much as one document may yield).
    std::size_t openTextBytes = MarkupLimits{}.maxTextBytes;
    std::size_t openNodes = MarkupLimits{}.maxNodes;
    // What the documents kept to be used again hold (as much as one document may yield).
    std::size_t keptTextBytes = MarkupLimits{}.maxTextBytes;
    std::size_t keptNodes = MarkupLimits{}.maxNodes;
    // Bytes of the files that the includes read, and of the files they read again.
    std::size_t fileBytes = std::size_t {1} << 30;
    std::size_t repeatedBytes = MarkupLimits{}.maxTextBytes;
};

// The file an include names, as this platform looks it up: every '\' read as '/'.
std::string includePath(std::string written);

// What the includes of one configuration have read, the documents open in all
// their chains, outermost first, and the documents kept. Used on one thread.
class IncludeBudget {
public:
    explicit IncludeBudget(const IncludeLimits& limits = {}) : limits_(limits) {}

    // Starts the includes of another element of the configuration: what it
    // includes of the documents that earlier elements read is shared with them.
    void startElement() { ++element_; }

    // What the documents have yielded at their first reads and again within
    // an element: characters of names and texts, and nodes.
    std::size_t textBytesYielded() const { return yielded_.textBytes; }
    std::size_t nodesYielded() const { return yielded_.nodes; }
    // Bytes of the files read, first reads included.
    std::size_t fileBytesRead() const { return fileBytes_; }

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

    // A document kept: the file, its size at the open, and whether every node
    // or the first one was read.
    struct KeptKey {
        Identity identity;
        std::uint64_t bytes;
        bool all;
        bool operator<(const KeptKey& other) const
        {
            return std::tie(identity, bytes, all) < std::tie(other.identity, other.bytes, other.all);
        }
    };
    struct Kept {
        std::shared_ptr<const std::vector<Node>> nodes;
        Amount amount;
        std::uint64_t lastUse;
    };

    // Keeps the nodes of a document read again, making room by dropping the
    // documents used longest ago; one larger than the bound is not kept.
    void keep(const KeptKey& key, const std::shared_ptr<const std::vector<Node>>& nodes, Amount amount);

    IncludeLimits limits_;
    std::map<Identity, std::uint64_t> read_;  // every file read so far, and the element that included it last
    std::map<KeptKey, Kept> kept_;
    Amount keptHeld_;                // what the documents kept hold
    std::vector<Link> open_;         // the documents open in every chain
    Amount held_;                    // what they hold
    Amount yielded_;
    Amount sharedYielded_;           // yielded again for later elements
    std::size_t fileBytes_ = 0;      // bytes of the files read
    std::size_t repeatedBytes_ = 0;  // bytes of the files read again
    int reads_ = 0;
    std::uint64_t element_ = 0;
    std::uint64_t uses_ = 0;
};

// The documents open in one chain of includes of one kind of document (a
// town's own chain, and each spectrum's chain within it), drawing on the
// budget of their configuration. A document of another kind reads the same
// file without following its includes, so it starts a chain of its own.
class IncludeChain {
public:
    enum class Opened {
        missing,     // no such file; nothing reported
        refused,     // open in the chain already, or past a bound on the includes; reported
        unreadable,  // larger than or past the bounds of one document; reported, no nodes
        read,        // the nodes are the document's (none for a folder or a device)
    };

    // One include: what came of it and the nodes read. A document read stays
    // open in its chain while the Include lives, whatever ends its scope.
    class Include {
    public:
        ~Include();
        Include(const Include&) = delete;
        Include& operator=(const Include&) = delete;

        Opened outcome() const { return outcome_; }
        // The document's first node (`all` false) or all its nodes; empty unless read.
        const std::vector<Node>& nodes() const;

    private:
        friend class IncludeChain;
        explicit Include(Opened outcome, std::shared_ptr<const std::vector<Node>> nodes = nullptr,
                         IncludeChain* chain = nullptr) noexcept
            : outcome_(outcome), nodes_(std::move(nodes)), chain_(chain)
        {
        }

        Opened outcome_;
        std::shared_ptr<const std::vector<Node>> nodes_;
        IncludeChain* chain_;  // the chain to close when a document was read
    };

    // A chain with a budget of its own, for includes read outside a configuration.
    IncludeChain() : budget_(ownBudget_), base_(0) {}
    // A chain that draws on `budget`, within the chains open in it.
    explicit IncludeChain(IncludeBudget& budget) : budget_(budget), base_(budget.open_.size()) {}
    IncludeChain(const IncludeChain&) = delete;
    IncludeChain& operator=(const IncludeChain&) = delete;

    IncludeBudget& budget() { return budget_; }

    // Reads the file `path` that an include names (includePath), `depth`
    // includes below the element: its first node (`all` false) or every node.
    [[nodiscard]] Include open(const std::string& path, int depth, bool all);

private:
    // Ends the include opened last whose file was read.
    void close() noexcept;

    // Reports the include of `path` as past a bound or in a cycle.
    Include refuse(const std::string& path, const std::string& reason, bool withOuterChains) const;

    // The chain to `path`: this chain's own links, or all the open ones.
    std::string chainTo(const std::string& path, bool withOuterChains) const;

    IncludeBudget ownBudget_;
    IncludeBudget& budget_;
    std::size_t base_;  // the links of the outer chains
};

}  // namespace pelvor
