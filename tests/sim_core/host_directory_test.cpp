// The host-directory sandbox on its own: what a guest name may open beneath the
// directory, the host's errno value and the reason when it may not, and what a
// file made through it is.
#include "core/host_directory.hpp"

#include "k60sim/error.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using k60sim::core::HostDirectory;

// guest/ holds a file, a subdirectory, a FIFO and links out of it; a file
// beside guest/ must stay out of reach.
class HostDirectoryTest : public ::testing::Test {
  protected:
    // Builds a fresh tree for each test. The targets of the links and the directory itself have to
    // exist before directory.set(), which throws for a path it cannot open as a directory.
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's trees.
        root = std::filesystem::path(::testing::TempDir()) /
               ("host_directory_" + std::to_string(getpid()));
        // Clears what an earlier run with the same process id may have left, since mkfifo and the
        // symlink calls fail on a name that exists.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(guest() / "sub");
        std::ofstream(guest() / "inside.txt") << "inside";
        std::ofstream(guest() / "sub" / "nested.txt") << "nested";
        std::ofstream(root / "outside.txt") << "outside";
        std::filesystem::create_symlink(root / "outside.txt", guest() / "escape");
        std::filesystem::create_symlink("inside.txt", guest() / "alias");
        // Leads back to root, so up/outside.txt would reach the file beside guest/ if the link
        // were followed.
        std::filesystem::create_directory_symlink(root, guest() / "up");
        // Nothing ever opens the other end, so a plain blocking open of this FIFO would hang the
        // test rather than fail it.
        ASSERT_EQ(mkfifo((guest() / "fifo").c_str(), 0600), 0);
        directory.set(guest().string());
    }
    // remove_all deletes symbolic links without following them, so the loop that 'up' forms does
    // no harm.
    void TearDown() override { std::filesystem::remove_all(root); }

    std::filesystem::path guest() const { return root / "guest"; }

    std::filesystem::path root;
    HostDirectory directory;
};

struct Case {
    std::string name;
    int flags;
    int error;       // 0: opens
    const char* why; // the start of the reason when refused
};

TEST_F(HostDirectoryTest, OpensOnlyRegularFilesBeneathIt) {
    const std::string long_component(300, 'n'); // past the host's NAME_MAX
    // The rows run in order on one tree, so files made by earlier rows are still there for later
    // ones. The NUL row passes its length, 10 characters and the NUL, because a string built from
    // the bare literal would end before it.
    const Case cases[] = {
        {"inside.txt", O_RDONLY, 0, ""},
        {"./sub//nested.txt", O_RDONLY, 0, ""},
        {"sub/nested.txt", O_RDWR, 0, ""},
        {"made.txt", O_WRONLY | O_CREAT | O_TRUNC, 0, ""},
        {"sub/made.txt", O_RDWR | O_CREAT | O_APPEND, 0, ""},
        {"..", O_RDONLY, EACCES, "a '..' component"},
        {"../outside.txt", O_RDONLY, EACCES, "a '..' component"},
        {"sub/../inside.txt", O_RDONLY, EACCES, "a '..' component"},
        {(root / "outside.txt").string(), O_RDONLY, EACCES, "an absolute path"},
        {"/", O_RDONLY, EACCES, "an absolute path"},
        {"escape", O_RDONLY, ELOOP, "a symbolic link"},
        {"alias", O_RDONLY, ELOOP, "a symbolic link"}, // even one that stays inside
        {"escape", O_WRONLY | O_CREAT | O_TRUNC, ELOOP, "a symbolic link"},
        {"up/outside.txt", O_RDONLY, ENOTDIR, "'up' is no directory there"},
        {"up/made.txt", O_WRONLY | O_CREAT, ENOTDIR, "'up' is no directory there"},
        {"fifo", O_RDONLY, EACCES, "a FIFO"},
        {"fifo", O_WRONLY | O_CREAT | O_TRUNC, EACCES, "a FIFO"},
        {"sub", O_RDONLY, EISDIR, "a directory"},
        {"sub/", O_RDONLY, EISDIR, "a directory"},
        {"inside.txt/", O_RDONLY, ENOTDIR, "a trailing '/' asks for a directory"},
        {"inside.txt/.", O_RDONLY, ENOTDIR, "a trailing '/' asks for a directory"},
        {"new/", O_WRONLY | O_CREAT, ENOENT, "cannot open it"}, // no directory is made
        {"missing.txt", O_RDONLY, ENOENT, "cannot open it"},
        {"missing/inside.txt", O_RDONLY, ENOENT, "'missing' is no directory there"},
        {"", O_RDONLY, ENOENT, "an empty file name"},
        {".", O_RDONLY, EISDIR, "it names the semihosting directory itself"},
        {"./", O_RDONLY, EISDIR, "it names the semihosting directory itself"},
        {std::string("inside.txt\0", 11), O_RDONLY, EINVAL, "a NUL in the name"},
        {long_component, O_RDONLY, ENAMETOOLONG, "cannot open it"},
        {long_component + "/inside.txt", O_RDONLY, ENAMETOOLONG, "'nnnn"},
    };
    for (const Case& c : cases) {
        const HostDirectory::Opened opened = directory.open(c.name, c.flags);
        if (c.error != 0) {
            EXPECT_LT(opened.fd, 0) << c.name;
            EXPECT_EQ(opened.error, c.error) << c.name << ": " << opened.refusal;
            // rfind from position 0 can match at the very start or not at all, so this is a prefix
            // test: "'nnnn" stands for the whole quoted 300-letter component.
            EXPECT_EQ(opened.refusal.rfind(c.why, 0), 0u) << c.name << ": " << opened.refusal;
            continue;
        }
        // Fatal, because the checks below need a valid descriptor; the rows after a failing one
        // are then not run.
        ASSERT_GE(opened.fd, 0) << c.name << ": " << opened.refusal;
        struct stat status {};
        ASSERT_EQ(::fstat(opened.fd, &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << c.name;
        // O_NONBLOCK is a status flag of the open file and FD_CLOEXEC a flag of the descriptor,
        // hence the two different fcntl queries.
        EXPECT_EQ(::fcntl(opened.fd, F_GETFL) & O_NONBLOCK, 0) << c.name << " is left non-blocking";
        EXPECT_NE(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
        ::close(opened.fd);
    }
    // Refused names leave nothing behind, outside or in.
    std::ifstream outside(root / "outside.txt");
    // The 'escape' row with O_TRUNC would have emptied this file through the link, so its content
    // is compared, not just its existence.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "outside");
    EXPECT_FALSE(std::filesystem::exists(guest() / "new"));
    // Where up/made.txt would have landed had 'up' been followed.
    EXPECT_FALSE(std::filesystem::exists(root / "made.txt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(guest() / "sub" / "made.txt"));
}

TEST_F(HostDirectoryTest, WithoutADirectoryNothingOpens) {
    // Replaces the directory that SetUp gave; inside.txt still exists there, so the refusal is not
    // for a missing file.
    directory.set("");
    const HostDirectory::Opened opened = directory.open("inside.txt", O_RDONLY);
    EXPECT_LT(opened.fd, 0);
    EXPECT_EQ(opened.error, EACCES);
    EXPECT_EQ(opened.refusal, "host files need --semihosting-dir");
}

// A path that is no directory is refused at once, and the one before stays.
TEST_F(HostDirectoryTest, ADirectoryThatCannotBeOpenedIsAnError) {
    // One path exists but is a regular file, the other does not exist at all.
    for (const std::string& bad : {(guest() / "inside.txt").string(), (root / "none").string()}) {
        EXPECT_THROW(directory.set(bad), k60sim::Error) << bad;
    }
    // The relative name resolves beneath guest(), so opening it shows that neither failed set()
    // disturbed the earlier directory.
    const HostDirectory::Opened opened = directory.open("inside.txt", O_RDONLY);
    ASSERT_GE(opened.fd, 0) << opened.refusal;
    ::close(opened.fd);
}

} // namespace
