#include "toolkit/closing_tags.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace pelvor {

namespace {

constexpr std::size_t none = std::string::npos;
constexpr std::uint32_t noSlot = UINT32_MAX;

// Hashes of names as polynomials modulo the prime 2^61 - 1, built from the
// back: a name's hash follows from the hash of its tail in one step, so the
// names of all the '<' that share one '>' cost one walk over the tag.
constexpr std::uint64_t hashPrime = (std::uint64_t {1} << 61) - 1;
constexpr std::uint64_t hashBase = 1000003;

std::uint64_t prepend(std::uint64_t tailHash, unsigned char c)
{
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(tailHash) * hashBase + c + 1u;
    std::uint64_t h = static_cast<std::uint64_t>(product & hashPrime)
                      + static_cast<std::uint64_t>(product >> 61);
    if (h >= hashPrime)
        h -= hashPrime;
    return h;
}

struct NameKey {
    std::uint64_t hash;
    std::size_t length;
    bool operator==(const NameKey&) const = default;
};

struct NameKeyHash {
    std::size_t operator()(const NameKey& key) const
    {
        return static_cast<std::size_t>(key.hash ^ (key.length * 0x9E3779B97F4A7C15ull));
    }
};

// The last `c` in [from, end) of `text`, or none.
std::size_t findBack(const char* text, char c, std::size_t from, std::size_t end)
{
    if (from >= end)
        return none;
    const void* hit = memrchr(text + from, c, end - from);
    return hit == nullptr ? none : static_cast<std::size_t>(static_cast<const char*>(hit) - text);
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
        std::uint32_t below;     // the next closing tag of the name further back, or noSlot
    };
    std::vector<Waiting> waiting;
    std::vector<std::uint32_t> freeSlots;
    std::unordered_map<NameKey, std::uint32_t, NameKeyHash> tops;
    std::size_t compared = 0;

    std::size_t gt = findBack(s, '>', 0, text.size());
    while (gt != none) {
        const std::size_t previousGt = findBack(s, '>', 0, gt);
        const std::size_t segment = previousGt == none ? 0 : previousGt + 1;
        std::uint64_t hash = 0;  // of [hashed, gt)
        std::size_t hashed = gt;
        for (std::size_t lt = findBack(s, '<', segment, gt); lt != none; lt = findBack(s, '<', segment, lt)) {
            const std::size_t n = gt - lt - 1;  // the name, between '<' and '>'
            if (n == 0)
                continue;
            while (hashed > lt + 2)
                hash = prepend(hash, static_cast<unsigned char>(s[--hashed]));
            const std::uint64_t tailHash = hash;  // of [lt + 2, gt)
            hash = prepend(hash, static_cast<unsigned char>(s[--hashed]));

            // As an opening tag: take the nearest waiting closing tag of the name.
            if (!tops.empty()) {
                const auto top = tops.find(NameKey {hash, n});
                if (top != tops.end()) {
                    const std::uint32_t slot = top->second;
                    const std::size_t closing = waiting[slot].position;
                    compared += n;
                    if (std::memcmp(s + lt + 1, s + closing + 2, n) != 0 || compared > 2 * text.size()) {
                        pairs_.clear();
                        return false;
                    }
                    if (waiting[slot].below == noSlot)
                        tops.erase(top);
                    else
                        top->second = waiting[slot].below;
                    freeSlots.push_back(slot);
                    if (closing + n + 3 > gt + 1 + nearSpan)
                        pairs_.emplace_back(static_cast<std::uint32_t>(lt),
                                            static_cast<std::uint32_t>(closing));
                }
            }
            // As a closing tag of the name behind its '/'.
            if (s[lt + 1] == '/' && n > 1) {
                std::uint32_t slot;
                if (freeSlots.empty()) {
                    slot = static_cast<std::uint32_t>(waiting.size());
                    waiting.emplace_back();
                } else {
                    slot = freeSlots.back();
                    freeSlots.pop_back();
                }
                const auto [top, inserted] = tops.try_emplace(NameKey {tailHash, n - 1}, slot);
                waiting[slot] = {static_cast<std::uint32_t>(lt), inserted ? noSlot : top->second};
                top->second = slot;
            }
        }
        gt = previousGt;
    }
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
