// The sign-in file: where it goes, who can read it, what it says (read by Python's own
// HTML parser), the directories it refuses, and its removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/web/sign_in_file.h"

namespace {

namespace fs = std::filesystem;
using host::web::SignInFile;
using host::web::SignInPlaces;

const std::string kAddress = "http://127.0.0.1:8080/?token=00112233445566778899aabbccddeeff";

// A fresh directory of the test's, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // array, and it holds the directory's path afterwards. On failure path_ stays empty, which
    // each test asserts against before it builds paths from it.
    char pattern[] = "/tmp/sign_in_file_test.XXXXXX";
    path_ = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TempDir() {
    // The overload with an error code reports failures instead of throwing, which matters in a
    // destructor. Nothing is removed when no directory was made.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Permission bits of the path itself: lstat does not follow a link. The mask keeps setuid, setgid
// and sticky too, so a match with 0600 also rules those out. A path that cannot be read gives 0,
// which differs from the modes the tests expect.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What Python's HTML parser finds in the file: "refresh CONTENT" and "link HREF" lines.
std::string ParsedByPython(const std::string& path) {
  // `or ''` covers a meta tag without http-equiv, where get returns None and lower() would raise.
  const std::string script =
      "import sys, html.parser\n"
      "class P(html.parser.HTMLParser):\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        a = dict(attrs)\n"
      "        if tag == 'meta' and (a.get('http-equiv') or '').lower() == 'refresh': print('refresh', a.get('content'))\n"
      "        if tag == 'a': print('link', a.get('href'))\n"
      "P().feed(open(sys.argv[1], encoding='utf-8').read())\n";
  // The script travels in the environment, so its own quotes need no shell escaping: the shell
  // expands "$SCRIPT" to one argument and does not parse the result again. The path stands in
  // single quotes and so must not contain one.
  const std::string command = "python3 -c \"$SCRIPT\" '" + path + "'";
  setenv("SCRIPT", script.c_str(), 1);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  // The exit status is dropped: if python3 is absent or the script fails, the caller sees it as
  // output that differs from the expected lines.
  pclose(pipe);
  return out;
}

TEST(SignInFile, IsReadableByThisAccountAloneAndLeadsToThePrintedAddress) {
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string runtime = temp.path() + "/run";
  // The mode matters: a runtime directory with 0755 is passed over, as the table in the next test
  // shows.
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  SignInPlaces places;
  places.runtimeDir = runtime;
  places.home = temp.path() + "/home";
  std::string error;
  SignInFile file;
  ASSERT_TRUE(file.Write(kAddress, places, &error)) << error;
  EXPECT_EQ(fs::path(file.path()).parent_path(), fs::path(runtime));
  EXPECT_EQ(ModeOf(file.path()), 0600u);
  struct stat st;
  ASSERT_EQ(stat(file.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(file.Url(), "file://" + file.path());
  // An exact match: one refresh and one link, in that order, and no further ones. The parser
  // undoes HTML escaping in attributes, so the plain address is what to compare with.
  EXPECT_EQ(ParsedByPython(file.path()), "refresh 0; url=" + kAddress + "\nlink " + kAddress + "\n");
  // A name of its own for every run.
  SignInFile other;
  ASSERT_TRUE(other.Write(kAddress, places, &error)) << error;
  EXPECT_NE(other.path(), file.path());
  // Copied before Remove, so that the check does not depend on what path() returns afterwards.
  const std::string path = file.path();
  file.Remove();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(other.path()));
}

// Each row sets up a runtime and a data directory, then says where the file must land or that
// Write must refuse. The two places are treated differently: a runtime directory at 0755 is
// skipped, while a data directory at 0755 is tightened to 0700 and used. A link or another
// account's directory is skipped as the first and refused as the second.
TEST(SignInFile, GoesToAPrivateDataDirectoryWhenTheRuntimeOneIsNotOursAlone) {
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string t = temp.path();
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::string runtimeMode;  // "" none, "0700", "0755", "other" (another account's), "link"
    bool dataHome;            // XDG_DATA_HOME set, else HOME
    std::string dataDir;      // what is at the data directory before: "", "0755", "other", "link", "file"
    bool written;
    std::string where;  // the directory it is in, when written
  } cases[] = {
      {"no runtime directory: HOME's data directory", "", false, "", true, "/home/.local/share/tutor-console"},
      {"no runtime directory: XDG_DATA_HOME's", "", true, "", true, "/data/tutor-console"},
      {"a runtime directory others read", "0755", true, "", true, "/data/tutor-console"},
      {"a runtime directory of another account", "other", true, "", true, "/data/tutor-console"},
      {"a runtime directory that is a link", "link", true, "", true, "/data/tutor-console"},
      {"a data directory others read is made private", "", true, "0755", true, "/data/tutor-console"},
      {"a data directory of another account", "", true, "other", false, ""},
      {"a data directory that is a link", "", true, "link", false, ""},
      {"a data directory that is a file", "", true, "file", false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (!root && (c.runtimeMode == "other" || c.dataDir == "other")) continue;  // chown needs root
    // Each row that runs gets a directory of its own. The number counts rows run, not rows in the
    // table: without root the fourth row is skipped and the fifth uses "/4".
    const std::string base = t + "/" + std::to_string(++n);
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    // The target of the link rows. It is ours and 0700, so being reached through a link is the one
    // thing that can disqualify it.
    const std::string elsewhere = base + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    SignInPlaces places;
    places.home = base + "/home";
    if (c.dataHome) places.dataHome = base + "/data";
    if (!c.runtimeMode.empty()) {
      places.runtimeDir = base + "/run";
      if (c.runtimeMode == "link") {
        ASSERT_EQ(symlink(elsewhere.c_str(), places.runtimeDir.c_str()), 0);
      } else {
        ASSERT_EQ(mkdir(places.runtimeDir.c_str(), 0700), 0);
        if (c.runtimeMode == "0755") {
          // mkdir's mode is reduced by the umask; chmod sets exactly 0755 whatever the umask is.
          ASSERT_EQ(chmod(places.runtimeDir.c_str(), 0755), 0);
        }
        if (c.runtimeMode == "other") {
          // The mode stays 0700, so the owner alone makes this directory unfit. These rows run as
          // root, hence an owner other than root is needed.
          ASSERT_EQ(chown(places.runtimeDir.c_str(), 65534, 65534), 0);
        }
      }
    }
    const std::string data = c.dataHome ? base + "/data/tutor-console" : base + "/home/.local/share/tutor-console";
    if (!c.dataDir.empty()) {
      // Just the parents are made here; the last component is what the row is about. In rows with
      // no data directory not even the parents exist, so Write has to create the whole chain, such
      // as home/.local/share/tutor-console.
      fs::create_directories(fs::path(data).parent_path());
      if (c.dataDir == "link") {
        ASSERT_EQ(symlink(elsewhere.c_str(), data.c_str()), 0);
      } else if (c.dataDir == "file") {
        std::ofstream(data) << "x";
      } else {
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        ASSERT_EQ(chmod(data.c_str(), 0755), 0);
        if (c.dataDir == "other") {
          ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
        }
      }
    }
    SignInFile file;
    std::string error;
    EXPECT_EQ(file.Write(kAddress, places, &error), c.written) << c.what << ": " << error;
    // Checked for refused rows as well: a refusal must not leave a file behind in the link's
    // target.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what << ": nothing through a link";
    if (!c.written) {
      EXPECT_FALSE(error.empty()) << c.what;
      EXPECT_TRUE(file.path().empty()) << c.what;
      continue;
    }
    EXPECT_EQ(fs::path(file.path()).parent_path(), fs::path(base + c.where)) << c.what;
    // This holds for a directory Write created and for the one that was 0755 before.
    EXPECT_EQ(ModeOf(base + c.where), 0700u) << c.what;
    EXPECT_EQ(ModeOf(file.path()), 0600u) << c.what;
  }
}

TEST(SignInFile, ItsAddressIsEscapedForABrowser) {
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  SignInPlaces places;
  // A space and a '#' are legal in a path but not in a URL's path; a bare '#' would start the
  // fragment and cut the file name off. They must come out as %20 and %23.
  places.runtimeDir = temp.path() + "/a folder #1";
  ASSERT_EQ(mkdir(places.runtimeDir.c_str(), 0700), 0);
  SignInFile file;
  std::string error;
  ASSERT_TRUE(file.Write(kAddress, places, &error)) << error;
  const std::string folder = "file://" + temp.path() + "/a%20folder%20%231/tutor-console-";
  // Just the beginning is compared, as the rest of the file name differs from run to run.
  EXPECT_EQ(file.Url().substr(0, folder.size()), folder);
}

}  // namespace
