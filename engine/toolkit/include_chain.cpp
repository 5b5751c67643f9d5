#include "toolkit/include_chain.h"

#include "toolkit/report.h"
#include "toolkit/text.h"

#include <algorithm>

namespace pelvor {

std::string includePath(std::string written)
{
    std::replace(written.begin(), written.end(), '\\', '/');
    return written;
}

IncludeChain::Opened IncludeChain::open(const std::string& path, int depth, std::string& text)
{
    text.clear();
    if (depth >= maxIncludeDepth || budget_.reads_ >= maxIncludeReads || !fileExists(path))
        return Opened::missing;
    // Only a regular file has a text, and so only it can include anything.
    FileStatus status;
    if (!queryFileStatus(path.c_str(), status) || !status.regular) {
        ++budget_.reads_;
        chain_.push_back({{}, false, path});
        return Opened::read;
    }
    const IncludeBudget::Identity identity {status.device, status.inode};
    const auto sameFile = [&identity](const Link& link) {
        return link.identified && link.identity == identity;
    };
    if (std::any_of(chain_.begin(), chain_.end(), sameFile)) {
        reportDocumentRefusal(path, format("includes itself (%s)", chainTo(path).c_str()));
        return Opened::refused;
    }
    const bool again = budget_.read_.count(identity) != 0;
    const std::size_t left = maxRepeatedIncludeBytes - budget_.repeatedBytes_;
    if (again && status.bytes > left) {
        reportDocumentRefusal(path, format("is included again past the %zu MiB that the includes of "
                                           "one element may read more than once (%s)",
                                           maxRepeatedIncludeBytes >> 20, chainTo(path).c_str()));
        return Opened::refused;
    }
    ++budget_.reads_;
    if (!readDocumentFile(path, text))
        return Opened::unreadable;
    // The text read, not the size found before, is what counts; a file that
    // grew meanwhile uses up what is left of the bound.
    if (again)
        budget_.repeatedBytes_ += std::min(text.size(), left);
    budget_.read_.insert(identity);
    chain_.push_back({identity, true, path});
    return Opened::read;
}

std::string IncludeChain::chainTo(const std::string& path) const
{
    std::string chain;
    for (const Link& link : chain_)
        chain += "'" + link.path + "' > ";
    return chain + "'" + path + "'";
}

}  // namespace pelvor
