#include "toolkit/markup.h"

#include "toolkit/closing_tags.h"
#include "toolkit/platform.h"
#include "toolkit/report.h"
#include "toolkit/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

// A closing tag is first searched for over this many characters behind its
// opening tag; a search that would walk further asks the index of closing tags.
constexpr std::size_t nearSpan = 64;

// Runs of blanks longer than this are remembered once they are met, so that no
// run is walked again when its element or text is read again.
constexpr std::size_t shortBlanks = 64;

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

// Open addressing over a power-of-two table; stretches are only ever added.
// The slot of a stretch mixes its position and end with two words drawn anew
// for each table, so that no document can choose positions whose slots crowd
// together: a fixed mix could be mirrored offline and aimed at. Every slot
// looked at counts as a step of `work`.
class MarkupReader::Stretches {
public:
    explicit Stretches(std::size_t& work) : slots_(1024), work_(work)
    {
        unsigned char bytes[sizeof keys_] {};
        fillUnforeseeable(bytes, sizeof bytes);
        std::memcpy(keys_, bytes, sizeof keys_);
    }

    const Size* find(std::size_t position, std::size_t end) const
    {
        const Slot& slot = slots_[place(position, end)];
        return slot.position == none ? nullptr : &slot.size;
    }

    void insert(std::size_t position, std::size_t end, const Size& size)
    {
        Slot& slot = slots_[place(position, end)];
        if (slot.position != none)
            return;
        slot = {position, end, size};
        if (++count_ * 2 > slots_.size())
            grow();
    }

private:
    struct Slot {
        std::size_t position = none;  // none for a free slot
        std::size_t end = 0;
        Size size;
    };

    std::size_t place(std::size_t position, std::size_t end) const
    {
        std::uint64_t h = (position ^ keys_[0]) * 0x9E3779B97F4A7C15ull ^ (end + keys_[1]);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        std::size_t i = static_cast<std::size_t>(h) & (slots_.size() - 1);
        ++work_;
        while (slots_[i].position != none && (slots_[i].position != position || slots_[i].end != end)) {
            i = (i + 1) & (slots_.size() - 1);
            ++work_;
        }
        return i;
    }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.position != none)
                slots_[place(slot.position, slot.end)] = slot;
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::uint64_t keys_[2] {};
    std::size_t& work_;
};

MarkupReader::MarkupReader(std::string text, const MarkupLimits& limits)
    : text_(std::move(text)), limits_(limits)
{
    // Deleting the blanks once is enough: a later walk over any part of the
    // result, starting at depth 0, never stands deeper than this one did.
    removeBlanksInTags(text_);
    top_ = {0, text_.size()};
    work_ = text_.size();
}

MarkupReader::~MarkupReader() = default;

Node MarkupReader::next(bool withChildren)
{
    if (atEnd())
        return Node();
    // Without unclosed tags every stretch is read once: the node is built at
    // once, and a build that meets one starts again, measuring first.
    const Window start = top_;
    const std::size_t nodes = nodesRead_;
    const std::size_t textBytes = textBytesRead_;
    Node node = readNode(top_, withChildren, 1);
    if (!unclosedMet_)
        return fault_ == MarkupFault::none ? std::move(node) : Node();
    top_ = start;
    nodesRead_ = nodes;
    textBytesRead_ = textBytes;
    unclosedMet_ = false;
    if (!measure(top_, withChildren))
        return Node();
    buildingMeasured_ = true;
    node = readNode(top_, withChildren, 1);
    buildingMeasured_ = false;
    return node;
}

MarkupReader::Head MarkupReader::readHead(Window& window, bool withChildren)
{
    const std::string& s = text_;
    Head head;
    ++work_;
    // An empty tag "<>" is dropped and the parse starts again behind it.
    while (true) {
        std::size_t lt = window.nextTag;
        if (lt == none || lt < window.position) {
            const std::size_t first = skipBlanks(window.position, window.end);
            if (first < window.end && s[first] != '<') {
                // Text up to the next '<'; text with none behind it is dropped.
                lt = find(s, '<', first, window.end);
                work_ += (lt == none ? window.end : lt) - first;
                if (lt == none) {
                    window.position = window.end;
                    return head;
                }
                head.kind = Head::Kind::text;
                head.textBegin = first;
                head.textEnd = skipBlanksBack(first, lt);
                window.position = lt;
                return head;
            }
            if (first == window.end) {
                window.position = window.end;
                return head;
            }
            lt = first;
            window.nextTag = lt;
        }
        const std::size_t gt = find(s, '>', lt + 1, window.end);
        work_ += (gt == none ? window.end : gt) - lt;
        if (gt == none) {
            window.position = window.end;
            return head;
        }
        if (gt == lt + 1) {
            window.position = gt + 1;
            withChildren = true;  // the repeated parse always reads children
            continue;
        }
        const std::size_t n = gt - lt - 1;
        head.kind = Head::Kind::element;
        head.nameBegin = lt + 1;
        head.nameLength = n;
        head.withChildren = withChildren;
        const std::size_t closing = closingTag(lt, gt, window.end);
        head.closed = closing != none;
        head.textBegin = skipBlanks(gt + 1, head.closed ? closing : window.end);
        head.textEnd = skipBlanksBack(head.textBegin, head.closed ? closing : window.end);
        // Without a closing tag only as many characters as the opening tag has
        // go, counted from where this parse began: the text behind it is read again.
        window.position = head.closed ? closing + n + 3 : window.position + n + 2;
        return head;
    }
}

std::size_t MarkupReader::closingTag(std::size_t lt, std::size_t gt, std::size_t end)
{
    const char* name = text_.data() + lt + 1;
    const std::size_t n = gt - lt - 1;
    const std::size_t nearEnd = std::min(end, gt + 1 + nearSpan);
    work_ += nearEnd - (gt + 1);
    const std::size_t nearClosing = scanClosingTag(text_, name, n, gt + 1, nearEnd);
    if (nearClosing != none || nearEnd == end)
        return nearClosing;
    if (closingTags_ == nullptr && !closingTagsFailed_) {
        closingTags_ = std::make_unique<ClosingTagIndex>();
        closingTagsFailed_ = !closingTags_->build(text_, nearSpan, work_);
    }
    if (closingTagsFailed_) {
        work_ += end - (gt + 1);
        return scanClosingTag(text_, name, n, gt + 1, end);
    }
    // The index pairs the tags over the whole document; a window sees its front part.
    const std::size_t closing = closingTags_->farClosing(lt);
    return closing != none && closing + n + 3 <= end ? closing : none;
}

std::size_t MarkupReader::skipBlanks(std::size_t from, std::size_t end)
{
    const std::size_t limit = std::min(end, from + shortBlanks);
    std::size_t p = from;
    while (p < limit && isBlank(text_[p]))
        ++p;
    work_ += p - from;
    if (p == limit && p < end && isBlank(text_[p]))
        p = std::min(end, blankRunAround(p).second);
    return p;
}

std::size_t MarkupReader::skipBlanksBack(std::size_t from, std::size_t end)
{
    const std::size_t limit = std::max(from, end - std::min(end, shortBlanks));
    std::size_t p = end;
    while (p > limit && isBlank(text_[p - 1]))
        --p;
    work_ += end - p;
    if (p == limit && p > from && isBlank(text_[p - 1]))
        p = std::max(from, blankRunAround(p - 1).first);
    return p;
}

std::pair<std::size_t, std::size_t> MarkupReader::blankRunAround(std::size_t position)
{
    auto run = blankRuns_.upper_bound(position);
    if (run != blankRuns_.begin() && std::prev(run)->second > position)
        return *std::prev(run);
    std::size_t first = position;
    std::size_t last = position + 1;
    while (first > 0 && isBlank(text_[first - 1]))
        --first;
    while (last < text_.size() && isBlank(text_[last]))
        ++last;
    work_ += last - first;
    return *blankRuns_.emplace(first, last).first;
}

Node MarkupReader::readNode(Window& window, bool withChildren, int depth)
{
    const Head head = readHead(window, withChildren);
    Node node;
    if (head.kind == Head::Kind::none)
        return node;
    node.nonEmpty = true;
    if (head.kind == Head::Kind::text) {
        node.text.assign(text_, head.textBegin, head.textEnd - head.textBegin);
        if (counted(depth))
            countedText(node.text.size());
        return node;
    }
    if (!head.closed && head.withChildren && !buildingMeasured_) {
        unclosedMet_ = true;
        return node;
    }
    node.name.assign(text_, head.nameBegin, head.nameLength);
    // The text is taken after the children: a read that ends on its depth
    // has copied none of the texts around it.
    if (!counted(depth) || !countedText(head.nameLength))
        return node;
    if (head.withChildren)
        readChildren(node, head.textBegin, head.textEnd, depth + 1);
    if (!stopped() && countedText(head.textEnd - head.textBegin))
        node.text.assign(text_, head.textBegin, head.textEnd - head.textBegin);
    return node;
}

void MarkupReader::readChildren(Node& node, std::size_t begin, std::size_t end, int depth)
{
    Window window{begin, end};
    while (window.position < window.end && !stopped()) {
        Node child = readNode(window, true, depth);
        if (child.nonEmpty)
            node.children.push_back(std::move(child));
    }
}

bool MarkupReader::measure(Window window, bool withChildren)
{
    if (measured_ == nullptr)
        measured_ = std::make_unique<Stretches>(work_);
    const std::size_t nodes = nodesRead_;
    const std::size_t textBytes = textBytesRead_;
    const Head head = readHead(window, withChildren);
    if (head.kind != Head::Kind::none)
        measureNode(head, 1);
    if (fault_ != MarkupFault::none)
        return false;
    // The build counts the same nodes again.
    nodesRead_ = nodes;
    textBytesRead_ = textBytes;
    return true;
}

MarkupReader::Size MarkupReader::measureNode(const Head& head, int depth)
{
    Size size{1, 0, 1};
    if (!counted(depth))
        return size;
    if (head.kind == Head::Kind::text) {
        size.textBytes = head.textEnd - head.textBegin;
        countedText(size.textBytes);
        return size;
    }
    size.textBytes = head.nameLength;
    if (!countedText(head.nameLength))
        return size;
    if (head.withChildren) {
        const Size children = measureWindow(head.textBegin, head.textEnd, depth + 1);
        if (fault_ != MarkupFault::none)
            return size;
        size.nodes += children.nodes;
        size.textBytes += children.textBytes;
        size.depth += children.depth;
    }
    size.textBytes += head.textEnd - head.textBegin;
    countedText(head.textEnd - head.textBegin);
    return size;
}

MarkupReader::Size MarkupReader::measureWindow(std::size_t begin, std::size_t end, int depth)
{
    // A text without a '<' holds no node.
    const std::size_t lt = find(text_, '<', begin, end);
    work_ += (lt == none ? end : lt) - begin;
    if (lt == none)
        return {};
    // The nodes from one position of a window on are the same wherever the
    // window is read: each stretch is measured once and then only counted.
    const std::size_t base = chain_.size();
    Window window{begin, end};
    Size rest;
    while (fault_ == MarkupFault::none) {
        const Size* known = measured_->find(window.position, end);
        if (known != nullptr) {
            rest = *known;
            countedMeasured(rest, depth);
            break;
        }
        const std::size_t position = window.position;
        const Head head = readHead(window, true);
        if (head.kind == Head::Kind::none) {
            measured_->insert(position, end, Size{});
            break;
        }
        const Size node = measureNode(head, depth);
        chain_.emplace_back(position, node);
    }
    if (fault_ != MarkupFault::none) {
        chain_.resize(base);
        return {};
    }
    for (std::size_t i = chain_.size(); i-- > base;) {
        const Size& node = chain_[i].second;
        rest = {node.nodes + rest.nodes, node.textBytes + rest.textBytes, std::max(node.depth, rest.depth)};
        measured_->insert(chain_[i].first, end, rest);
    }
    chain_.resize(base);
    return rest;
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
        fault_ = MarkupFault::tooMuchText;
    return fault_ == MarkupFault::none;
}

bool MarkupReader::countedMeasured(const Size& size, int depth)
{
    // Nodes measured before, counted at once: their deepest level first.
    if (depth + size.depth - 1 > limits_.maxDepth)
        fault_ = MarkupFault::tooDeep;
    else if ((nodesRead_ += size.nodes) > limits_.maxNodes)
        fault_ = MarkupFault::tooManyNodes;
    else if ((textBytesRead_ += size.textBytes) > limits_.maxTextBytes)
        fault_ = MarkupFault::tooMuchText;
    return fault_ == MarkupFault::none;
}

Node parseNode(std::string& text, bool withChildren)
{
    MarkupReader reader(std::move(text));
    Node node = reader.next(withChildren);
    text = reader.fault() == MarkupFault::none ? reader.rest() : std::string();
    return node;
}

DocumentRead readNodes(std::string text, bool all, const MarkupLimits& limits, std::vector<Node>& nodes)
{
    const std::size_t first = nodes.size();
    MarkupReader reader(std::move(text), limits);
    do {
        Node node = reader.next();
        if (node.nonEmpty)
            nodes.push_back(std::move(node));
    } while (all && !reader.atEnd());
    if (reader.fault() != MarkupFault::none)
        nodes.resize(first);
    return {reader.fault(), reader.metUnclosedTag(), reader.nodesRead(), reader.textBytesRead()};
}

Node readFirstNode(std::string text, const std::string& documentName)
{
    std::vector<Node> nodes;
    const DocumentRead read = readNodes(std::move(text), false, {}, nodes);
    reportMarkupFault(read.fault, documentName, read.unclosedTags);
    return nodes.empty() ? Node() : std::move(nodes.front());
}

bool readAllNodes(std::string text, const std::string& documentName, std::vector<Node>& nodes)
{
    nodes.clear();
    const DocumentRead read = readNodes(std::move(text), true, {}, nodes);
    reportMarkupFault(read.fault, documentName, read.unclosedTags);
    return read.fault == MarkupFault::none;
}

bool readDocumentFile(const std::string& path, std::string& text)
{
    if (readFile(path, text, MarkupLimits{}.maxTextBytes))
        return true;
    reportMarkupFault(MarkupFault::tooLarge, path, false);
    return false;
}

void reportMarkupFault(MarkupFault fault, const std::string& documentName, bool unclosedTags)
{
    const MarkupLimits limits;
    const char* const multiplied =
        unclosedTags ? " (unclosed tags, such as comments, multiply them)" : "";
    std::string reason;
    switch (fault) {
    case MarkupFault::none:
        return;
    case MarkupFault::tooDeep:
        reason = format("nests its elements%s more than %d deep",
                        unclosedTags ? " (or unclosed tags, such as comments)" : "", limits.maxDepth);
        break;
    case MarkupFault::tooManyNodes:
        reason = format("yields more than %s nodes%s", groupedCount(limits.maxNodes).c_str(), multiplied);
        break;
    case MarkupFault::tooMuchText:
        // Without unclosed tags the texts add up all the same: an element's
        // text holds its children's markup, so nested texts count at each level.
        reason = format("yields more than %s of names and texts%s", byteAmountText(limits.maxTextBytes).c_str(),
                        unclosedTags ? multiplied
                                     : " (an element's text counts again in every element around it)");
        break;
    case MarkupFault::tooLarge:
        reason = format("is larger than %s", byteAmountText(limits.maxTextBytes).c_str());
        break;
    }
    reportDocumentRefusal(documentName, reason);
}

void reportDocumentRefusal(const std::string& documentName, const std::string& reason)
{
    reportBeforeLog(
        format("The document '%s' %s and cannot be read", documentName.c_str(), reason.c_str()),
        statusNoLogFileFailed);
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
