#include "toolkit/include_chain.h"

#include "toolkit/report.h"

#include <algorithm>

namespace pelvor {

namespace {

// A bound as the messages tell it: in MiB, or in bytes when it is no whole number of MiB.
std::string sizeText(std::size_t bytes)
{
    constexpr std::size_t mib = std::size_t {1} << 20;
    return bytes % mib == 0 ? format("%zu MiB", bytes / mib) : format("%zu bytes", bytes);
}

// The ends of the messages of the two kinds of bound on the includes.
const char* const openBound = " that the documents open in one chain of includes may hold";
const char* const yieldBound = " that the includes of one configuration may yield";

}  // namespace

std::string includePath(std::string written)
{
    std::replace(written.begin(), written.end(), '\\', '/');
    return written;
}

IncludeChain::Opened IncludeChain::open(const std::string& path, int depth, bool all,
                                        std::vector<Node>& nodes)
{
    IncludeBudget& b = budget_;
    if (depth >= maxIncludeDepth || b.reads_ >= maxIncludeReads)
        return Opened::missing;
    // The file is opened once: its kind, identity and text all come from that open.
    FileToRead file(path.c_str());
    if (file.kind() == FileToRead::Kind::missing)
        return Opened::missing;
    // Only a regular file has a text, and so only it can include anything.
    if (file.kind() != FileToRead::Kind::regular) {
        ++b.reads_;
        b.open_.push_back({{}, false, path, {}});
        return Opened::read;
    }
    const FileStatus& status = file.status();
    const IncludeBudget::Identity identity {status.device, status.inode};
    const auto sameFile = [&identity](const IncludeBudget::Link& link) {
        return link.identified && link.identity == identity;
    };
    if (std::any_of(b.open_.begin() + static_cast<std::ptrdiff_t>(base_), b.open_.end(), sameFile)) {
        reportDocumentRefusal(path, format("includes itself (%s)", chainTo(path, false).c_str()));
        return Opened::refused;
    }
    const bool again = b.read_.count(identity) != 0;
    const std::size_t left = b.limits_.repeatedBytes - b.repeatedBytes_;
    if (again && status.bytes > left) {
        reportDocumentRefusal(path, format("is included again past the %s that the includes of "
                                           "one configuration may read more than once (%s)",
                                           sizeText(b.limits_.repeatedBytes).c_str(), chainTo(path, true).c_str()));
        return Opened::refused;
    }
    ++b.reads_;
    const MarkupLimits whole;
    if (status.bytes > whole.maxTextBytes) {
        reportMarkupFault(MarkupFault::tooLarge, path, false);
        return Opened::unreadable;
    }
    std::string text;
    file.read(text);
    // The text read, not the size found before, is what counts.
    if (again)
        b.repeatedBytes_ += std::min(text.size(), left);
    b.read_.insert(identity);

    // The document may yield no more than is left of what the chains may hold
    // and of what the includes of the configuration may yield.
    const IncludeLimits& bounds = b.limits_;
    const IncludeBudget::Amount openLeft {bounds.openTextBytes - b.held_.textBytes,
                                          bounds.openNodes - b.held_.nodes};
    const IncludeBudget::Amount yieldLeft {bounds.textBytes - b.yielded_.textBytes,
                                           bounds.nodes - b.yielded_.nodes};
    MarkupLimits limits;
    limits.maxTextBytes = std::min({whole.maxTextBytes, openLeft.textBytes, yieldLeft.textBytes});
    limits.maxNodes = std::min({whole.maxNodes, openLeft.nodes, yieldLeft.nodes});
    const DocumentRead read = readNodes(std::move(text), all, limits, nodes);
    b.yielded_.textBytes += std::min(read.textBytes, yieldLeft.textBytes);
    b.yielded_.nodes += std::min(read.nodes, yieldLeft.nodes);
    // A read that ends on a bound lower than one document's passed a bound of the includes.
    std::string passed;
    if (read.fault == MarkupFault::tooMuchText && limits.maxTextBytes < whole.maxTextBytes) {
        const bool open = openLeft.textBytes <= yieldLeft.textBytes;
        passed = sizeText(open ? bounds.openTextBytes : bounds.textBytes) + " of names and texts"
                 + (open ? openBound : yieldBound);
    } else if (read.fault == MarkupFault::tooManyNodes && limits.maxNodes < whole.maxNodes) {
        const bool open = openLeft.nodes <= yieldLeft.nodes;
        passed = format("%zu nodes", open ? bounds.openNodes : bounds.nodes) + (open ? openBound : yieldBound);
    }
    if (!passed.empty()) {
        reportDocumentRefusal(path, format("is included past the %s (%s)", passed.c_str(),
                                           chainTo(path, true).c_str()));
        return Opened::refused;
    }
    if (read.fault != MarkupFault::none) {
        reportMarkupFault(read.fault, path, read.unclosedTags);
        return Opened::unreadable;
    }
    b.held_.textBytes += read.textBytes;
    b.held_.nodes += read.nodes;
    b.open_.push_back({identity, true, path, {read.textBytes, read.nodes}});
    return Opened::read;
}

void IncludeChain::close()
{
    budget_.held_.textBytes -= budget_.open_.back().held.textBytes;
    budget_.held_.nodes -= budget_.open_.back().held.nodes;
    budget_.open_.pop_back();
}

std::string IncludeChain::chainTo(const std::string& path, bool withOuterChains) const
{
    std::string chain;
    for (std::size_t i = withOuterChains ? 0 : base_; i < budget_.open_.size(); ++i)
        chain += "'" + budget_.open_[i].path + "' > ";
    return chain + "'" + path + "'";
}

}  // namespace pelvor
