// The engine's small markup syntax: elements that hold text or further
// elements, without attributes, comments or empty-element tags. The parser
// never fails: every input gives some tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pelvor {

class ClosingTagIndex;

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

// Why a document was refused: a read that ended before its document did, on
// the bound it would have passed, or a file larger than the text bound.
enum class MarkupFault { none, tooDeep, tooManyNodes, tooMuchText, tooLarge };

// Reads a document node after node, giving the very nodes that repeated calls
// of parseNode give, at a cost proportional to the document and the trees read.
// Blanks inside angle brackets are deleted once, over the whole document, when
// the reader is made. A node that would pass the limits ends the read: it and
// every later call give the empty node, and fault() says why. A node that
// holds an unclosed tag is first measured without being built, each stretch of
// the document once, so that a tree past the limits is refused at about the
// cost of reading the document.
class MarkupReader {
public:
    explicit MarkupReader(std::string text, const MarkupLimits& limits = {});
    ~MarkupReader();
    MarkupReader(const MarkupReader&) = delete;
    MarkupReader& operator=(const MarkupReader&) = delete;

    // True when the document is used up or the read ended on a fault.
    bool atEnd() const { return top_.position >= top_.end || fault_ != MarkupFault::none; }

    // The next element or text node, with its children when asked.
    Node next(bool withChildren = true);

    MarkupFault fault() const { return fault_; }
    // True once the reader has met an element without its closing tag whose
    // children it reads: the text behind such a tag is read twice.
    bool metUnclosedTag() const { return measured_ != nullptr; }
    std::size_t nodesRead() const { return nodesRead_; }
    std::size_t textBytesRead() const { return textBytesRead_; }

    // The characters that the reader's searches have walked over, the slots of
    // its table of measured stretches looked at, and one for every node it has
    // begun to read: its work, which stays in proportion to the document and
    // the trees read.
    std::size_t work() const { return work_; }

    // What is left of the document, as parseNode leaves it in the caller's string.
    std::string rest() const { return text_.substr(std::min(top_.position, text_.size())); }

private:
    // A stretch of the document read node after node: the whole of it, or an element's text.
    struct Window {
        std::size_t position;  // where the next node starts
        std::size_t end;
        std::size_t nextTag = std::string::npos;  // a '<' with only blanks from position to it
    };

    // Where one node lies, found without reading its children.
    struct Head {
        enum class Kind { none, text, element } kind = Kind::none;
        std::size_t nameBegin = 0;
        std::size_t nameLength = 0;
        std::size_t textBegin = 0;  // the trimmed text
        std::size_t textEnd = 0;
        bool closed = false;        // an element whose closing tag was found
        bool withChildren = false;  // an element whose children are read
    };

    // The nodes, characters and levels of a node or of the nodes of a window.
    struct Size {
        std::size_t nodes = 0;
        std::size_t textBytes = 0;
        int depth = 0;
    };

    class Stretches;  // sizes of the nodes from a position of a window to its end

    Head readHead(Window& window, bool withChildren);
    std::size_t closingTag(std::size_t lt, std::size_t gt, std::size_t end);
    std::size_t skipBlanks(std::size_t from, std::size_t end);
    std::size_t skipBlanksBack(std::size_t from, std::size_t end);
    std::pair<std::size_t, std::size_t> blankRunAround(std::size_t position);

    Node readNode(Window& window, bool withChildren, int depth);
    void readChildren(Node& node, std::size_t begin, std::size_t end, int depth);
    bool measure(Window window, bool withChildren);
    Size measureNode(const Head& head, int depth);
    Size measureWindow(std::size_t begin, std::size_t end, int depth);
    bool counted(int depth);
    bool countedText(std::size_t bytes);
    bool countedMeasured(const Size& size, int depth);
    bool stopped() const { return fault_ != MarkupFault::none || unclosedMet_; }

    std::string text_;
    Window top_;
    MarkupLimits limits_;
    MarkupFault fault_ = MarkupFault::none;
    std::size_t nodesRead_ = 0;
    std::size_t textBytesRead_ = 0;
    std::size_t work_ = 0;

    bool buildingMeasured_ = false;  // the node being built was measured: unclosed tags go on
    bool unclosedMet_ = false;       // a node not measured met an unclosed tag and stopped
    std::unique_ptr<ClosingTagIndex> closingTags_;
    bool closingTagsFailed_ = false;
    std::map<std::size_t, std::size_t> blankRuns_;     // long runs of blanks met: start, end
    std::unique_ptr<Stretches> measured_;              // made when a node is first measured
    std::vector<std::pair<std::size_t, Size>> chain_;  // nodes of the windows being measured
};

// Reads the next element or text node from the front of `text` and removes what
// it read. Blanks inside angle brackets are deleted from the whole of `text` first.
// A read past the limits gives the empty node and leaves `text` empty.
Node parseNode(std::string& text, bool withChildren);

// What one read of a document's nodes came to.
struct DocumentRead {
    MarkupFault fault = MarkupFault::none;
    bool unclosedTags = false;  // the read met an unclosed tag, which may have multiplied it
    std::size_t nodes = 0;      // nodes read, as the limits count them
    std::size_t textBytes = 0;  // characters of the names and texts read, as the limits count them
};

// Reads the first node of a document (`all` false) or every node (`all`
// true), with their children, within `limits`, and appends the non-empty ones
// to `nodes`; a read past the limits appends none. Nothing is reported.
DocumentRead readNodes(std::string text, bool all, const MarkupLimits& limits, std::vector<Node>& nodes);

// The first node of a document, read with its children as parseNode reads it.
// A read past the limits is reported, naming the document, and gives the empty node.
Node readFirstNode(std::string text, const std::string& documentName);

// Every node of a document, in order. A read past the limits is reported,
// naming the document, and leaves `nodes` empty; the result is then false.
bool readAllNodes(std::string text, const std::string& documentName, std::vector<Node>& nodes);

// The file `path` as a document for the readers above. A file larger than the
// text bound is refused before it is read: it is reported, naming it, and gives
// false with `text` empty. A file that cannot be read gives true and an empty text.
bool readDocumentFile(const std::string& path, std::string& text);

// The line for a document refused for `fault`, told with reportDocumentRefusal;
// `unclosedTags` when the read met an unclosed tag, which may have multiplied it.
void reportMarkupFault(MarkupFault fault, const std::string& documentName, bool unclosedTags);

// The line "The document '<documentName>' <reason> and cannot be read", with
// code -6. Documents are read before the log opens: it goes to the console, and
// to the log once it opens when a LogBacklog keeps it (report.h).
void reportDocumentRefusal(const std::string& documentName, const std::string& reason);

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
