#include "toolkit/function_document.h"

#include "toolkit/text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <vector>

namespace pelvor {

namespace {

// The name under which a document given as text, not as a file, is reported. Such
// a text is an element's text of a document already read within the same limits.
const std::string inlineDocumentName = "<inline>";

bool isOneOf(const Node& node, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(),
                       [&node](const char* name) { return equalsIgnoreCase(node, name); });
}

// Sets `out` from every child with one of `names`; the last one wins.
void readLastChild(const Node& node, double& out, std::initializer_list<const char*> names)
{
    for (const Node& child : node.children)
        if (isOneOf(child, names))
            out = getDouble(child);
}

// The one loop behind both loaders. Without a `name` to fill (the plain load)
// names are ignored and a missing include is skipped; with one, a missing
// include or a failed included document ends the read. An include that the
// chain refuses ends either read.
class DocumentReader {
public:
    DocumentReader(Function1D::Builder& builder, std::string* name, IncludeChain& includes)
        : builder_(builder), name_(name), includes_(includes)
    {
    }

    std::int32_t count() const { return count_; }

    // False when a missing include, a failed included document or a refused
    // include ended the read.
    // A document that cannot be read is read as an empty one.
    bool read(std::string text, int depth, const std::string& documentName)
    {
        std::vector<Node> nodes;
        if (!readAllNodes(std::move(text), documentName, nodes))
            return true;
        return read(nodes, depth);
    }

private:
    bool read(const std::vector<Node>& nodes, int depth)
    {
        for (const Node& node : nodes) {
            if (isOneOf(node, {"name", "label"})) {
                if (name_ != nullptr)
                    *name_ = node.text;
            } else if (isOneOf(node, {"file", "load", "link"})) {
                if (!include(node.text, depth))
                    return false;
            } else if (isOneOf(node, {"pair", "keypoint"})) {
                readPair(node);
            } else if (isOneOf(node, {"values", "pairs", "keypoints"})) {
                readLines(node.text);
            }
        }
        return true;
    }

    bool include(const std::string& written, int depth)
    {
        const IncludeChain::Include included = includes_.open(includePath(written), depth, true);
        switch (included.outcome()) {
        case IncludeChain::Opened::missing:
            return name_ == nullptr;
        case IncludeChain::Opened::refused:
            builder_.failed = true;
            return false;
        case IncludeChain::Opened::unreadable:
            break;
        case IncludeChain::Opened::read:
            if (!read(included.nodes(), depth + 1))
                return false;
            break;
        }
        return name_ == nullptr || !builder_.keypoints.empty();
    }

    void readPair(const Node& node)
    {
        double x = std::numeric_limits<double>::quiet_NaN();
        double y = std::numeric_limits<double>::quiet_NaN();
        readLastChild(node, x, {"x", "key", "first"});
        readY(node, y);
        if (!std::isnan(x) && !std::isnan(y))
            setKeypoint(x, y);
    }

    // One keypoint per line: the first two numbers; shorter lines are skipped,
    // a NaN x is skipped, a NaN y is kept.
    void readLines(const std::string& text)
    {
        NumberPairs lines(text);
        double x = 0;
        double y = 0;
        while (lines.next(x, y))
            if (!std::isnan(x))
                setKeypoint(x, y);
    }

    void setKeypoint(double x, double y)
    {
        builder_.setKeypoint(x, y);
        ++count_;
    }

    Function1D::Builder& builder_;
    std::string* name_;
    IncludeChain& includes_;
    std::int32_t count_ = 0;
};

}  // namespace

std::int32_t Function1D::Builder::load(std::string text)
{
    IncludeBudget budget;
    return load(std::move(text), budget);
}

std::int32_t Function1D::Builder::load(std::string text, IncludeBudget& budget)
{
    budget.startElement();
    IncludeChain includes(budget);
    DocumentReader reader(*this, nullptr, includes);
    reader.read(std::move(text), 0, inlineDocumentName);
    return reader.count();
}

bool loadFunction(std::string& name, std::string text, Function1D::Builder& builder)
{
    IncludeBudget budget;
    return loadFunction(name, std::move(text), builder, budget);
}

bool loadFunction(std::string& name, std::string text, Function1D::Builder& builder,
                  IncludeBudget& budget)
{
    IncludeChain includes(budget);
    DocumentReader reader(builder, &name, includes);
    return reader.read(std::move(text), 0, inlineDocumentName) && !builder.keypoints.empty();
}

void readY(const Node& node, double& out)
{
    readLastChild(node, out, {"y", "value", "second"});
}

}  // namespace pelvor
