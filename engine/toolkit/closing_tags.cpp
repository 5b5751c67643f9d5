#include "toolkit/closing_tags.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// The names that closing tags wait under, each with the slot of its nearest
// waiting closing tag: open addressing over a power-of-two table, every name
// where its hash points or in the first free place behind it.
class WaitingNames {
public:
    WaitingNames() : slots_(64) {}

    // False when no name that begins with `first` waits: most closing tags
    // are then passed without a look into the table.
    bool mayHold(unsigned char first) const { return firstCounts_[first] != 0; }

    // The place of the name, or of the free slot where it would go.
    std::size_t place(std::uint64_t hash, std::size_t length) const
    {
        std::size_t i = start(hash, length);
        while (slots_[i].length != 0 && (slots_[i].hash != hash || slots_[i].length != length))
            i = (i + 1) & mask();
        return i;
    }

    bool holds(std::size_t place) const { return slots_[place].length != 0; }
    std::uint32_t& top(std::size_t place) { return slots_[place].top; }

    // Puts a name at its free place; the places found before may move.
    void insert(std::size_t place, std::uint64_t hash, std::size_t length, unsigned char first,
                std::uint32_t top)
    {
        slots_[place] = {hash, static_cast<std::uint32_t>(length), top};
        ++firstCounts_[first];
        if (++count_ * 2 > slots_.size())
            grow();
    }

    // Takes the name out, moving back the names behind it that its place held up.
    void erase(std::size_t place, unsigned char first)
    {
        --firstCounts_[first];
        std::size_t hole = place;
        for (std::size_t i = (place + 1) & mask(); slots_[i].length != 0; i = (i + 1) & mask()) {
            const std::size_t home = start(slots_[i].hash, slots_[i].length);
            if (((i - home) & mask()) >= ((i - hole) & mask())) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole].length = 0;
        --count_;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t length = 0;  // 0 for a free slot: names are never empty
        std::uint32_t top = 0;
    };

    std::size_t mask() const { return slots_.size() - 1; }

    std::size_t start(std::uint64_t hash, std::size_t length) const
    {
        std::uint64_t h = hash ^ (length * 0x9E3779B97F4A7C15ull);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h) & mask();
    }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.length != 0)
                slots_[place(slot.hash, slot.length)] = slot;
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::array<std::size_t, 256> firstCounts_ {};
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
        std::uint32_t below;     // the next closing tag of the name further back, or noSlot
    };
    std::vector<Waiting> waiting;
    std::vector<std::uint32_t> freeSlots;
    WaitingNames names;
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
            const auto first = static_cast<unsigned char>(s[lt + 1]);
            if (names.mayHold(first)) {
                const std::size_t place = names.place(hash, n);
                if (names.holds(place)) {
                    const std::uint32_t slot = names.top(place);
                    const std::size_t closing = waiting[slot].position;
                    compared += n;
                    if (std::memcmp(s + lt + 1, s + closing + 2, n) != 0 || compared > 2 * text.size()) {
                        pairs_.clear();
                        return false;
                    }
                    if (waiting[slot].below == noSlot)
                        names.erase(place, first);
                    else
                        names.top(place) = waiting[slot].below;
                    freeSlots.push_back(slot);
                    if (closing + n + 3 > gt + 1 + nearSpan)
                        pairs_.emplace_back(static_cast<std::uint32_t>(lt),
                                            static_cast<std::uint32_t>(closing));
                }
            }
            // As a closing tag of the name behind its '/'.
            if (first == '/' && n > 1) {
                std::uint32_t slot;
                if (freeSlots.empty()) {
                    slot = static_cast<std::uint32_t>(waiting.size());
                    waiting.emplace_back();
                } else {
                    slot = freeSlots.back();
                    freeSlots.pop_back();
                }
                const std::size_t place = names.place(tailHash, n - 1);
                if (names.holds(place)) {
                    waiting[slot] = {static_cast<std::uint32_t>(lt), names.top(place)};
                    names.top(place) = slot;
                } else {
                    waiting[slot] = {static_cast<std::uint32_t>(lt), noSlot};
                    names.insert(place, tailHash, n - 1, static_cast<unsigned char>(s[lt + 2]), slot);
                }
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
