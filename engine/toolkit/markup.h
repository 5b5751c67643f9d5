// The engine's small markup syntax: elements that hold text or further
// elements, without attributes, comments or empty-element tags. The parser
// never fails: every input gives some tree.
#pragma once

#include <algorithm>
#include <cstddef>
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

// Bounds on what one document may yield, far above any real document. Trees
// past them come of unclosed tags (such as comments): the text behind such a
// tag is read both as its children and again as its siblings, so every one of
// them doubles the tree. The depth bound keeps the reading within the stack.
struct MarkupLimits {
    int maxDepth = 1000;                     // levels of nodes, the top level being 1
    std::size_t maxNodes = 1000000;          // nodes of all the trees read from one document
    std::size_t maxTextBytes = 256u << 20;   // characters of their names and texts
};

// Why a read ended before its document did.
enum class MarkupFault { none, tooDeep, tooManyNodes };

// Reads a document node after node, giving the very nodes that repeated calls
// of parseNode give, at a cost proportional to the document and the trees read.
// Blanks inside angle brackets are deleted once, over the whole document, when
// the reader is made. A node that would pass the limits ends the read: it and
// every later call give the empty node, and fault() says why.
class MarkupReader {
public:
    explicit MarkupReader(std::string text, const MarkupLimits& limits = {});

    // True when the document is used up or the read ended on a fault.
    bool atEnd() const { return top_.position >= top_.end || fault_ != MarkupFault::none; }

    // The next element or text node, with its children when asked.
    Node next(bool withChildren = true);

    MarkupFault fault() const { return fault_; }
    std::size_t nodesRead() const { return nodesRead_; }
    std::size_t textBytesRead() const { return textBytesRead_; }

    // What is left of the document, as parseNode leaves it in the caller's string.
    std::string rest() const { return text_.substr(std::min(top_.position, text_.size())); }

private:
    // A stretch of the document read node after node: the whole of it, or an element's text.
    struct Window {
        std::size_t position;  // where the next node starts
        std::size_t end;
        std::size_t nextTag = std::string::npos;  // a '<' with only blanks from position to it
    };

    Node readNode(Window& window, bool withChildren, int depth);
    void readChildren(Node& node, std::size_t begin, std::size_t end, int depth);
    bool counted(int depth);
    bool countedText(std::size_t bytes);

    std::string text_;
    Window top_;
    MarkupLimits limits_;
    MarkupFault fault_ = MarkupFault::none;
    std::size_t nodesRead_ = 0;
    std::size_t textBytesRead_ = 0;
};

// Reads the next element or text node from the front of `text` and removes what
// it read. Blanks inside angle brackets are deleted from the whole of `text` first.
// A read past the limits gives the empty node and leaves `text` empty.
Node parseNode(std::string& text, bool withChildren);

// The first node of a document, read with its children as parseNode reads it.
// A read past the limits is reported, naming the document, and gives the empty node.
Node readFirstNode(std::string text, const std::string& documentName);

// Every node of a document, in order. A read past the limits is reported,
// naming the document, and leaves `nodes` empty; the result is then false.
bool readAllNodes(std::string text, const std::string& documentName, std::vector<Node>& nodes);

// The console line for a document whose read ended on `fault`.
void reportMarkupFault(MarkupFault fault, const std::string& documentName);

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
