/*
 * Builds texts of closing tags whose names share endings, so that a trie reading each name from
 * its last character gains its nodes in a known order. tagNameBytes gives the bytes that can begin
 * a child's name, and fixedMix reproduces the keyed mix. closingTagsOfParents uses both: for each
 * parent node it picks either the first bytes that the mix sends to the lowest slots of the table,
 * or a seeded random choice.
 */
#include "support/crafted_closing_tags.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace pelvor::test {

std::vector<unsigned char> tagNameBytes()
{
    std::vector<unsigned char> bytes;
    // Counting starts at 1, so the zero byte never begins a name.
    for (int c = 1; c < 256; ++c)
        if (std::string("<>/ \t\n\r").find(static_cast<char>(c)) == std::string::npos)
            bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

std::uint64_t fixedMix(std::uint32_t parent, unsigned char first)
{
    // The parent is shifted above the 8-bit byte, so every (parent, byte) pair gives a distinct
    // key before mixing.
    std::uint64_t h = (std::uint64_t {parent} << 8 | first) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

std::string closingTagsOfParents(int parents, int children, bool aimed, bool configuration)
{
    // The parents' names are written in letters and digits, the last of them
    // never the 'n' that ends "configuration": no name cuts another's edge.
    const std::string letters = "abcdefghijklmopqrstuvwxyz0123456789";
    const auto base = static_cast<int>(letters.size());
    std::vector<std::string> parentNames;
    for (int i = 0; i < parents; ++i)
        parentNames.push_back({letters[i / base / base % base], letters[i / base % base], letters[i % base]});
    const std::vector<unsigned char> firsts = tagNameBytes();

    // The names in the order met, each making the next node; the root is node
    // 0 and "configuration" node 1.
    std::vector<std::string> names;
    std::set<std::string> ends;
    // The endings of 1, then 2, then 3 characters are taken once each, in order, so each one met
    // makes one new node.
    for (std::size_t length = 1; length <= 3; ++length)
        for (const std::string& name : parentNames)
            if (ends.insert(name.substr(3 - length)).second)
                names.push_back(name.substr(3 - length));
    // This is the node number of the first full parent name: after the root, the optional
    // configuration node and the nodes of the shorter endings.
    const std::size_t firstParent = (configuration ? 2 : 1) + names.size() - parentNames.size();
    // There is one edge into each node except the root, plus one for each child of each parent.
    const std::size_t edges = firstParent - 1 + parentNames.size() * (1 + static_cast<std::size_t>(children));
    std::size_t slots = 64;
    while (slots < 2 * edges)
        slots *= 2;
    // A fixed seed makes the random texts repeat from run to run.
    std::mt19937 random(1109);
    for (std::size_t i = 0; i < parentNames.size(); ++i) {
        const auto parent = static_cast<std::uint32_t>(firstParent + i);
        std::vector<unsigned char> chosen = firsts;
        if (aimed)
            std::stable_sort(chosen.begin(), chosen.end(), [&](unsigned char a, unsigned char b) {
                return (fixedMix(parent, a) & (slots - 1)) < (fixedMix(parent, b) & (slots - 1));
            });
        else
            std::shuffle(chosen.begin(), chosen.end(), random);
        for (int k = 0; k < children; ++k)
            names.push_back(static_cast<char>(chosen[k]) + parentNames[i]);
    }

    std::string text = configuration ? "<configuration>" : "";
    // The names are written in reverse, so a reader that meets tags from the back meets them in
    // the order of names.
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        text += "</" + *name + ">";
    if (configuration)
        text += "</configuration>";
    return text;
}

}  // namespace pelvor::test
