#include "toolkit/platform.h"
#include "toolkit/text.h"

#include "support/test_support.h"
#include "support/thread_creation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <string>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace pelvor {
namespace {

TEST(LargeBuffer, GivesWritableMemoryAlignedToTwoMebibytes)
{
    for (const std::size_t bytes : {std::size_t {0}, std::size_t {1}, (std::size_t {3} << 21) + 5}) {
        const LargeBuffer buffer(bytes);
        ASSERT_NE(buffer.data(), nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (std::size_t {1} << 21), 0u)
            << bytes;
        auto* block = static_cast<unsigned char*>(buffer.data());
        std::memset(block, 0x5a, bytes);
        if (bytes > 0) {
            EXPECT_EQ(block[bytes - 1], 0x5a) << bytes;
        }
    }
}

TEST(Random15, FollowsTheLinearCongruentialSequenceFromSeedOne)
{
    // Seed 1 gives the classic sequence of this generator.
    seedRandom15(1);
    EXPECT_EQ(random15(), 41);
    EXPECT_EQ(random15(), 18467);
    EXPECT_EQ(random15(), 6334);
    seedRandom15(1);
    EXPECT_EQ(random15(), 41);

    const unsigned int state = random15State();
    const int next = random15();
    seedRandom15(state);
    EXPECT_EQ(random15(), next);
}

TEST(Random15, StaysWithinFifteenBits)
{
    seedRandom15(12345);
    for (int i = 0; i < 100000; ++i) {
        const int value = random15();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, randomMax);
    }
}

TEST(Random15, EveryThreadOwnsItsStateStartingFromSeedOne)
{
    seedRandom15(999);
    random15();
    std::vector<int> drawn;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            drawn.push_back(random15());
    });
    worker.join();
    EXPECT_EQ(drawn, (std::vector<int> {41, 18467, 6334}));
}

TEST(Platform, AFileOpenedToReadTellsWhichFileANameReaches)
{
    test::ScratchDir dir("file-status");
    test::writeText(dir / "a.xml", "<values>1 1</values>");
    test::writeText(dir / "copy.xml", "<values>1 1</values>");
    std::filesystem::create_hard_link(dir / "a.xml", dir / "hard.xml");
    std::filesystem::create_symlink("a.xml", dir / "soft.xml");
    const auto status = [&dir](const std::string& name) {
        const FileToRead file((dir / name).c_str());
        EXPECT_EQ(file.kind(), FileToRead::Kind::regular) << name;
        return file.status();
    };
    const FileStatus a = status("a.xml");
    EXPECT_TRUE(a.regular);
    EXPECT_EQ(a.bytes, 20u);
    for (const char* name : {"hard.xml", "soft.xml"}) {
        const FileStatus same = status(name);
        EXPECT_EQ(same.device, a.device) << name;
        EXPECT_EQ(same.inode, a.inode) << name;
    }
    // Files with the same content are other files.
    test::writeText(dir / "other.xml", "<values>1 1</values>");
    EXPECT_NE(status("copy.xml").inode, status("other.xml").inode);
    EXPECT_NE(status("copy.xml").inode, a.inode);

    std::string content = "old";
    FileToRead(dir.path().c_str()).read(content);
    EXPECT_EQ(content, "");
    EXPECT_EQ(FileToRead(dir.path().c_str()).kind(), FileToRead::Kind::other);
    EXPECT_EQ(FileToRead((dir / "missing.xml").c_str()).kind(), FileToRead::Kind::missing);
    EXPECT_EQ(FileToRead(nullptr).kind(), FileToRead::Kind::missing);
    FileToRead((dir / "soft.xml").c_str()).read(content);
    EXPECT_EQ(content, "<values>1 1</values>");
}

TEST(Platform, AFileToReadIsOpenedOnceWithoutWaitingAndReadFromThatOpen)
{
    // A FIFO opened to read without O_NONBLOCK waits for a writer: the child
    // that opens one then never ends, and its alarm fails the test.
    test::ScratchDir dir("file-to-read");
    const std::filesystem::path name = dir / "doc.xml";
    const std::filesystem::path regular = dir / "regular.xml";
    const std::filesystem::path fifo = dir / "fifo.xml";
    const std::string text = "<values>1 1</values>";
    test::writeText(regular, text);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(test::endsInChild([&] {
        const FileToRead file(fifo.c_str());
        std::string content = "old";
        return file.kind() == FileToRead::Kind::other && readFile(fifo.string(), content, 100) && content.empty();
    }));

    // A regular file and the FIFO take turns under one name while it is read
    // again and again: a kind or status taken of the name alone, before the
    // open or after it, meets the other file sooner or later.
    const std::uint64_t inode = FileToRead(regular.c_str()).status().inode;
    ASSERT_TRUE(test::endsInChild([&] {
        std::atomic<bool> done {false};
        std::thread swapper([&] {
            while (!done) {
                std::filesystem::create_hard_link(regular, name);
                std::filesystem::remove(name);
                std::filesystem::create_hard_link(fifo, name);
                std::filesystem::remove(name);
            }
        });
        int mismatches = 0;
        int regularReads = 0;
        for (int i = 0; i < 20000; ++i) {
            // Every other time through the whole-file helper of the readers.
            std::string content;
            if (i % 2 == 1) {
                readFile(name.string(), content, 100);
                mismatches += !content.empty() && content != text;
                continue;
            }
            FileToRead file(name.c_str());
            file.read(content);
            if (file.kind() == FileToRead::Kind::regular) {
                ++regularReads;
                mismatches += file.status().inode != inode || content != text;
            } else {
                mismatches += !content.empty();
            }
        }
        done = true;
        swapper.join();
        return mismatches == 0 && regularReads > 0;
    }));
}

// Whether the file at a name has been opened since the watch began, as the
// system tells every open of it.
class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& name) : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        watching_ = descriptor_ >= 0 && inotify_add_watch(descriptor_, name.c_str(), IN_OPEN) >= 0;
    }
    ~OpenWatch()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool watching() const { return watching_; }
    bool opened() const
    {
        alignas(inotify_event) char events[4096];
        return read(descriptor_, events, sizeof events) > 0;
    }

private:
    int descriptor_;
    bool watching_ = false;
};

TEST(Platform, AFileToReadOpensNothingButARegularFile)
{
    test::ScratchDir dir("only-regular");
    const std::filesystem::path fifo = dir / "fifo.xml";
    const std::filesystem::path regular = dir / "regular.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test::writeText(regular, "<values>1 1</values>");
    for (const auto& [name, kind] : {std::pair {fifo, FileToRead::Kind::other},
                                     std::pair {dir.path(), FileToRead::Kind::other},
                                     std::pair {regular, FileToRead::Kind::regular}}) {
        const OpenWatch watch(name);
        ASSERT_TRUE(watch.watching()) << name;
        std::string content;
        EXPECT_TRUE(readFile(name.string(), content, 100)) << name;
        EXPECT_EQ(FileToRead(name.c_str()).kind(), kind) << name;
        EXPECT_EQ(watch.opened(), kind == FileToRead::Kind::regular) << name;
    }

    // Names that exist are never missing files, also when they cannot be
    // opened: a UNIX socket (which no open reaches, not even root's), and a
    // regular file met when the process may open no further file.
    const test::WorkingDir inside(dir.path());
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "socket.xml");
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::string content = "old";
    FileToRead socketFile("socket.xml");
    EXPECT_EQ(socketFile.kind(), FileToRead::Kind::other);
    socketFile.read(content);
    EXPECT_EQ(content, "");
    close(listener);

    test::writeText(dir / "regular.xml", "<values>1 1</values>");
    EXPECT_TRUE(test::endsInChild([] {
        const rlimit few {16, 16};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0)
            return false;
        while (dup(0) >= 0) {
        }
        if (errno != EMFILE)
            return false;
        FileToRead file("regular.xml");
        std::string text = "old";
        file.read(text);
        return file.kind() == FileToRead::Kind::other && text.empty();
    }));
}

TEST(Platform, AFileToReadReadsNoFurtherThanTheSizeFoundAtItsOpen)
{
    test::ScratchDir dir("growing");
    const std::filesystem::path name = dir / "growing.xml";
    test::writeText(name, "<values>1 1</values>");
    FileToRead file(name.c_str());
    ASSERT_EQ(file.kind(), FileToRead::Kind::regular);
    FILE* appender = std::fopen(name.c_str(), "a");
    ASSERT_NE(appender, nullptr);
    std::fputs("<values>2 2</values>", appender);
    ASSERT_EQ(std::fclose(appender), 0);
    std::string content;
    file.read(content);
    EXPECT_EQ(content, "<values>1 1</values>");
}

TEST(CreateFileBeside, DrawsAFreshNamePastWhatStandsAtTheNamesDrawnFirst)
{
    test::expectFreshTemporaryPastWhatStands([](const std::string& fileName) {
        std::string temporaryName;
        FILE* file = createFileBeside(fileName, "w", temporaryName);
        if (file == nullptr)
            return std::string();
        std::fputs("new", file);
        std::fclose(file);
        return temporaryName;
    });
}

TEST(Platform, FileStatusAndClocks)
{
    EXPECT_TRUE(queryFileStatus("."));
    EXPECT_FALSE(queryFileStatus("no such file here"));
    EXPECT_FALSE(queryFileStatus(nullptr));
    EXPECT_GT(performanceFrequency(), 0);
    const std::int64_t earlier = readPerformanceCounter();
    const std::int64_t later = readPerformanceCounter();
    EXPECT_LE(earlier, later);

    LocalDateTime now;
    ASSERT_TRUE(currentLocalDateTime(now));
    EXPECT_GE(now.year, 2000);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
}

// The stack size of the OpenMP runtime's threads, as its own threads were
// seen to get it: OMP_STACKSIZE first, GOMP_STACKSIZE where the first is unset
// or invalid, kilobytes by default, and 0 (the default stack) for neither.
TEST(Platform, WorkerStackBytesAreReadAsTheOpenMPRuntimeReadsThem)
{
    constexpr std::size_t kibibyte = 1024;
    struct Case {
        const char* omp;
        const char* gomp;
        std::size_t bytes;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0},
        {"1G", nullptr, kibibyte * kibibyte * kibibyte},
        {"256m", nullptr, 256 * kibibyte * kibibyte},
        {" 512 K ", nullptr, 512 * kibibyte},
        {"100", nullptr, 100 * kibibyte},
        {"+5M", nullptr, 5 * kibibyte * kibibyte},
        {"4097b", nullptr, 4097},
        {"0", "3M", 0},  // valid, so GOMP_STACKSIZE is not read
        {"1M", "2M", kibibyte * kibibyte},
        {nullptr, "300", 300 * kibibyte},
        {"abc", "2M", 2 * kibibyte * kibibyte},
        {"", "3M", 3 * kibibyte * kibibyte},
        {" ", nullptr, 0},
        {"12Q", nullptr, 0},
        {"1GB", nullptr, 0},
        {"1.5M", nullptr, 0},
        {"0x10", nullptr, 0},
        {"-1", nullptr, 0},                     // strtoul's largest value, beyond 64 bits in K
        {"17179869184G", nullptr, 0},           // 2^64 bytes
        {"100000000000000000000", nullptr, 0},  // beyond strtoul
        {nullptr, "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "OMP_STACKSIZE " << (c.omp ? c.omp : "unset")
                                        << ", GOMP_STACKSIZE " << (c.gomp ? c.gomp : "unset"));
        EXPECT_EQ(workerStackBytes(c.omp, c.gomp), c.bytes);
    }
    EXPECT_EQ(workerStackBytes("17179869183G", nullptr), std::size_t {17179869183} << 30);
}

// A start of the worker threads that fails tells its cause: a refusal for
// want of a thread (EAGAIN) while one more stack still fits is the system's
// limit on threads; any other error is the failure of the creation, with
// that error; a stack that cannot be mapped is a shortage of memory, also
// where the stack asked for and its guard add up past the largest size
// (OMP_STACKSIZE=-1B). Each tells how many threads started.
TEST(Platform, AWorkerThreadStartThatFailsTellsItsCause)
{
    using Ending = WorkerThreadStart::Ending;
    struct Case {
        long passing;
        int error;
        const char* stackSize;  // OMP_STACKSIZE, or null
        Ending ending;
    };
    const Case cases[] = {
        {2, EAGAIN, nullptr, Ending::threadLimit},
        {0, EAGAIN, "2M", Ending::threadLimit},
        {2, EPERM, nullptr, Ending::refused},
        {1, EINVAL, nullptr, Ending::refused},
        {0, ENOMEM, nullptr, Ending::refused},
        {0, EAGAIN, "-1B", Ending::noMemory},
    };
    const char* const stackSize = std::getenv("OMP_STACKSIZE");
    const std::string given = stackSize != nullptr ? stackSize : "";
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "error " << c.error << " after " << c.passing
                                        << ", OMP_STACKSIZE " << (c.stackSize ? c.stackSize : ""));
        if (c.stackSize != nullptr)
            setenv("OMP_STACKSIZE", c.stackSize, 1);
        else
            unsetenv("OMP_STACKSIZE");
        WorkerThreadStart start;
        {
            const test::FailingThreadCreation failing(c.passing, c.error);
            start = startWorkerThreads();
        }
        EXPECT_EQ(start.ending, c.ending);
        EXPECT_EQ(start.threads, 4);
        EXPECT_EQ(start.available, c.passing + 1);
        EXPECT_EQ(start.error, c.error);
    }
    if (stackSize != nullptr)
        setenv("OMP_STACKSIZE", given.c_str(), 1);
    else
        unsetenv("OMP_STACKSIZE");
    omp_set_num_threads(threads);
}

}  // namespace
}  // namespace pelvor
