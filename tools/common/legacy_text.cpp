#include "common/legacy_text.h"

#include <sstream>

namespace pelvor::tools {

namespace {

// White space as the C library's isspace accepts it in the C locale.
bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void ltrim(std::string& text)
{
    std::size_t first = 0;
    while (first < text.size() && isWhiteSpace(text[first]))
        ++first;
    text.erase(0, first);
}

void rtrim(std::string& text)
{
    std::size_t last = text.size();
    while (last > 0 && isWhiteSpace(text[last - 1]))
        --last;
    text.erase(last);
}

void trim(std::string& text)
{
    rtrim(text);
    ltrim(text);
}

bool readLine(std::istream& in, std::string& line, std::size_t maxLength)
{
    line.clear();
    using Traits = std::istream::traits_type;
    bool ended = false;  // by a line feed
    for (;;) {
        const Traits::int_type c = in.peek();
        if (Traits::eq_int_type(c, Traits::eof()))
            break;
        if (Traits::to_char_type(c) == '\n') {
            in.get();
            ended = true;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            break;
        }
        // One character more than a line may hold tells a longer line, whose
        // rest is never read.
        if (line.size() > maxLength)
            break;
        line.push_back(Traits::to_char_type(in.get()));
    }
    if (line.size() > maxLength) {
        in.setstate(std::ios::badbit);
        return false;
    }
    if (!ended && line.empty()) {
        in.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

std::string valueFrom(const std::string& line, std::size_t start)
{
    return start < line.size() ? line.substr(start) : std::string();
}

bool readTwoNumbers(const std::string& line, double& first, double& second)
{
    std::istringstream stream(line);
    // The stream would take a failure to get memory for a long number as a
    // line without numbers: it goes on to the caller instead.
    stream.exceptions(std::ios::badbit);
    return static_cast<bool>(stream >> first >> second);
}

}  // namespace pelvor::tools
