/*
 * Reads one node from the front of a string, the slow and direct way. parseNodeReference first
 * deletes blanks inside tags from all of the remaining text. It then takes either the leading text
 * or the first element, finds the element's matching closing tag with findClosingTagReference, and
 * erases what it read from the caller's string. Children come from recursive calls on a copy of
 * the element's text, so the blanks are deleted again at every level.
 */
#include "toolkit/markup_reference.h"

namespace pelvor {

namespace {

bool isBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Deletes every blank that stands inside angle brackets, over the whole string.
void removeBlanksInTags(std::string& text)
{
    // depth counts '<' not yet closed; a stray '>' at depth 0 is kept and changes nothing, so
    // blanks outside tags survive.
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
        // out never passes in, so writing over the same string in place is sound.
        text[out++] = c;
    }
    text.resize(out);
}

}  // namespace

std::size_t findClosingTagReference(const std::string& text, const std::string& name,
                                    std::size_t from)
{
    const std::string opening = "<" + name + ">";
    const std::string closing = "</" + name + ">";
    int depth = 0;
    std::size_t position = from;
    while (true) {
        const std::size_t c = text.find(closing, position);
        if (c == std::string::npos)
            return std::string::npos;
        const std::size_t o = text.find(opening, position);
        // An opening tag before the next closing tag adds a level. For "<a><a></a></a>" from 3:
        // opening at 3 gives depth 1, the closing at 6 gives depth 0, and the closing at 10 is
        // returned.
        if (o != std::string::npos && o < c) {
            ++depth;
            position = o + opening.size();
        } else if (depth == 0) {
            return c;
        } else {
            --depth;
            position = c + closing.size();
        }
    }
}

Node parseNodeReference(std::string& text, bool withChildren)
{
    Node node;
    // An empty tag "<>" is dropped and the parse starts again behind it.
    while (true) {
        removeBlanksInTags(text);
        const std::size_t lt = text.find('<');
        if (lt == std::string::npos) {
            text.clear();
            return node;
        }
        // A prefix made only of blanks is dropped and the tag behind it is read.
        if (lt > 0) {
            std::string before = trimmed(text.substr(0, lt));
            if (!before.empty()) {
                node.text = std::move(before);
                node.nonEmpty = true;
                text.erase(0, lt);
                return node;
            }
        }
        const std::size_t gt = text.find('>', lt + 1);
        if (gt == std::string::npos) {
            text.clear();
            return node;
        }
        if (gt == lt + 1) {
            text.erase(0, gt + 1);
            withChildren = true;  // the repeated parse always reads children
            continue;
        }
        node.name = text.substr(lt + 1, gt - lt - 1);
        const std::size_t n = node.name.size();
        const std::size_t closing = findClosingTagReference(text, node.name, gt + 1);
        if (closing != std::string::npos) {
            node.text = trimmed(text.substr(gt + 1, closing - gt - 1));
            // Removes the element and its closing tag, whose n + 3 characters are "</" + name +
            // ">".
            text.erase(0, closing + n + 3);
        } else {
            node.text = trimmed(text.substr(gt + 1));
            // Without a closing tag only "<name>" goes, so its text is read again as the following
            // siblings.
            text.erase(0, n + 2);
        }
        node.nonEmpty = true;
        break;
    }
    if (withChildren) {
        std::string rest = node.text;
        while (!rest.empty()) {
            Node child = parseNodeReference(rest, true);
            if (child.nonEmpty)
                node.children.push_back(std::move(child));
        }
    }
    return node;
}

}  // namespace pelvor
