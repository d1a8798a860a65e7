#ifndef HOST_WEB_SIGN_IN_FILE_H
#define HOST_WEB_SIGN_IN_FILE_H

#include <string>

namespace host {
namespace web {

// Where the sign-in file may go, as the environment names it.
struct SignInPlaces {
  std::string runtimeDir;  // $XDG_RUNTIME_DIR
  std::string dataHome;    // $XDG_DATA_HOME
  std::string home;        // $HOME, else the account's home
};
SignInPlaces SignInPlacesFromEnvironment();

// A small HTML page that only this account can read and that signs a browser in: it leads
// to the printed address. A browser started with the printed address on its command line
// shows the token to every account (/proc/PID/cmdline); started with this file's address,
// it shows nothing secret. Made in $XDG_RUNTIME_DIR when that is this account's alone,
// else in the data directory (tutor-console, 0700), under a name of its own, never
// through a link; removed by Remove or when destroyed.
class SignInFile {
 public:
  SignInFile() = default;
  ~SignInFile() { Remove(); }
  SignInFile(const SignInFile&) = delete;
  SignInFile& operator=(const SignInFile&) = delete;

  // Writes the file that leads to `address`; false and why in words.
  bool Write(const std::string& address, const SignInPlaces& places, std::string* error);
  void Remove();

  // Its path, and its address for a browser (file://...); empty until written.
  const std::string& path() const { return path_; }
  std::string Url() const;

 private:
  int dir_ = -1;
  std::string name_;
  std::string path_;
};

// The file's text: a refresh to `address`, and a link for a browser that does not follow it.
std::string SignInPage(const std::string& address);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_SIGN_IN_FILE_H
