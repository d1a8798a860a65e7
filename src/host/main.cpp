// Stands in for the browser and the page: command texts in on standard input,
// one event per line out on standard output.
#include <iostream>
#include <string>

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cerr << "command: " << line << '\n';
  }
  return 0;
}
