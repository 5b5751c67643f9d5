/*
 * Reads the files that includes name and charges them to an IncludeBudget shared by every chain of
 * one configuration. open refuses a file that is past the depth or read-count bounds, or that is
 * already open in its own chain (same device and inode). Otherwise it reuses kept nodes, or reads
 * the file within limits narrowed to what is left of the open, yielded or shared amounts, and
 * pushes a link onto the budget's stack of open documents. The Include it returns pops that link
 * through close when destroyed, so includes must end in the reverse order of their opens. refuse
 * reports the reason together with the chain of open paths.
 */
#include "toolkit/include_chain.h"

#include "toolkit/report.h"

#include <algorithm>

namespace pelvor {

namespace {

// The ends of the messages of the kinds of bound on what documents yield.
const char* const openBound = " that the documents open in one chain of includes may hold";
const char* const yieldBound = " that the includes of one configuration may yield";
const char* const sharedBound =
    " that the documents shared by the elements of one configuration may yield again";

}  // namespace

// Only separators change; for example "spectra\\a.xml" becomes "spectra/a.xml".
std::string includePath(std::string written)
{
    std::replace(written.begin(), written.end(), '\\', '/');
    return written;
}

void IncludeBudget::keep(const KeptKey& key, const std::shared_ptr<const std::vector<Node>>& nodes,
                         Amount amount)
{
    // A document larger than the whole kept bound is never kept. Returning here also keeps the
    // loop below from emptying kept_ and then calling min_element on an empty map.
    if (amount.textBytes > limits_.keptTextBytes || amount.nodes > limits_.keptNodes)
        return;
    // Comparing held against limit minus amount cannot overflow, since amount is at most the
    // limit. For example, with a limit of 100, 80 held and 30 to add, 80 > 70, so the least
    // recently used entry is dropped.
    while (keptHeld_.textBytes > limits_.keptTextBytes - amount.textBytes
           || keptHeld_.nodes > limits_.keptNodes - amount.nodes) {
        const auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        keptHeld_.textBytes -= oldest->second.amount.textBytes;
        keptHeld_.nodes -= oldest->second.amount.nodes;
        kept_.erase(oldest);
    }
    // Each store or reuse takes a fresh value of uses_, so the smallest lastUse marks the entry
    // used longest ago.
    kept_.insert_or_assign(key, Kept {nodes, amount, ++uses_});
    keptHeld_.textBytes += amount.textBytes;
    keptHeld_.nodes += amount.nodes;
}

IncludeChain::Include::~Include()
{
    // Only a read Include holds a chain, so only it pops a link; the refused, missing and
    // unreadable ones pushed none.
    if (chain_ != nullptr)
        chain_->close();
}

const std::vector<Node>& IncludeChain::Include::nodes() const
{
    // The static empty vector gives every outcome a reference that outlives the Include.
    static const std::vector<Node> none;
    return nodes_ != nullptr ? *nodes_ : none;
}

IncludeChain::Include IncludeChain::open(const std::string& path, int depth, bool all)
{
    IncludeBudget& b = budget_;
    const IncludeLimits& bounds = b.limits_;
    // A depth refusal names only this chain's links, since depth is counted within one chain.
    if (depth >= maxIncludeDepth)
        return refuse(path, format("is included past the %d levels that includes may nest", maxIncludeDepth),
                      false);
    if (b.reads_ >= maxIncludeReads)
        return refuse(path, format("is included past the %s files that the includes of one configuration "
                                   "may open", groupedCount(maxIncludeReads).c_str()), true);
    // The file is opened once: its kind, identity and text all come from that open.
    FileToRead file(path.c_str());
    // A missing file counts no read and pushes no link.
    if (file.kind() == FileToRead::Kind::missing)
        return Include(Opened::missing);
    // Only a regular file has a text, and so only it can include anything.
    if (file.kind() != FileToRead::Kind::regular) {
        // A folder or device still counts as a read, and pushes an unidentified link that holds
        // nothing. sameFile never matches it, and close can pop it like any other link.
        ++b.reads_;
        b.open_.push_back({{}, false, path, {}});
        return Include(Opened::read, nullptr, this);
    }
    const FileStatus& status = file.status();
    const IncludeBudget::Identity identity {status.device, status.inode};
    const auto sameFile = [&identity](const IncludeBudget::Link& link) {
        return link.identified && link.identity == identity;
    };
    // Only links from base_ onward belong to this chain; an outer chain of another kind may have
    // the same file open without forming a cycle.
    if (std::any_of(b.open_.begin() + static_cast<std::ptrdiff_t>(base_), b.open_.end(), sameFile))
        return refuse(path, "includes itself", false);
    ++b.reads_;

    // A document read for an earlier element of the configuration is shared
    // with this one: what it yields again counts against a bound of its own.
    const auto before = b.read_.find(identity);
    const bool again = before != b.read_.end();
    // A file read again within the same element counts against yielded_; only a file read last by
    // an earlier element counts as shared.
    const bool shared = again && before->second != b.element_;
    IncludeBudget::Amount& counted = shared ? b.sharedYielded_ : b.yielded_;
    // For example, a text bound of 1<<30 with 1<<30 minus 10 already counted leaves 10.
    const IncludeBudget::Amount countLeft =
        shared ? IncludeBudget::Amount {bounds.sharedTextBytes - counted.textBytes, bounds.sharedNodes - counted.nodes}
               : IncludeBudget::Amount {bounds.textBytes - counted.textBytes, bounds.nodes - counted.nodes};
    const IncludeBudget::Amount openLeft {bounds.openTextBytes - b.held_.textBytes,
                                          bounds.openNodes - b.held_.nodes};
    const MarkupLimits whole;
    MarkupLimits limits;
    // The read stops at the tightest of three bounds: one document's bound, what the open chains
    // can still hold, and what is left to count.
    limits.maxTextBytes = std::min({whole.maxTextBytes, openLeft.textBytes, countLeft.textBytes});
    limits.maxNodes = std::min({whole.maxNodes, openLeft.nodes, countLeft.nodes});

    // The size and the `all` flag are part of the key: a file whose size changed, or one read for
    // its first node only, does not match nodes kept from another read.
    const IncludeBudget::KeptKey key {identity, status.bytes, all};
    std::shared_ptr<const std::vector<Node>> nodes;
    IncludeBudget::Amount amount;
    MarkupFault passedBound = MarkupFault::none;
    if (const auto kept = b.kept_.find(key); kept != b.kept_.end()) {
        // The document read again would yield the same nodes, and pass the
        // same bounds: a read within `limits` would end on a node past them.
        // Nothing is read, and so nothing counts.
        kept->second.lastUse = ++b.uses_;
        amount = kept->second.amount;
        nodes = kept->second.nodes;
        // This records the current element, so that a later include by another element counts as
        // shared.
        b.read_[identity] = b.element_;
        if (amount.textBytes > limits.maxTextBytes) {
            passedBound = MarkupFault::tooMuchText;
        } else if (amount.nodes > limits.maxNodes) {
            passedBound = MarkupFault::tooManyNodes;
        } else {
            counted.textBytes += amount.textBytes;
            counted.nodes += amount.nodes;
        }
    } else {
        // A file bigger than one document may yield is reported before any of it is read.
        if (status.bytes > whole.maxTextBytes) {
            reportMarkupFault(MarkupFault::tooLarge, path, false);
            return Include(Opened::unreadable);
        }
        // Comparing against the remainder, not the sum, cannot overflow.
        if (status.bytes > bounds.fileBytes - b.fileBytes_)
            return refuse(path, format("is included past the %s that the includes of one configuration may read",
                                       byteAmountText(bounds.fileBytes).c_str()), true);
        const std::size_t repeatedLeft = bounds.repeatedBytes - b.repeatedBytes_;
        if (again && status.bytes > repeatedLeft)
            return refuse(path, format("is included again past the %s that the includes of one configuration "
                                       "may read more than once", byteAmountText(bounds.repeatedBytes).c_str()),
                          true);
        std::string text;
        file.read(text);
        // The text read, not the size found before, is what counts.
        b.fileBytes_ += text.size();
        if (again)
            b.repeatedBytes_ += std::min(text.size(), repeatedLeft);
        b.read_[identity] = b.element_;

        // The document may yield no more than is left of what the chains may
        // hold and of what the includes of the configuration may yield.
        std::vector<Node> read;
        const DocumentRead done = readNodes(std::move(text), all, limits, read);
        // A read that ends on a bound may report more than was left; min keeps counted at most at
        // its bound.
        counted.textBytes += std::min(done.textBytes, countLeft.textBytes);
        counted.nodes += std::min(done.nodes, countLeft.nodes);
        // A read that ends on a bound lower than one document's passed a bound of the includes.
        if ((done.fault == MarkupFault::tooMuchText && limits.maxTextBytes < whole.maxTextBytes)
            || (done.fault == MarkupFault::tooManyNodes && limits.maxNodes < whole.maxNodes)) {
            passedBound = done.fault;
        } else if (done.fault != MarkupFault::none) {
            reportMarkupFault(done.fault, path, done.unclosedTags);
            return Include(Opened::unreadable);
        } else {
            amount = {done.textBytes, done.nodes};
            nodes = std::make_shared<const std::vector<Node>>(std::move(read));
            // Only a second or later read is kept, so a file included once costs no kept memory,
            // and every include after the second reuses the kept nodes.
            if (again)
                b.keep(key, nodes, amount);
        }
    }
    if (passedBound == MarkupFault::tooMuchText) {
        // The bound named is the one with less left. For example, with 5 open bytes left and 9
        // countable, the open bound is the one passed.
        const bool open = openLeft.textBytes <= countLeft.textBytes;
        return refuse(path, "is included past the "
                                + byteAmountText(open ? bounds.openTextBytes
                                                      : shared ? bounds.sharedTextBytes : bounds.textBytes)
                                + " of names and texts" + (open ? openBound : shared ? sharedBound : yieldBound),
                      true);
    }
    if (passedBound == MarkupFault::tooManyNodes) {
        const bool open = openLeft.nodes <= countLeft.nodes;
        return refuse(path, "is included past the "
                                + groupedCount(open ? bounds.openNodes : shared ? bounds.sharedNodes : bounds.nodes)
                                + " nodes" + (open ? openBound : shared ? sharedBound : yieldBound),
                      true);
    }
    // A link is pushed only on success; close subtracts the same amount from held_.
    b.open_.push_back({identity, true, path, amount});
    b.held_.textBytes += amount.textBytes;
    b.held_.nodes += amount.nodes;
    return Include(Opened::read, std::move(nodes), this);
}

void IncludeChain::close() noexcept
{
    // This relies on back() being the link of the Include being destroyed.
    budget_.held_.textBytes -= budget_.open_.back().held.textBytes;
    budget_.held_.nodes -= budget_.open_.back().held.nodes;
    budget_.open_.pop_back();
}

IncludeChain::Include IncludeChain::refuse(const std::string& path, const std::string& reason,
                                           bool withOuterChains) const
{
    reportDocumentRefusal(path, reason + " (" + chainTo(path, withOuterChains) + ")");
    return Include(Opened::refused);
}

std::string IncludeChain::chainTo(const std::string& path, bool withOuterChains) const
{
    std::string chain;
    for (std::size_t i = withOuterChains ? 0 : base_; i < budget_.open_.size(); ++i)
        chain += "'" + budget_.open_[i].path + "' > ";
    return chain + "'" + path + "'";
}

}  // namespace pelvor
