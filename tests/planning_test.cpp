// Wisdom files and the planning time limit: what is read, what is written, and that a bad file
// is reported by name and changes nothing.
#include "quorvane/Planning.h"

#include <fftw3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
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

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Planning::WisdomFileError;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::Int16Array;

namespace Planning = Quorvane::Planning;

std::string CurrentWisdom() {
    const Planning::Lock lock;
    const std::unique_ptr<char, void (*)(void*)> text(fftw_export_wisdom_to_string(), std::free);
    return text.get();
}

void ForgetWisdom() {
    const Planning::Lock lock;
    fftw_forget_wisdom();
}

void Construct(std::int32_t n) {
    FFTCalculator calculator(n, Int16Array::New(n), DoubleArray::New(n / 2 + 1));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    const std::unique_ptr<FILE, int (*)(FILE*)> listing(popen(("ls -A '" + directory + "'").c_str(), "r"), pclose);
    char line[4096];
    while (listing && std::fgets(line, sizeof line, listing.get()) != nullptr) {
        names.emplace_back(line, std::strlen(line) - 1);
    }
    return names;
}

class WisdomFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvane-wisdom-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ForgetWisdom();
    }
    void TearDown() override {
        ForgetWisdom();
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
    struct stat info {};
    ASSERT_EQ(stat(Path("wisdom").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777u, 0600u);

    ForgetWisdom();
    Planning::ImportWisdom(Path("wisdom"));
    EXPECT_EQ(CurrentWisdom(), learned);

    Construct(50);  // exporting again replaces the file with everything known now
    Planning::ExportWisdom(Path("wisdom"));
    EXPECT_EQ(ReadFile(Path("wisdom")), CurrentWisdom());
    EXPECT_NE(ReadFile(Path("wisdom")), learned);
}

// Every unusable file: the error names the file, and the wisdom held before is unchanged. The
// truncated file holds entries this process does not have, so a partial import would show.
TEST_F(WisdomFiles, UnusableFileIsReportedByNameAndChangesNothing) {
    Construct(52);
    const std::string otherRun = CurrentWisdom();
    ASSERT_GT(otherRun.size(), 200u);
    ForgetWisdom();
    Construct(54);
    const std::string before = CurrentWisdom();
    ASSERT_NE(before, otherRun);

    mkdir(Path("directory").c_str(), 0700);
    WriteFile(Path("unreadable"), otherRun);
    chmod(Path("unreadable").c_str(), 0);
    const bool canReadAnyway = geteuid() == 0;
    struct Case {
        std::string name;
        std::string contents;  // written to the file unless empty-named cases below
        std::string says;
    };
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
        {Path("target-is-a-directory"), "Is a directory"},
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

// Two processes export different wisdom to one file over and over while this one reads it: every
// read is one of the two complete texts, never a truncated or mixed one.
TEST_F(WisdomFiles, ConcurrentExportsNeverLeaveAPartialFile) {
    const std::string shared = Path("wisdom");
    std::vector<std::string> texts;
    std::vector<pid_t> writers;
    for (const std::int32_t n : {60, 3 * 5 * 7 * 11}) {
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
    ASSERT_NE(texts[0], texts[1]);
    int reads = 0;
    int mismatches = 0;
    for (int running = 2; running > 0;) {
        const std::string text = ReadFile(shared);
        ++reads;
        if (text != texts[0] && text != texts[1]) {
            ++mismatches;
        }
        running = 0;
        for (const pid_t writer : writers) {
            running += waitpid(writer, nullptr, WNOHANG) == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << reads << " reads";
    const std::string last = ReadFile(shared);
    EXPECT_TRUE(last == texts[0] || last == texts[1]);
    EXPECT_NO_THROW(Planning::ImportWisdom(shared));
    EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"wisdom"});
}

TEST(PlanningTimeLimit, NanIsRejectedAndEveryOtherValueAccepted) {
    EXPECT_THROW(Planning::SetTimeLimit(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    for (const double seconds :
         {0.0, 0.25, 1e9, -1.0, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}) {
        EXPECT_NO_THROW(Planning::SetTimeLimit(seconds)) << seconds;
        Construct(8);
    }
    Planning::ClearTimeLimit();
}

TEST(PlanningSystemWisdom, ReadsOnlyWhenAsked) {
    struct stat info {};
    const bool present = stat("/etc/fftw/wisdom", &info) == 0;
    if (!present) {
        EXPECT_FALSE(Planning::ImportSystemWisdom());
    } else {
        GTEST_SKIP() << "this machine has /etc/fftw/wisdom";
    }
}

}  // namespace
