// Reading the lines of legacy text files: line ends, trimming, values behind a
// keyword and leading pairs of numbers.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace pelvor::tools {

// Remove, in place, the white space (blank, tab, line feed, vertical tab, form
// feed, carriage return) at the start, at the end, or at both ends.
void ltrim(std::string& text);
void rtrim(std::string& text);
void trim(std::string& text);

// Reads one line of at most `maxLength` characters: a line ends at a line feed,
// and a carriage return just before the line feed is not part of it; a last
// line without a line end counts. False when no further line can be read: at
// the end of the input, at a failure of the input, and at a line longer than
// `maxLength`, of which no more than `maxLength` + 1 characters are read and
// which, as a line that cannot be read whole, sets the stream's bad bit like a
// failure of the input.
bool readLine(std::istream& in, std::string& line, std::size_t maxLength);

// The rest of `line` from `start` on; empty when the line ends before `start`.
std::string valueFrom(const std::string& line, std::size_t start);

// Reads the first two white-space separated numbers of `line`, as a text stream
// reads doubles; false when either cannot be read. Memory that the reading
// cannot get is std::bad_alloc, not a line without numbers.
bool readTwoNumbers(const std::string& line, double& first, double& second);

}  // namespace pelvor::tools
