#include "toolkit/closing_tags.h"

#include <algorithm>
#include <cstring>

namespace pelvor {

namespace {

constexpr std::size_t none = std::string::npos;
constexpr std::uint32_t noSlot = UINT32_MAX;

// The names that closing tags wait under, each read from its last character
// to its first: a trie whose edges are stretches of the text, so that it holds
// at most two nodes for each name put in. All the names that end at one '>'
// are met in one walk back from it, one step for each character, and names
// are told apart by their characters alone: no two names can be mistaken for
// one, whatever they hold.
class WaitingNames {
public:
    explicit WaitingNames(const char* text) : text_(text), nodes_(1), children_(64) {}

    // Begins the walk over the names that end in front of the '>' at `gt`.
    void startAt(std::size_t gt)
    {
        node_ = 0;
        parent_ = 0;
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
            nodes_.push_back({static_cast<std::uint32_t>(next_ - 1), length, noSlot});
            putChild(node_, leaf);
            parent_ = node_;
            node_ = leaf;
            matched_ = length;
            next_ = from;
            off_ = false;
        }
        return nodes_[node_].top;
    }

    // The characters walked over, all walks together.
    std::size_t walked() const { return walked_; }

private:
    struct Node {
        std::uint32_t high = 0;    // the text position of the edge's first character; the
                                   // edge goes on towards the front of the text
        std::uint32_t length = 0;  // characters on the edge, 0 only for the root
        std::uint32_t top = noSlot;
    };
    struct Child {
        std::uint32_t parent = 0;
        std::uint32_t node = 0;  // 0 for a free place: the root is nobody's child
    };

    unsigned char first(std::uint32_t node) const
    {
        return static_cast<unsigned char>(text_[nodes_[node].high]);
    }

    // Takes the walk towards the front down to `from`, or until it leaves the trie.
    void walk(std::size_t from)
    {
        while (next_ > from && !off_) {
            const auto c = static_cast<unsigned char>(text_[next_ - 1]);
            const Node& node = nodes_[node_];
            if (matched_ < node.length) {
                if (static_cast<unsigned char>(text_[node.high - matched_]) != c) {
                    off_ = true;
                    return;
                }
                ++matched_;
            } else {
                const std::uint32_t child = children_[place(node_, c)].node;
                if (child == 0) {
                    off_ = true;
                    return;
                }
                parent_ = node_;
                node_ = child;
                matched_ = 1;
            }
            --next_;
            ++walked_;
        }
    }

    // Makes the walk stand on a node: an edge it stands within is cut in two.
    void splitAtWalk()
    {
        Node& lower = nodes_[node_];
        if (matched_ == lower.length)
            return;
        const auto upper = static_cast<std::uint32_t>(nodes_.size());
        children_[place(parent_, first(node_))].node = upper;
        const Node cut{lower.high, matched_, noSlot};
        lower.high -= matched_;
        lower.length -= matched_;
        nodes_.push_back(cut);
        putChild(upper, node_);
        node_ = upper;
    }

    // The place of the child of `parent` whose edge begins with `c`, or of the
    // free place where it would go.
    std::size_t place(std::uint32_t parent, unsigned char c) const
    {
        const std::size_t mask = children_.size() - 1;
        std::uint64_t h = (std::uint64_t {parent} << 8 | c) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        while (children_[i].node != 0 && (children_[i].parent != parent || first(children_[i].node) != c))
            i = (i + 1) & mask;
        return i;
    }

    void putChild(std::uint32_t parent, std::uint32_t node)
    {
        children_[place(parent, first(node))] = {parent, node};
        if (++childCount_ * 2 > children_.size()) {
            std::vector<Child> old(children_.size() * 2);
            old.swap(children_);
            for (const Child& child : old)
                if (child.node != 0)
                    children_[place(child.parent, first(child.node))] = child;
        }
    }

    const char* text_;
    std::vector<Node> nodes_;  // the root first
    std::vector<Child> children_;
    std::size_t childCount_ = 0;
    std::size_t walked_ = 0;

    // Where the walk stands: `matched_` characters into the edge of `node_`,
    // whose parent is `parent_`, with the text in front of `next_` still to
    // walk; `off_` once the text leaves the trie there.
    std::uint32_t node_ = 0;
    std::uint32_t parent_ = 0;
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
    std::vector<Waiting> waiting;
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
                    waiting.emplace_back();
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
    work += names.walked();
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
