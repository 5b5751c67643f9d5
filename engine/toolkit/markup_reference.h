// The markup parser written as the plain statement of the syntax's rules: every
// call deletes the blanks inside tags over the whole remaining text, copies the
// element's text and parses the copy for its children. Its cost grows with the
// square of the document, and without bound with unclosed tags. The engine reads
// documents with parseNode and MarkupReader; this one is kept as the reference
// that the tests and the benchmark hold them against.
#pragma once

#include "toolkit/markup.h"

#include <string>

namespace pelvor {

// The same trees, names, texts and leftover text as parseNode, with no bound.
Node parseNodeReference(std::string& text, bool withChildren);

// The matching closing tag as findClosingTag finds it, by searching the next
// opening and the next closing tag from the current position again and again.
std::size_t findClosingTagReference(const std::string& text, const std::string& name,
                                    std::size_t from);

}  // namespace pelvor
