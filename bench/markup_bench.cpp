// Times the reading of documents: spectrum documents of 1,000, 5,000 and
// 20,000 keypoints in the form the spectrum converter writes, read node by node
// by the engine's reader and by the plain reference reader, and loaded whole as
// a spectrum; elements nested as deep as a document may nest; a document whose
// unclosed comments end its read; and configurations that leave 1,000,000 and
// 10,000,000 tags open, also behind two names of one hash, with the reader's
// work per character of the document; and configurations of closing tags of
// 10,000, 20,000 and 40,000 parent names with 8 children each, whose first
// characters are aimed at the front of a table of the trie's edges keyed by a
// fixed mix, against the same with characters drawn at random.
//
//   markup_bench [largest spectrum for the reference reader, in keypoints]
//
// The reference reader grows with the square of the document: pass a smaller
// size, such as 5000, to skip its slowest runs.
#include "toolkit/function1d.h"
#include "toolkit/function_document.h"
#include "toolkit/markup.h"
#include "toolkit/markup_reference.h"
#include "toolkit/report.h"

#include "support/crafted_closing_tags.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace pelvor;

namespace {

std::string spectrumDocument(int keypoints)
{
    std::string text = "\r\n<name>\r\nBench spectrum\r\n</name>\r\n\r\n# relative units\r\n"
                       "\r\n<interpolation>\r\nlinear\r\n</interpolation>\r\n\r\n";
    for (int i = 0; i < keypoints; ++i)
        text += format("<keypoint>\r\n<key>%.2f</key> <value>%.6f</value>\r\n</keypoint>\r\n\r\n",
                       300.0 + 0.05 * i, 0.5 + 0.4 * ((i * 37) % 101) / 101.0);
    return text;
}

std::string nestedDocument(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    text += "1";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// Reads every node of `text` and returns their number (top-level nodes only).
template <typename Read>
int readAll(std::string text, Read read)
{
    int nodes = 0;
    while (!text.empty())
        nodes += read(text).nonEmpty ? 1 : 0;
    return nodes;
}

int readAllWithReader(const std::string& text)
{
    MarkupReader reader(text);
    int nodes = 0;
    while (!reader.atEnd())
        nodes += reader.next().nonEmpty ? 1 : 0;
    return nodes;
}

}  // namespace

int main(int argc, char** argv)
{
    const int largestReference = argc > 1 ? std::atoi(argv[1]) : 20000;

    std::printf("Spectrum documents, read node by node and loaded as a spectrum (ms):\n");
    std::printf("%10s %10s %12s %12s %12s\n", "keypoints", "KB", "reference", "reader", "load");
    for (const int keypoints : {1000, 5000, 20000}) {
        const std::string text = spectrumDocument(keypoints);
        double referenceMs = -1.0;
        if (keypoints <= largestReference) {
            const double t0 = getTimeMs();
            const int nodes = readAll(text, [](std::string& rest) {
                return parseNodeReference(rest, true);
            });
            referenceMs = getTimeMs() - t0;
            if (nodes != readAllWithReader(text))
                std::printf("The two readers disagree on the number of nodes!\n");
        }
        const double t1 = getTimeMs();
        readAllWithReader(text);
        const double t2 = getTimeMs();
        Function1D spectrum;
        std::string name;
        {
            Function1D::Builder builder(spectrum);
            loadFunction(name, text, builder);
        }
        const double t3 = getTimeMs();
        if (referenceMs < 0.0)
            std::printf("%10d %10.0f %12s %12.1f %12.1f\n", keypoints, text.size() / 1024.0,
                        "skipped", t2 - t1, t3 - t2);
        else
            std::printf("%10d %10.0f %12.1f %12.1f %12.1f\n", keypoints, text.size() / 1024.0,
                        referenceMs, t2 - t1, t3 - t2);
    }

    const int depth = MarkupLimits{}.maxDepth;
    const std::string nested = nestedDocument(depth);
    const double t4 = getTimeMs();
    std::string rest = nested;
    const Node deepest = parseNode(rest, true);
    const double t5 = getTimeMs();
    std::printf("\nElements nested %d deep (the bound): %s in %.1f ms\n", depth,
                deepest.nonEmpty ? "read" : "NOT read", t5 - t4);

    std::string comments = "<configuration>\n";
    for (int i = 0; i < 18; ++i)
        comments += format("<!-- note %d: settings below were checked -->\n", i);
    for (int i = 0; i < 10; ++i)
        comments += "<taua500><value>0.2</value></taua500>\n<laStep><value>150</value></laStep>\n";
    comments += "</configuration>\n";
    MarkupReader reader(comments);
    const double t6 = getTimeMs();
    reader.next();
    const double t7 = getTimeMs();
    std::printf("A configuration with 18 comments: %s after %zu nodes in %.2f ms\n",
                reader.fault() == MarkupFault::none ? "read" : "refused", reader.nodesRead(),
                t7 - t6);

    // The second of each pair also holds an element and a closing tag whose
    // names differ but share a polynomial hash (base 1000003 modulo 2^61 - 1).
    for (const int tags : {1000000, 10000000})
        for (const bool colliding : {false, true}) {
            std::string open = "<configuration>\n";
            open.reserve(open.size() + 3 * static_cast<std::size_t>(tags) + 30);
            if (colliding)
                open += "<niagfaafbdaop>";
            for (int i = 0; i < tags; ++i)
                open += "<a>";
            if (colliding)
                open += "</nakaaqbaaaiaa>";
            const double t8 = getTimeMs();
            MarkupReader unclosed(open);
            unclosed.next();
            const double t9 = getTimeMs();
            std::printf("A configuration with %d unclosed tags%s (%.0f MB): %s in %.1f ms, work "
                        "%.1f characters per character\n",
                        tags, colliding ? " and names of one hash" : "", open.size() / 1e6,
                        unclosed.fault() == MarkupFault::tooDeep ? "refused" : "NOT refused",
                        t9 - t8, static_cast<double>(unclosed.work()) / open.size());
        }

    std::printf("\nClosing tags of parent names with 8 children each, read as a configuration:\n");
    std::printf("%10s %8s %22s %22s\n", "parents", "MB", "aimed (ms, work)", "random (ms, work)");
    for (const int parents : {10000, 20000, 40000}) {
        std::printf("%10d", parents);
        for (const bool aimed : {true, false}) {
            const std::string text = test::closingTagsOfParents(parents, 8, aimed, true);
            if (aimed)
                std::printf(" %8.2f", text.size() / 1e6);
            const double t10 = getTimeMs();
            MarkupReader closing(text);
            closing.next();
            const double t11 = getTimeMs();
            std::printf(" %14.1f %7.2f", t11 - t10, static_cast<double>(closing.work()) / text.size());
        }
        std::printf("\n");
    }
    return 0;
}
