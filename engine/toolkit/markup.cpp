#include "toolkit/markup.h"

#include "toolkit/report.h"
#include "toolkit/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

namespace pelvor {

namespace {

bool isBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Deletes every blank that stands inside angle brackets, over the whole string.
void removeBlanksInTags(std::string& text)
{
    int depth = 0;
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in) {
        const char c = text[in];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            if (depth > 0)
                --depth;
        } else if (depth > 0 && isBlank(c)) {
            continue;
        }
        text[out++] = c;
    }
    text.resize(out);
}

constexpr std::size_t none = std::string::npos;

// The first `c` in [from, end) of `text`, or none.
std::size_t find(const std::string& text, char c, std::size_t from, std::size_t end)
{
    if (from >= end)
        return none;
    const void* hit = std::memchr(text.data() + from, c, end - from);
    return hit == nullptr ? none : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// [from, end) without its leading and trailing blanks.
std::pair<std::size_t, std::size_t> trimmedRange(const std::string& text, std::size_t from,
                                                 std::size_t end)
{
    while (from < end && isBlank(text[from]))
        ++from;
    while (end > from && isBlank(text[end - 1]))
        --end;
    return {from, end};
}

// The closing tag that matches an opening tag of the name (n characters) in
// [from, end) of `text`, or none. The opening and the closing tags of one name
// never overlap, so they are met in one walk from '<' to '<', in the order of
// their positions. A tag holds its first '>' at a place fixed by the name, so
// the next '>' tells at once whether a '<' can begin one of them; the name is
// compared only then, which keeps the walk in proportion to the stretch walked.
std::size_t scanClosingTag(const std::string& text, const char* name, std::size_t n,
                           std::size_t from, std::size_t end)
{
    const void* nameGt = std::memchr(name, '>', n);
    const std::size_t k = nameGt == nullptr ? n : static_cast<const char*>(nameGt) - name;
    std::size_t depth = 0;
    std::size_t gt = none;  // the first '>' behind the current '<'
    std::size_t lt = from;
    while (true) {
        lt = find(text, '<', lt, end);
        if (lt == none)
            return none;
        if (gt == none || gt <= lt) {
            gt = find(text, '>', lt + 1, end);
            if (gt == none)
                return none;  // every tag holds a '>'
        }
        const char* tag = text.data() + lt;
        if (gt == lt + 1 + k && lt + n + 2 <= end && std::memcmp(tag + 1, name, n) == 0
            && tag[n + 1] == '>') {
            ++depth;
            lt += n + 2;
        } else if (gt == lt + 2 + k && tag[1] == '/' && lt + n + 3 <= end
                   && std::memcmp(tag + 2, name, n) == 0 && tag[n + 2] == '>') {
            if (depth == 0)
                return lt;
            --depth;
            lt += n + 3;
        } else {
            ++lt;
        }
    }
}

}  // namespace

std::string trimmed(const std::string& s)
{
    const auto [first, last] = trimmedRange(s, 0, s.size());
    return s.substr(first, last - first);
}

std::size_t findClosingTag(const std::string& text, const std::string& name, std::size_t from)
{
    return scanClosingTag(text, name.data(), name.size(), from, text.size());
}

MarkupReader::MarkupReader(std::string text, const MarkupLimits& limits)
    : text_(std::move(text)), limits_(limits)
{
    // Deleting the blanks once is enough: a later walk over any part of the
    // result, starting at depth 0, never stands deeper than this one did.
    removeBlanksInTags(text_);
    top_ = {0, text_.size()};
}

Node MarkupReader::next(bool withChildren)
{
    if (atEnd())
        return Node();
    Node node = readNode(top_, withChildren, 1);
    return fault_ == MarkupFault::none ? std::move(node) : Node();
}

Node MarkupReader::readNode(Window& window, bool withChildren, int depth)
{
    const std::string& s = text_;
    Node node;
    std::size_t textBegin = 0;
    std::size_t textEnd = 0;
    // An empty tag "<>" is dropped and the parse starts again behind it.
    while (true) {
        std::size_t lt = window.nextTag;
        if (lt == none || lt < window.position) {
            lt = find(s, '<', window.position, window.end);
            if (lt == none) {
                window.position = window.end;
                return node;
            }
            const auto [first, last] = trimmedRange(s, window.position, lt);
            if (first < last) {
                node.text.assign(s, first, last - first);
                node.nonEmpty = true;
                window.position = lt;
                if (counted(depth))
                    countedText(node.text.size());
                return node;
            }
            window.nextTag = lt;
        }
        const std::size_t gt = find(s, '>', lt + 1, window.end);
        if (gt == none) {
            window.position = window.end;
            return node;
        }
        if (gt == lt + 1) {
            window.position = gt + 1;
            withChildren = true;  // the repeated parse always reads children
            continue;
        }
        const std::size_t n = gt - lt - 1;
        node.name.assign(s, lt + 1, n);
        const std::size_t closing = scanClosingTag(s, s.data() + lt + 1, n, gt + 1, window.end);
        if (closing != none) {
            std::tie(textBegin, textEnd) = trimmedRange(s, gt + 1, closing);
            window.position = closing + n + 3;
        } else {
            // Only as many characters as the opening tag has go, counted from
            // where this parse began: the text behind the tag is read again.
            std::tie(textBegin, textEnd) = trimmedRange(s, gt + 1, window.end);
            window.position += n + 2;
        }
        node.nonEmpty = true;
        break;
    }
    // The text is taken after the children: a read that ends on its depth
    // has copied none of the texts around it.
    if (!counted(depth) || !countedText(node.name.size()))
        return node;
    if (withChildren)
        readChildren(node, textBegin, textEnd, depth + 1);
    if (fault_ == MarkupFault::none && countedText(textEnd - textBegin))
        node.text.assign(s, textBegin, textEnd - textBegin);
    return node;
}

void MarkupReader::readChildren(Node& node, std::size_t begin, std::size_t end, int depth)
{
    Window window{begin, end};
    while (window.position < window.end && fault_ == MarkupFault::none) {
        Node child = readNode(window, true, depth);
        if (child.nonEmpty)
            node.children.push_back(std::move(child));
    }
}

bool MarkupReader::counted(int depth)
{
    ++nodesRead_;
    if (depth > limits_.maxDepth)
        fault_ = MarkupFault::tooDeep;
    else if (nodesRead_ > limits_.maxNodes)
        fault_ = MarkupFault::tooManyNodes;
    return fault_ == MarkupFault::none;
}

bool MarkupReader::countedText(std::size_t bytes)
{
    textBytesRead_ += bytes;
    if (textBytesRead_ > limits_.maxTextBytes)
        fault_ = MarkupFault::tooManyNodes;
    return fault_ == MarkupFault::none;
}

Node parseNode(std::string& text, bool withChildren)
{
    MarkupReader reader(std::move(text));
    Node node = reader.next(withChildren);
    text = reader.fault() == MarkupFault::none ? reader.rest() : std::string();
    return node;
}

Node readFirstNode(std::string text, const std::string& documentName)
{
    MarkupReader reader(std::move(text));
    Node node = reader.next();
    if (reader.fault() != MarkupFault::none)
        reportMarkupFault(reader.fault(), documentName);
    return node;
}

bool readAllNodes(std::string text, const std::string& documentName, std::vector<Node>& nodes)
{
    nodes.clear();
    MarkupReader reader(std::move(text));
    while (!reader.atEnd()) {
        Node node = reader.next();
        if (node.nonEmpty)
            nodes.push_back(std::move(node));
    }
    if (reader.fault() == MarkupFault::none)
        return true;
    nodes.clear();
    reportMarkupFault(reader.fault(), documentName);
    return false;
}

void reportMarkupFault(MarkupFault fault, const std::string& documentName)
{
    // Documents are read before the log opens: the line goes to the console.
    if (fault == MarkupFault::tooDeep)
        reportMessage(format("The document '%s' nests its elements (or unclosed tags, such as "
                             "comments) more than %d deep and cannot be read",
                             documentName.c_str(), MarkupLimits{}.maxDepth),
                      "", statusNoLogFileFailed, nullptr, reportToConsole);
    else if (fault == MarkupFault::tooManyNodes)
        reportMessage(format("The document '%s' has too many unclosed tags (such as comments) "
                             "and cannot be read",
                             documentName.c_str()),
                      "", statusNoLogFileFailed, nullptr, reportToConsole);
}

bool equalsIgnoreCase(const Node& node, const char* literal)
{
    return toLower(node.name) == toLower(literal);
}

void readValue(const Node& node, double& out)
{
    for (const Node& child : node.children)
        if (equalsIgnoreCase(child, "value"))
            out = getDouble(child);
}

void readChildValue(const Node& node, double& out, const char* nameA, const char* nameB)
{
    for (const Node& child : node.children)
        if (equalsIgnoreCase(child, nameA) || equalsIgnoreCase(child, nameB))
            out = getDouble(child);
}

double getDouble(const Node& node)
{
    return std::strtod(node.text.c_str(), nullptr);
}

std::int32_t getInt(const Node& node)
{
    // A number outside the 32-bit range saturates, as a 32-bit strtol does.
    const long long value = std::strtoll(node.text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace pelvor
