#ifndef DEMO_ROSTER_H
#define DEMO_ROSTER_H

// Who the simulated students are and what they say: names, chat lines, help requests and
// the pages they browse. Everything is plain ASCII, which every code page reads alike.

#include <string>
#include <vector>

namespace demo {

struct Pupil {
  std::string machine;   // PC-01, PC-02, ...
  std::string user;      // a first name in lower case, numbered when the list comes round again
  std::string forename;  // the first name as written
  std::string surname;
  std::string className;
  std::string studentId;
};

// The pupil at the `student`-th machine (from 0).
Pupil PupilAt(int student);

struct Page {
  const char* url;
  const char* title;
};

const std::vector<const char*>& ChatLines();
const std::vector<const char*>& ChatAnswers();
const std::vector<const char*>& HelpMessages();
// Addresses under the domains reserved for examples, so that nothing real is named.
const std::vector<Page>& Pages();

}  // namespace demo

#endif  // DEMO_ROSTER_H
