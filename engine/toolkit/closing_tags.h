// The closing tag that matches each opening tag of a document, found for every
// name at once in one pass over the document. The markup reader asks it where
// a search for a closing tag would have to walk far: behind an unclosed tag,
// such a search walks to the end of the document at every level of nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pelvor {

class ClosingTagIndex {
public:
    // Indexes `text` as the markup reader sees it (blanks in tags deleted).
    // Only the pairs whose closing tag ends more than `nearSpan` characters
    // behind the opening tag are kept; a search over that span finds the
    // others. False, with nothing kept, for a text of 4 GiB or more. Names are
    // told apart by their characters, each walked over once from its '>' at a
    // cost of at most 9 comparisons, so the work is in proportion to the text
    // whatever its names; `work` grows by the characters of the text and every
    // comparison made on the walks.
    bool build(const std::string& text, std::size_t nearSpan, std::size_t& work);

    // The closing tag that matches the opening tag whose '<' stands at `lt`,
    // searched over the rest of the whole text, when it lies beyond the span;
    // std::string::npos when it lies within the span or there is none.
    std::size_t farClosing(std::size_t lt) const;

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;  // opening, closing; by opening
};

}  // namespace pelvor
