// Documents of closing tags crafted against the index of closing tags: its
// trie reads names from their last character, meets the tags from the back of
// the text, and numbers its nodes in the order it makes them. A table of the
// trie's children keyed by a fixed mix of (parent node, first character) can
// be mirrored offline, and the children aimed at one corner of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelvor::test {

// The bytes that can begin a name without making it part of another tag, in increasing
// order: every byte but the blanks (which the reader deletes), '<', '>' and '/'.
std::vector<unsigned char> tagNameBytes();

// A fixed, unseeded mix of a parent node and the first character of a child's edge.
std::uint64_t fixedMix(std::uint32_t parent, unsigned char first);

// Closing tags of `parents` names of 3 characters, and in front of them
// `children` names for each of them, one character longer. The tags stand so
// that each makes one node of the trie, in the order met: the names of 1, 2
// and 3 characters, then the children, parent after parent. With `aimed`, the
// children of a node begin with the characters that a table keyed by fixedMix
// places nearest its front (a table of the smallest power of two, at least 64,
// that holds twice the trie's edges); without, with characters drawn at random.
// Each name begins with any byte that a tag name can hold. Inside a
// configuration element when `configuration` is set.
std::string closingTagsOfParents(int parents, int children, bool aimed, bool configuration);

}  // namespace pelvor::test
