// Wisdom files and the planning time limit: what is read, what is written, and that a bad file
// is reported by name and changes nothing.
#include "quorvane/Planning.h"

#include <dirent.h>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "quorvane/PlanCache.h"

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Planning::WisdomFileError;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::Int16Array;

namespace Planning = Quorvane::Planning;

// The lock is held because FFTW's planner state is shared by the process. FFTW allocates the text
// with malloc and leaves it to the caller, hence std::free; the returned string is a copy.
std::string CurrentWisdom() {
    const Planning::Lock lock;
    const std::unique_ptr<char, void (*)(void*)> text(fftw_export_wisdom_to_string(), std::free);
    return text.get();
}

// Wisdom belongs to the process, not to a calculator, so tests that need a known starting point
// have to clear it.
void ForgetWisdom() {
    const Planning::Lock lock;
    fftw_forget_wisdom();
}

// Used for its side effect: planning size N adds to the process's wisdom, which stays after the
// calculator is destroyed at the end of this function.
void Construct(std::int32_t n) {
    FFTCalculator calculator(n, Int16Array::New(n), DoubleArray::New(n / 2 + 1));
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the contents are written out
// before the function returns. An existing file is truncated but keeps its mode.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Octal(mode_t mode) {
    char text[16];
    // A leading 0 and at least three digits: mode 0644 gives "0644" and mode 0 gives "0000".
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode));
    return text;
}

// The permission bits of a file (following links), in octal.
std::string ModeOf(const std::string& path) {
    struct stat info {};
    // The mask drops the file type bits that st_mode also carries. The text for a missing file can
    // never equal an octal mode, so it fails a comparison legibly.
    return stat(path.c_str(), &info) == 0 ? Octal(info.st_mode & 07777u) : "(no file)";
}

std::string LinkText(const std::string& path) {
    char text[4096];
    // readlink does not end the text with a NUL, so the string is built from the returned length;
    // -1 means the path is missing or no link.
    const ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length < 0 ? "(not a link)" : std::string(text, static_cast<std::size_t>(length));
}

// Sets the umask for its lifetime (of this single-threaded test process only).
class UmaskScope {
public:
    // umask() returns the mask it replaces, so one call both sets the new one and saves the old.
    explicit UmaskScope(mode_t mask) : previous_(umask(mask)) {}
    ~UmaskScope() { umask(previous_); }
    // A copy would restore the old mask a second time, possibly in the middle of another scope.
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t previous_;
};

std::vector<std::string> DirectoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    // With -A, names starting with a dot are listed too, so a hidden temporary file would be
    // noticed. The output comes sorted, which the expected lists rely on. The directory name must
    // not contain a single quote.
    const std::unique_ptr<FILE, int (*)(FILE*)> listing(popen(("ls -A '" + directory + "'").c_str(), "r"), pclose);
    char line[4096];
    while (listing && std::fgets(line, sizeof line, listing.get()) != nullptr) {
        // fgets keeps the newline, which is cut off here.
        names.emplace_back(line, std::strlen(line) - 1);
    }
    return names;
}

// Gives each test a directory of its own and starts it with no wisdom, so that what it exports
// comes from the sizes it constructs itself.
class WisdomFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvane-wisdom-test-XXXXXX";
        // mkdtemp writes the final name over the X's, which is why the pattern is a writable array
        // and not a pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ForgetWisdom();
    }
    void TearDown() override {
        ForgetWisdom();
        // Write permission is put back first, because an ordinary user cannot remove entries from
        // a directory that lacks it.
        std::system(("chmod -R u+w '" + dir_ + "' && rm -rf '" + dir_ + "'").c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(WisdomFiles, ExportThenImportRestoresThePlansOfAnEarlierRun) {
    Construct(48);
    const std::string learned = CurrentWisdom();
    Planning::ExportWisdom(Path("wisdom"));
    EXPECT_EQ(ReadFile(Path("wisdom")), learned);
    EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"wisdom"}) << "no temporary file is left";
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(Path("wisdom")), Octal(0644u & ~mask));

    ForgetWisdom();
    Planning::ImportWisdom(Path("wisdom"));
    EXPECT_EQ(CurrentWisdom(), learned);

    EXPECT_EQ(Planning::WisdomText(), learned) << "WisdomText() is what an export writes";

    Construct(50);  // exporting again replaces the file with everything known now
    EXPECT_NE(Planning::WisdomText(), learned) << "a new plan adds to the text";
    Planning::ExportWisdom(Path("wisdom"));
    EXPECT_EQ(ReadFile(Path("wisdom")), CurrentWisdom());
    EXPECT_NE(ReadFile(Path("wisdom")), learned);
}

// Every unusable file: the error names the file, and the wisdom held before is unchanged. The
// truncated file holds entries this process does not have, so a partial import would show.
TEST_F(WisdomFiles, UnusableFileIsReportedByNameAndChangesNothing) {
    Construct(52);
    const std::string otherRun = CurrentWisdom();
    // Makes sure that the cuts below, at byte 40 and at two thirds of the text, fall well inside
    // it.
    ASSERT_GT(otherRun.size(), 200u);
    ForgetWisdom();
    Construct(54);
    const std::string before = CurrentWisdom();
    ASSERT_NE(before, otherRun);

    mkdir(Path("directory").c_str(), 0700);
    WriteFile(Path("unreadable"), otherRun);
    chmod(Path("unreadable").c_str(), 0);
    // Root reads files whatever their permission bits say, so the unreadable case cannot be
    // produced for it.
    const bool canReadAnyway = geteuid() == 0;
    struct Case {
        std::string name;
        std::string contents;  // written to the file unless empty-named cases below
        std::string says;
    };
    // The "nul" case keeps the whole text of the other run around the inserted byte, so that byte
    // is its one defect. The last field is a part of the message that tells the causes apart.
    const std::vector<Case> cases = {
        {"missing", "", "No such file or directory"},
        {"directory", "", "Is a directory"},
        {"empty", "", "not FFTW wisdom"},
        {"garbage", "hello, world\n", "not FFTW wisdom"},
        {"truncated", otherRun.substr(0, otherRun.size() * 2 / 3), "not FFTW wisdom"},
        {"nul", otherRun.substr(0, 40) + std::string(1, '\0') + otherRun.substr(40), "NUL byte"},
        {"other-version", "(fftw-2.1.5 fftw_wisdom #x0 #x0 #x0 #x0\n)\n", "not FFTW wisdom"},
        {"unreadable", "", "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "unreadable" && canReadAnyway) {
            continue;
        }
        // These three stand as they were set up above; writing to them would create the missing
        // file or fail on the others.
        if (c.name != "missing" && c.name != "directory" && c.name != "unreadable") {
            WriteFile(Path(c.name), c.contents);
        }
        try {
            Planning::ImportWisdom(Path(c.name));
            ADD_FAILURE() << "no exception";
        } catch (const WisdomFileError& e) {
            EXPECT_EQ(e.Path(), Path(c.name));
            EXPECT_NE(std::string(e.what()).find("'" + Path(c.name) + "'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // Compared after each case, so a change of wisdom is reported under the file that caused
        // it.
        EXPECT_EQ(CurrentWisdom(), before);
    }
}

TEST_F(WisdomFiles, FailedExportNamesTheFileAndLeavesTheOldOneAlone) {
    Construct(56);
    WriteFile(Path("old"), "old contents");
    mkdir(Path("readonly").c_str(), 0500);
    mkdir(Path("target-is-a-directory").c_str(), 0700);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Path("no-such-directory/wisdom"), "No such file or directory"},
        {Path("target-is-a-directory"), "it is a directory, not a regular file"},
        {"", "the name is empty"},
    };
    for (const auto& [path, says] : cases) {
        SCOPED_TRACE(path);
        try {
            Planning::ExportWisdom(path);
            ADD_FAILURE() << "no exception";
        } catch (const WisdomFileError& e) {
            EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
    if (geteuid() != 0) {
        EXPECT_THROW(Planning::ExportWisdom(Path("readonly/wisdom")), WisdomFileError);
    }
    EXPECT_EQ(ReadFile(Path("old")), "old contents");
    EXPECT_EQ(DirectoryEntries(dir_), (std::vector<std::string>{"old", "readonly", "target-is-a-directory"}))
        << "no temporary file is left behind";
}

// What identifies a file system object and its kind: the same after a refused export means the
// target was not replaced.
std::string Identity(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return "(nothing)";
    }
    return "inode " + std::to_string(info.st_ino) + ", mode " + Octal(info.st_mode) + ", device " +
           std::to_string(info.st_rdev);
}

// An export to a target that is not a regular file, or through a link to one, throws
// WisdomFileError naming the path and what it is, and leaves it exactly as it was, with no
// temporary file beside it. Renaming over a FIFO or a device node would silently put a regular
// file in its place.
void ExpectRefused(const std::string& directory, const std::string& path, const std::string& kind) {
    SCOPED_TRACE(path);
    const std::string before = Identity(path);
    const std::vector<std::string> entries = DirectoryEntries(directory);
    try {
        Planning::ExportWisdom(path);
        ADD_FAILURE() << "no exception";
    } catch (const WisdomFileError& e) {
        EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("it is " + kind + ", not a regular file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Identity(path), before);
    EXPECT_EQ(DirectoryEntries(directory), entries);
}

TEST_F(WisdomFiles, ExportRefusesATargetThatIsNotARegularFile) {
    Construct(54);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(Path("directory").c_str(), 0700), 0);
    ASSERT_EQ(symlink("fifo", Path("link-to-fifo").c_str()), 0);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(Path("socket").size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, Path("socket").c_str());
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    ExpectRefused(dir_, Path("fifo"), "a FIFO");
    ExpectRefused(dir_, Path("link-to-fifo"), "a FIFO");
    ExpectRefused(dir_, Path("directory"), "a directory");
    ExpectRefused(dir_, Path("socket"), "a socket");
    close(listening);
}

// As root, which may make device nodes and rename over them: a character device like /dev/null's.
TEST_F(WisdomFiles, ExportAsRootRefusesACharacterDevice) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may make a device node with mknod (and only root could replace one)";
    }
    Construct(54);
    ASSERT_EQ(mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    ASSERT_EQ(symlink("null", Path("link-to-null").c_str()), 0);
    ExpectRefused(dir_, Path("null"), "a character device");
    ExpectRefused(dir_, Path("link-to-null"), "a character device");
}

// A symbolic link at the target stays a link, and the file it names (at the end of a chain of
// links, relative ones read from the link's own directory) gets the wisdom; a dangling link gets
// the file it names created.
TEST_F(WisdomFiles, ExportReplacesWhatASymbolicLinkNames) {
    Construct(58);
    const std::string wisdom = CurrentWisdom();
    mkdir(Path("sub").c_str(), 0700);
    WriteFile(Path("file"), "old");
    WriteFile(Path("sub/file"), "old");
    ASSERT_EQ(symlink("file", Path("relative").c_str()), 0);
    ASSERT_EQ(symlink(Path("file").c_str(), Path("absolute").c_str()), 0);
    ASSERT_EQ(symlink("file", Path("sub/link").c_str()), 0);  // sub/file, not file
    // Leads through sub/link to sub/file. If the second link were read from the top directory
    // instead, "file" would be replaced, which the check of the other files catches.
    ASSERT_EQ(symlink("sub/link", Path("chain").c_str()), 0);
    ASSERT_EQ(symlink("sub/new", Path("dangling").c_str()), 0);
    struct Case {
        std::string link;
        std::string linkText;
        std::string replaced;
    };
    const std::vector<Case> cases = {
        {"relative", "file", "file"},
        {"absolute", Path("file"), "file"},
        {"chain", "sub/link", "sub/file"},
        {"dangling", "sub/new", "sub/new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // Both files are reset for each case, so that wisdom found in one was put there by this
        // export. Removing sub/new makes the dangling link dangle again.
        WriteFile(Path("file"), "old");
        WriteFile(Path("sub/file"), "old");
        std::remove(Path("sub/new").c_str());
        Planning::ExportWisdom(Path(c.link));
        EXPECT_EQ(LinkText(Path(c.link)), c.linkText) << "the link itself is left alone";
        EXPECT_EQ(ReadFile(Path(c.replaced)), wisdom);
        for (const char* other : {"file", "sub/file"}) {
            if (c.replaced != other) {
                EXPECT_EQ(ReadFile(Path(other)), "old") << other;
            }
        }
    }
    EXPECT_EQ(DirectoryEntries(dir_),
              (std::vector<std::string>{"absolute", "chain", "dangling", "file", "relative", "sub"}));
    // "new" is present because the dangling case ran last and created it.
    EXPECT_EQ(DirectoryEntries(Path("sub")), (std::vector<std::string>{"file", "link", "new"}));

    // Two links that name each other never reach a file, so following them has to stop at a limit.
    // The error names the path the caller gave.
    ASSERT_EQ(symlink("loop-b", Path("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", Path("loop-b").c_str()), 0);
    try {
        Planning::ExportWisdom(Path("loop-a"));
        ADD_FAILURE() << "no exception";
    } catch (const WisdomFileError& e) {
        EXPECT_NE(std::string(e.what()).find("'" + Path("loop-a") + "': more than 40 symbolic links"),
                  std::string::npos)
            << e.what();
    }
}

// A replaced file keeps its mode, so that a file others read stays readable to them (and a
// private one private); a new file gets 0644 less the umask, as any file the process creates.
TEST_F(WisdomFiles, ExportKeepsTheModeOfTheFileItReplacesAndCreatesNewOnesUnderTheUmask) {
    Construct(62);
    WriteFile(Path("target"), "old");
    ASSERT_EQ(symlink("target", Path("link").c_str()), 0);
    struct Case {
        const char* name;
        mode_t existingMode;  // 0: no file before the export
        mode_t umask;
        const char* exportTo;
        mode_t expected;
    };
    // The masks are chosen to disagree with the modes: a replaced 0644 file recreated under umask
    // 077 would become 0600, and a 0600 one under 022 would become 0644 if made like a new file.
    const Case cases[] = {
        {"new file, umask 022", 0, 022, "new", 0644},
        {"new file, umask 077", 0, 077, "new", 0600},
        {"replaced 0644 file, umask 077", 0644, 077, "target", 0644},
        {"replaced 0600 file, umask 022", 0600, 022, "target", 0600},
        {"replaced 0640 file through a link", 0640, 022, "link", 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Path("new").c_str());
        // For the new-file cases this sets the target to mode 0, which does not matter because
        // they export to "new".
        chmod(Path("target").c_str(), c.existingMode);
        {
            // The scope closes before the check, so the case's umask does not reach the rest of
            // the test.
            const UmaskScope mask(c.umask);
            Planning::ExportWisdom(Path(c.exportTo));
        }
        EXPECT_EQ(ModeOf(Path(c.exportTo)), Octal(c.expected));
    }
}

// Run as root, an export keeps the replaced file's owner and group, and another user can still
// import it (as ImportSystemWisdom() reads /etc/fftw/wisdom in every user's process).
TEST_F(WisdomFiles, ExportAsRootKeepsOwnerAndGroupAndOthersCanStillImport) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another owner";
    }
    // chown, setgid and setuid take plain numbers, so these ids need no accounts on the machine.
    constexpr uid_t kOwner = 4242;
    constexpr gid_t kGroup = 4243;
    constexpr uid_t kOtherUser = 4244;
    Construct(64);
    // mkdtemp creates the directory with mode 0700, which would keep the other user from reaching
    // the file whatever its own mode.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    WriteFile(Path("owned"), "old");
    WriteFile(Path("root's"), "old");
    ASSERT_EQ(chown(Path("owned").c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(Path("owned").c_str(), 0644), 0);
    ASSERT_EQ(chmod(Path("root's").c_str(), 0644), 0);
    Planning::ExportWisdom(Path("owned"));
    Planning::ExportWisdom(Path("root's"));
    struct stat info {};
    ASSERT_EQ(stat(Path("owned").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOwner);
    EXPECT_EQ(info.st_gid, kGroup);
    EXPECT_EQ(Octal(info.st_mode & 07777u), "0644");

    // Flushed before the fork so that the child does not inherit a copy of output still waiting in
    // the buffers.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGALRM ends a child that hangs, so the parent's waitpid cannot block for good.
        alarm(60);
        // The group goes first: once setuid has given up root, setgid would no longer be
        // permitted.
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) {
            _exit(2);
        }
        try {
            Planning::ImportWisdom(Path("root's"));
            // _exit leaves at once, without returning into the test runner, whose TearDown would
            // delete the directory the parent still uses.
            _exit(0);
        } catch (const WisdomFileError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            _exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit status 1 means the import failed, 2 that the change of user failed, and -1 in the
    // message that a signal ended the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "another user could not import the file root replaced (exit status "
        << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
}

// Two processes export different wisdom to one file over and over while this one reads it: every
// read is one of the two complete texts, never a truncated or mixed one.
TEST_F(WisdomFiles, ConcurrentExportsNeverLeaveAPartialFile) {
    const std::string shared = Path("wisdom");
    std::vector<std::string> texts;
    std::vector<pid_t> writers;
    for (const std::int32_t n : {60, 3 * 5 * 7 * 11}) {
        // Each text holds the wisdom of one size alone. The child inherits it through the fork, so
        // the first writer exports N = 60 and the second N = 1155.
        ForgetWisdom();
        Construct(n);
        texts.push_back(CurrentWisdom());
        Planning::ExportWisdom(shared);  // the file always exists from here on
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);
            for (int i = 0; i < 300; ++i) {
                Planning::ExportWisdom(shared);
            }
            _exit(0);
        }
        writers.push_back(child);
    }
    // If the texts were equal, a mixture of the two could not be told from a complete one.
    ASSERT_NE(texts[0], texts[1]);
    int reads = 0;
    int mismatches = 0;
    // The starting value only gets the loop going; each pass reads the file once and then counts
    // the writers anew.
    for (int running = 2; running > 0;) {
        const std::string text = ReadFile(shared);
        ++reads;
        if (text != texts[0] && text != texts[1]) {
            ++mismatches;
        }
        running = 0;
        for (const pid_t writer : writers) {
            // With WNOHANG the result is 0 while the child runs, its pid once when it has ended,
            // and -1 after that, so only a running writer counts.
            running += waitpid(writer, nullptr, WNOHANG) == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << reads << " reads";
    const std::string last = ReadFile(shared);
    EXPECT_TRUE(last == texts[0] || last == texts[1]);
    EXPECT_NO_THROW(Planning::ImportWisdom(shared));
    EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"wisdom"});
}

// Whether FFTW's wisdom holds the real-input plan of an even n (made with the library's flags).
bool WisdomHasRealPlanOf(std::int32_t n) {
    const Planning::Lock lock;
    std::vector<double> in(static_cast<std::size_t>(n));
    std::vector<fftw_complex> out(static_cast<std::size_t>(n / 2 + 1));
    const fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_MEASURE | FFTW_WISDOM_ONLY);
    if (plan != nullptr) {
        fftw_destroy_plan(plan);
    }
    return plan != nullptr;
}

// Waits until no process holds the claim for n in the cache at `path` (the detached measurement
// holds it until it has merged); false after a minute, which stands for "never".
bool WaitForTheClaim(const std::string& path, std::int32_t n) {
    for (int i = 0; i < 6000; ++i) {
        if (Planning::MeasurementClaim::TryTake(path, n) != nullptr) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

// The detached measurement: it adds N to the cache file on its own while this process's wisdom
// stays as it was, and a second request for a claimed N starts nothing.
TEST_F(WisdomFiles, DetachedMeasurementMergesIntoTheCacheOnItsOwn) {
    const std::string cache = Path("wisdom");
    {
        const auto held = Planning::MeasurementClaim::TryTake(cache, 320);
        ASSERT_NE(held, nullptr);
        EXPECT_FALSE(Planning::MeasureIntoCacheDetached(cache, 320)) << "measured N that another process claimed";
    }
    ASSERT_TRUE(Planning::MeasureIntoCacheDetached(cache, 320));
    ASSERT_TRUE(WaitForTheClaim(cache, 320)) << "the measurement never let go of its claim";
    EXPECT_FALSE(WisdomHasRealPlanOf(320)) << "this process measured";
    EXPECT_EQ(ReadFile(Path("wisdom.log")), "");
    ASSERT_TRUE(Planning::LoadCache(cache));
    EXPECT_TRUE(WisdomHasRealPlanOf(320));
}

// What it refuses (by exception or by starting nothing), and a cache it cannot write: the detached
// process logs why, beside the cache.
TEST_F(WisdomFiles, DetachedMeasurementRefusesWhatItCannotUseAndLogsWhatFails) {
    EXPECT_THROW(Planning::MeasureIntoCacheDetached("", 64), WisdomFileError);
    EXPECT_THROW(Planning::MeasureIntoCacheDetached(Path("wisdom"), 0), std::invalid_argument);
    EXPECT_FALSE(Planning::MeasureIntoCacheDetached(Path("missing/wisdom"), 64));
    ASSERT_EQ(mkdir(Path("directory").c_str(), 0700), 0);
    EXPECT_FALSE(Planning::MeasureIntoCacheDetached(Path("directory"), 64));
    EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"directory"}) << "a refusal left a file";

    const std::string looped = Path("looped");
    ASSERT_EQ(symlink(looped.c_str(), looped.c_str()), 0);
    ASSERT_TRUE(Planning::MeasureIntoCacheDetached(looped, 64));
    ASSERT_TRUE(WaitForTheClaim(looped, 64));
    const std::string logged = ReadFile(looped + ".log");
    EXPECT_EQ(logged.rfind("quorvane: measuring N = 64 for the plan cache '" + looped + "': ", 0), 0u) << logged;
    EXPECT_NE(logged.find("symbolic links"), std::string::npos) << logged;
}

// How many processes run as `user` (zombies included), from /proc.
int ProcessesOf(uid_t user) {
    int count = 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    while (const dirent* entry = proc ? readdir(proc.get()) : nullptr) {
        struct stat info {};
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' &&
            stat(("/proc/" + std::string(entry->d_name)).c_str(), &info) == 0 && info.st_uid == user) {
            ++count;
        }
    }
    return count;
}

// A caller that ignores SIGCHLD (its children are reaped at once, and waitpid() reports none) is
// told the truth both ways: started when the measuring process runs, not started when it could
// not be forked (here the second fork of the two, under a process limit of a user of its own).
TEST_F(WisdomFiles, DetachedMeasurementSaysWhetherItStartedWhereChildrenAreNotWaitedFor) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run as a user with a process limit of its own";
    }
    constexpr uid_t kUser = 54321;  // a user no other process runs as
    ASSERT_EQ(chown(dir_.c_str(), kUser, kUser), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGCHLD, SIG_IGN);
        if (setgid(kUser) != 0 || setuid(kUser) != 0) {
            _exit(10);
        }
        const std::string cache = Path("wisdom");
        if (!Planning::MeasureIntoCacheDetached(cache, 96) || !WaitForTheClaim(cache, 96)) {
            _exit(11);  // it ran, but was not reported as started
        }
        // The first measuring process (until reaped, also as a zombie) counts against the limit.
        for (int i = 0; i < 1000 && ProcessesOf(kUser) > 1; ++i) {
            usleep(10000);
        }
        const rlimit two{2, 2};  // this process and the intermediate child: no grandchild
        if (setrlimit(RLIMIT_NPROC, &two) != 0) {
            _exit(12);
        }
        _exit(Planning::MeasureIntoCacheDetached(cache, 98) ? 13 : 0);  // 13: reported as started
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    ASSERT_TRUE(Planning::LoadCache(Path("wisdom")));
    EXPECT_TRUE(WisdomHasRealPlanOf(96));
    EXPECT_FALSE(WisdomHasRealPlanOf(98));
}

TEST(PlanningTimeLimit, NanIsRejectedAndEveryOtherValueAccepted) {
    EXPECT_THROW(Planning::SetTimeLimit(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    for (const double seconds :
         {0.0, 0.25, 1e9, -1.0, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}) {
        // Constructing under each limit, 0 and negative ones included, shows that a calculator can
        // still be planned with it in force.
        EXPECT_NO_THROW(Planning::SetTimeLimit(seconds)) << seconds;
        Construct(8);
    }
    // The limit outlasts this test's calls, so it is cleared for whatever the process plans next.
    Planning::ClearTimeLimit();
}

TEST(PlanningSystemWisdom, ReadsOnlyWhenAsked) {
    struct stat info {};
    const bool present = stat("/etc/fftw/wisdom", &info) == 0;
    // The result can be foretold only where the file is absent: the import then returns false and
    // does not throw.
    if (!present) {
        EXPECT_FALSE(Planning::ImportSystemWisdom());
    } else {
        GTEST_SKIP() << "this machine has /etc/fftw/wisdom";
    }
}

}  // namespace
