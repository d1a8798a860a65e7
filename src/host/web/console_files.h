#ifndef HOST_WEB_CONSOLE_FILES_H
#define HOST_WEB_CONSOLE_FILES_H

#include <cstddef>

namespace host {
namespace web {

// The page's files, built into the program so that it serves them from anywhere.
struct ConsoleFile {
  const char* path;  // "/index.html"
  const unsigned char* data;
  size_t size;
};

extern const ConsoleFile kConsoleFiles[];
extern const size_t kConsoleFileCount;

// The file at `path` ("/" is "/index.html"), or null.
const ConsoleFile* FindConsoleFile(const char* path, size_t length);

// The Content-Type of a file by its name's ending.
const char* ContentTypeOf(const char* path);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CONSOLE_FILES_H
