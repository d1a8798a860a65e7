/*
 * Writes a small HTML page that forwards a browser to a given address, into a directory checked to
 * belong to the effective user, and deletes it again. Write first calls Remove, then tries the
 * runtime directory and falls back to the data directory. From then on it works through the open
 * directory descriptor, so the checks and the file creation concern the same directory. On success
 * that descriptor, the file name and the full path stay in the object. Url reads the path, and
 * Remove uses the other two to delete the file.
 */
#include "host/web/sign_in_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/web/access_checks.h"

namespace host {
namespace web {

namespace {

constexpr int kNameTries = 8;

std::string Env(const char* name) {
  // An unset variable and an empty one both come out as an empty string, which Absolute then
  // rejects.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool Absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The directory at `path`, opened without following a link; -1 and why.
int OpenDirectory(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) *error = Reason(path, errno);
  return fd;
}

// Whether an open directory is this account's alone.
bool OursAlone(int fd) {
  struct stat st;
  // Any group or other bit refuses the directory: 0700 passes, while 0750 leaves 050 under the
  // mask and fails.
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Makes every missing directory of `path`, each 0700.
bool MakeDirectories(const std::string& path, std::string* error) {
  // The search starts at 1 to skip the root slash, so "/a/b" makes "/a", then "/a/b" when no slash
  // is left. EEXIST counts as success, whatever has that name; the caller's open then insists on a
  // directory.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = Reason("cannot make " + part, errno);
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

// The data directory, made 0700, when it is this account's; -1 and why.
int OpenDataDirectory(const SignInPlaces& places, std::string* path, std::string* error) {
  // Relative or empty values are passed over in turn: dataHome, then home, then the account's
  // passwd entry. With only home set to "/home/u", the result is
  // "/home/u/.local/share/tutor-console".
  std::string base = places.dataHome;
  if (!Absolute(base)) {
    std::string home = places.home;
    if (!Absolute(home)) {
      const passwd* account = getpwuid(geteuid());
      if (account != nullptr && account->pw_dir != nullptr) home = account->pw_dir;
    }
    if (!Absolute(home)) {
      *error = "this account has no home directory";
      return -1;
    }
    base = home + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  *path = base + "/tutor-console";
  if (!MakeDirectories(*path, error)) return -1;
  const int fd = OpenDirectory(*path, error);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    *error = *path + " is not this account's";
    return -1;
  }
  // Unlike the runtime directory, which is refused when too open, this one is tightened: 0755
  // becomes 0700. The mask 07777 also catches the setuid, setgid and sticky bits.
  if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    *error = Reason("cannot make " + *path + " private", errno);
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  // write may take only part of the text, so each round goes on from what was written; an
  // interrupted call is simply repeated.
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Goes over the input once, so the ampersand of an entity just added is not escaped again: a"b&c
// becomes a&quot;b&amp;c.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

SignInPlaces SignInPlacesFromEnvironment() {
  SignInPlaces places;
  places.runtimeDir = Env("XDG_RUNTIME_DIR");
  places.dataHome = Env("XDG_DATA_HOME");
  places.home = Env("HOME");
  return places;
}

std::string SignInPage(const std::string& address) {
  const std::string to = EscapeHtml(address);
  return "<!DOCTYPE html>\n"
         "<html lang=\"en\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" + to + "\">\n"
         "<title>Classroom console: signing in</title>\n"
         "</head>\n"
         "<body>\n"
         "<p><a href=\"" + to + "\">Open the classroom console</a></p>\n"
         "</body>\n"
         "</html>\n";
}

bool SignInFile::Write(const std::string& address, const SignInPlaces& places, std::string* error) {
  Remove();
  std::string directory;
  int dir = -1;
  // The runtime directory is the account's alone by its definition: it is checked anyway.
  if (Absolute(places.runtimeDir)) {
    // A runtime directory that cannot be opened is no failure, only a reason to use the data
    // directory, so its error is dropped.
    std::string ignored;
    dir = OpenDirectory(places.runtimeDir, &ignored);
    if (dir >= 0 && !OursAlone(dir)) {
      close(dir);
      dir = -1;
    }
    directory = places.runtimeDir;
  }
  if (dir < 0) dir = OpenDataDirectory(places, &directory, error);
  if (dir < 0) return false;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  const std::string page = SignInPage(address);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::string random = NewToken();
    if (random.empty()) break;
    const std::string name = "tutor-console-" + random.substr(0, 16) + ".html";
    // A name of its own, made here and now: never a file or a link that was there before.
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already taken leads to another try; any other failure ends the call.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *error = Reason("cannot make a file in " + directory, errno);
      close(dir);
      return false;
    }
    // Whatever the umask, the owner reads it, and no one else.
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, page);
    // Kept before close, which may overwrite errno.
    const int saved = errno;
    // close can still report a failed write, so its result counts too, and an incomplete file is
    // deleted.
    if (close(fd) != 0 || !written) {
      unlinkat(dir, name.c_str(), 0);
      close(dir);
      *error = Reason("cannot write " + directory + "/" + name, written ? errno : saved);
      return false;
    }
    dir_ = dir;
    name_ = name;
    path_ = directory + "/" + name;
    return true;
  }
  close(dir);
  *error = "no name of its own for a file in " + directory;
  return false;
}

void SignInFile::Remove() {
  // A negative dir_ means no file is held, so repeated calls and the destructor do nothing more.
  if (dir_ < 0) return;
  unlinkat(dir_, name_.c_str(), 0);
  close(dir_);
  dir_ = -1;
  name_.clear();
  path_.clear();
}

std::string SignInFile::Url() const {
  if (path_.empty()) return std::string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path_) {
    // Other bytes become a percent sign and two hex digits: a space, 0x20, gives "%20". The
    // unsigned type keeps the table index within 0 to 15 for bytes above 0x7F.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  return url;
}

}  // namespace web
}  // namespace host
