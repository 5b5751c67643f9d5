// The engine's small markup syntax: elements that hold text or further
// elements, without attributes, comments or empty-element tags. The parser
// never fails: every input gives some tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelvor {

// One element, one piece of text, or the empty node. Nodes are moved, never copied.
struct Node {
    std::string name;            // element name as written (case kept); empty for text
    std::string text;            // trimmed inner text, child markup included
    std::vector<Node> children;  // child elements and text nodes, in document order
    bool nonEmpty = false;       // false only for the empty node

    Node() = default;
    Node(Node&&) noexcept = default;
    Node& operator=(Node&&) noexcept = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// Reads the next element or text node from the front of `text` and removes what
// it read. Blanks inside angle brackets are deleted from the whole of `text` first.
Node parseNode(std::string& text, bool withChildren);

// `s` without leading and trailing tab, line feed, carriage return and space.
std::string trimmed(const std::string& s);

// Position of the closing tag that matches an opening tag of `name` whose '>'
// lies just before `from`; std::string::npos when there is none.
std::size_t findClosingTag(const std::string& text, const std::string& name, std::size_t from);

// True when the node's name equals the literal, the letters A to Z folded.
bool equalsIgnoreCase(const Node& node, const char* literal);

// Sets `out` from every child named "value" (any case); the last one wins.
void readValue(const Node& node, double& out);

// Sets `out` from every child named `nameA` or `nameB` (any case); the last one wins.
void readChildValue(const Node& node, double& out, const char* nameA, const char* nameB);

// The number at the front of the node's text, as strtod and strtol (base 10) read it.
double getDouble(const Node& node);
std::int32_t getInt(const Node& node);

}  // namespace pelvor
