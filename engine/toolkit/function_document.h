// Tabulated-function documents: a sequence of top-level elements that give a
// curve's name ("name", "label"), its keypoints ("pair", "keypoint", "values",
// "pairs", "keypoints") and includes of further documents ("file", "load",
// "link"). Function1D::Builder::load (declared with the Builder) and
// loadFunction read them into a Builder. Nothing is reported but an included
// document that passes the markup reader's limits, or whose file is larger than
// its text bound: it is reported and read as an empty document; and an include
// that its chain of includes refuses (include_chain.h): it is reported, ends the
// load and marks the Builder failed, so that the table it builds stays as it was.
//
// Include paths are taken relative to the working folder, with every '\'
// read as '/', so documents written with Windows separators work here.
// Includes nest at most maxIncludeDepth deep, and the loads that share one
// budget (include_chain.h) open at most maxIncludeReads included files: an
// include past either bound is refused as a cycle of includes is.
#pragma once

#include "toolkit/function1d.h"
#include "toolkit/include_chain.h"
#include "toolkit/markup.h"

#include <string>

namespace pelvor {

// Loads the document `text` into `builder`; "name" and "label" elements set
// `name` (left as it was when there is none). False at once when an include's
// file is missing or an included document fails; otherwise true when the
// builder holds at least one keypoint, also one it held before the call.
bool loadFunction(std::string& name, std::string text, Function1D::Builder& builder);

// The same, for a document that stands inside an element whose includes draw
// on `budget`: its own includes, a chain of their own, draw on it as well.
bool loadFunction(std::string& name, std::string text, Function1D::Builder& builder,
                  IncludeBudget& budget);

// Sets `out` from every child named "y", "value" or "second" (any case); the
// last one wins; `out` is untouched when there is none.
void readY(const Node& node, double& out);

}  // namespace pelvor
