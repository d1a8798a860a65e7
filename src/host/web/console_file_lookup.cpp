#include <cstring>
#include <string>

#include "host/web/console_files.h"

namespace host {
namespace web {

const ConsoleFile* FindConsoleFile(const char* path, size_t length) {
  std::string wanted(path, length);
  if (wanted == "/") wanted = "/index.html";
  for (size_t i = 0; i < kConsoleFileCount; ++i) {
    if (wanted == kConsoleFiles[i].path) return &kConsoleFiles[i];
  }
  return nullptr;
}

const char* ContentTypeOf(const char* path) {
  static const struct {
    const char* ending;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},               {".txt", "text/plain; charset=utf-8"},
  };
  const size_t length = std::strlen(path);
  for (const auto& type : kTypes) {
    const size_t ending = std::strlen(type.ending);
    if (length >= ending && std::strcmp(path + length - ending, type.ending) == 0) return type.type;
  }
  return "application/octet-stream";
}

}  // namespace web
}  // namespace host
