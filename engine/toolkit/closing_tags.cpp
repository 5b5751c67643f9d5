#include "toolkit/closing_tags.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pelvor {

namespace {

constexpr std::size_t none = std::string::npos;
constexpr std::uint32_t noSlot = UINT32_MAX;

// A growing array kept in blocks: growing it never copies what it holds, so
// that it takes the memory of its elements and of one block more at any time,
// and its elements never move.
template <typename T>
class Blocks {
public:
    T& operator[](std::size_t i) { return blocks_[i >> shift][i & (blockSize - 1)]; }
    const T& operator[](std::size_t i) const { return blocks_[i >> shift][i & (blockSize - 1)]; }
    std::size_t size() const { return size_; }

    void push_back(const T& value)
    {
        if ((size_ & (blockSize - 1)) == 0)
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(blockSize));
        (*this)[size_++] = value;
    }

private:
    static constexpr unsigned shift = 8;
    static constexpr std::size_t blockSize = std::size_t {1} << shift;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// The names that closing tags wait under, each read from its last character
// to its first: a trie whose edges are stretches of the text, so that it holds
// at most two nodes for each name put in. All the names that end at one '>'
// are met in one walk back from it, one step for each character, and names
// are told apart by their characters alone: no two names can be mistaken for
// one, whatever they hold.
//
// The children of a node form a binary tree of their own, keyed by the first
// character of their edges: at the k-th level of that tree a look-up goes on
// by the k-th bit of the character it looks for. So the 8 bits of a character
// end every look-up after at most 9 children compared, whatever the text and
// whatever order the children came in.
class WaitingNames {
public:
    explicit WaitingNames(const char* text) : text_(text) { nodes_.push_back({0, 0, noSlot, 0, {0, 0}}); }

    // Begins the walk over the names that end in front of the '>' at `gt`.
    void startAt(std::size_t gt)
    {
        node_ = 0;
        matched_ = 0;
        next_ = gt;
        off_ = false;
    }

    // Where the name that begins at `from`, in front of every name met before
    // in this walk, keeps the slot of its nearest waiting closing tag (noSlot
    // when none waits); null when the trie holds no such name.
    std::uint32_t* find(std::size_t from)
    {
        walk(from);
        return !off_ && matched_ == nodes_[node_].length ? &nodes_[node_].top : nullptr;
    }

    // The same, putting the name in when it is new.
    std::uint32_t& add(std::size_t from)
    {
        walk(from);
        splitAtWalk();
        if (off_) {
            // The rest of the name leaves the trie here: one new edge holds it.
            const auto length = static_cast<std::uint32_t>(next_ - from);
            const auto leaf = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back({static_cast<std::uint32_t>(next_ - 1), length, noSlot, 0, {0, 0}});
            *childPlace(node_, first(leaf)) = leaf;
            node_ = leaf;
            matched_ = length;
            next_ = from;
            off_ = false;
        }
        return nodes_[node_].top;
    }

    // The characters compared, all walks together: those of the edges and the
    // children looked at on the way.
    std::size_t compared() const { return compared_; }

private:
    struct Node {
        std::uint32_t high;    // the text position of the edge's first character; the
                               // edge goes on towards the front of the text
        std::uint32_t length;  // characters on the edge, 0 only for the root
        std::uint32_t top;
        std::uint32_t child;    // the top of the tree of its children, 0 for none: the
                                // root is nobody's child
        std::uint32_t side[2];  // the two halves below it in its parent's tree of children
    };

    unsigned char first(std::uint32_t node) const
    {
        return static_cast<unsigned char>(text_[nodes_[node].high]);
    }

    // The link that holds the child of `parent` whose edge begins with `c`,
    // or the free link where it would go.
    std::uint32_t* childPlace(std::uint32_t parent, unsigned char c)
    {
        std::uint32_t* place = &nodes_[parent].child;
        for (unsigned bit = 1;; bit <<= 1) {
            ++compared_;
            if (*place == 0 || first(*place) == c)
                return place;
            place = &nodes_[*place].side[(c & bit) != 0 ? 1 : 0];
        }
    }

    // Takes the walk towards the front down to `from`, or until it leaves the trie.
    void walk(std::size_t from)
    {
        while (next_ > from && !off_) {
            const auto c = static_cast<unsigned char>(text_[next_ - 1]);
            const Node& node = nodes_[node_];
            if (matched_ < node.length) {
                ++compared_;
                if (static_cast<unsigned char>(text_[node.high - matched_]) != c) {
                    off_ = true;
                    return;
                }
                ++matched_;
            } else {
                const std::uint32_t child = *childPlace(node_, c);
                if (child == 0) {
                    off_ = true;
                    return;
                }
                node_ = child;
                matched_ = 1;
            }
            --next_;
        }
    }

    // Makes the walk stand on a node: an edge it stands within is cut in two.
    // The node keeps its place among its parent's children with the upper
    // part; a new node below it takes the lower part with what hangs there.
    void splitAtWalk()
    {
        Node& upper = nodes_[node_];
        if (matched_ == upper.length)
            return;
        const auto lower = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back({upper.high - matched_, upper.length - matched_, upper.top, upper.child, {0, 0}});
        upper.length = matched_;
        upper.top = noSlot;
        upper.child = lower;
    }

    const char* text_;
    Blocks<Node> nodes_;  // the root first
    std::size_t compared_ = 0;

    // Where the walk stands: `matched_` characters into the edge of `node_`,
    // with the text in front of `next_` still to walk; `off_` once the text
    // leaves the trie there.
    std::uint32_t node_ = 0;
    std::uint32_t matched_ = 0;
    std::size_t next_ = 0;
    bool off_ = false;
};

// The last `c` in [from, end) of `text`, or none. The search goes back in
// pieces, so that no call looks at more of the text than lies behind the hit.
std::size_t findBack(const char* text, char c, std::size_t from, std::size_t end)
{
    constexpr std::size_t piece = 4096;
    while (end > from) {
        const std::size_t begin = end - std::min(piece, end - from);
        const void* hit = memrchr(text + begin, c, end - begin);
        if (hit != nullptr)
            return static_cast<std::size_t>(static_cast<const char*>(hit) - text);
        end = begin;
    }
    return none;
}

}  // namespace

bool ClosingTagIndex::build(const std::string& text, std::size_t nearSpan, std::size_t& work)
{
    pairs_.clear();
    if (text.size() >= UINT32_MAX)
        return false;
    const char* s = text.data();
    work += text.size();

    // The tags are met from the back: a closing tag waits, on a stack of its
    // name, for the nearest opening tag of that name in front of it. This pairs
    // them as the walk from each opening tag over the rest of the text does.
    struct Waiting {
        std::uint32_t position;  // the closing tag's '<'
        std::uint32_t below;     // the next closing tag of the name further back, or noSlot;
                                 // for a free slot, the next free slot
    };
    Blocks<Waiting> waiting;
    std::uint32_t freeSlot = noSlot;
    WaitingNames names(s);

    std::size_t gt = findBack(s, '>', 0, text.size());
    while (gt != none) {
        const std::size_t previousGt = findBack(s, '>', 0, gt);
        const std::size_t segment = previousGt == none ? 0 : previousGt + 1;
        names.startAt(gt);
        for (std::size_t lt = findBack(s, '<', segment, gt); lt != none; lt = findBack(s, '<', segment, lt)) {
            const std::size_t n = gt - lt - 1;  // the name, between '<' and '>'
            if (n == 0)
                continue;
            // As a closing tag of the name behind its '/' (never the name of
            // the same tag as an opening tag, which is one character longer).
            if (s[lt + 1] == '/' && n > 1) {
                std::uint32_t& top = names.add(lt + 2);
                std::uint32_t slot = freeSlot;
                if (slot == noSlot) {
                    slot = static_cast<std::uint32_t>(waiting.size());
                    waiting.push_back({});
                } else {
                    freeSlot = waiting[slot].below;
                }
                waiting[slot] = {static_cast<std::uint32_t>(lt), top};
                top = slot;
            }
            // As an opening tag: take the nearest waiting closing tag of the name.
            std::uint32_t* top = names.find(lt + 1);
            if (top != nullptr && *top != noSlot) {
                const std::uint32_t slot = *top;
                const std::size_t closing = waiting[slot].position;
                *top = waiting[slot].below;
                waiting[slot].below = freeSlot;
                freeSlot = slot;
                if (closing + n + 3 > gt + 1 + nearSpan)
                    pairs_.emplace_back(static_cast<std::uint32_t>(lt), static_cast<std::uint32_t>(closing));
            }
        }
        gt = previousGt;
    }
    work += names.compared();
    std::reverse(pairs_.begin(), pairs_.end());
    return true;
}

std::size_t ClosingTagIndex::farClosing(std::size_t lt) const
{
    const auto hit = std::lower_bound(pairs_.begin(), pairs_.end(), lt,
                                      [](const auto& pair, std::size_t at) { return pair.first < at; });
    return hit != pairs_.end() && hit->first == lt ? hit->second : none;
}

}  // namespace pelvor
