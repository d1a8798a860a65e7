/*
 * Supplies the made-up pupils and the texts they use. PupilAt works out each value from the
 * student's number alone, so the same number gives the same pupil every time and nothing has to be
 * stored. The other functions return references to lists built on the first call and kept until
 * the program ends, so callers may hold on to them.
 */
#include "demo/roster.h"

#include <cctype>
#include <cstdio>

namespace demo {
namespace {

// Lower case because they serve as user names; PupilAt capitalises them for the forename. Adding
// or moving an entry changes which pupil a number gives.
const char* const kFirstNames[] = {
    "ben",   "amira", "chloe", "daniel", "elena", "farid", "grace", "hugo",  "ines",   "jamal",
    "kira",  "leo",   "maya",  "noah",   "olga",  "pablo", "quinn", "rosa",  "sami",   "tara",
    "umar",  "vera",  "will",  "xenia",  "yusuf", "zoe",   "aiko",  "bruno", "carmen", "dev",
    "emma",  "felix", "gita",  "hana",   "ivan",  "julia", "kofi",  "lina",  "marco",  "nina",
};

const char* const kSurnames[] = {
    "Adams", "Baker", "Costa",  "Dubois", "Evans",  "Fischer", "Garcia", "Hansen", "Ito",    "Jensen",
    "Kovac", "Lopez", "Moreau", "Nowak",  "Okafor", "Petrov",  "Quinn",  "Rossi",  "Sato",   "Tanaka",
    "Usman", "Varga", "Weber",  "Xu",     "Yilmaz", "Zhang",   "Ahmed",  "Brown",  "Chen",   "Diaz",
    "Ellis", "Ford",  "Gupta",  "Horvat", "Ivanov", "Jones",   "Kim",    "Lewis",  "Mensah", "Nakamura",
};

const char* const kClasses[] = {"7A", "7B", "8A", "8B", "9C"};

}  // namespace

// Numbers start at 0 and must not be negative, as they index the tables. Student 41 is PC-42, user
// amira2, Amira Ito, class 7A, id S24042.
Pupil PupilAt(int student) {
  const int names = static_cast<int>(sizeof(kFirstNames) / sizeof(kFirstNames[0]));
  const int surnames = static_cast<int>(sizeof(kSurnames) / sizeof(kSurnames[0]));
  Pupil pupil;
  char text[32];
  std::snprintf(text, sizeof(text), "PC-%02d", student + 1);
  pupil.machine = text;
  // Counts how often the first names have been used up; from the second time on, the user name
  // carries a number to stay unique.
  const int round = student / names;
  pupil.user = kFirstNames[student % names];
  if (round > 0) pupil.user += std::to_string(round + 1);
  pupil.forename = kFirstNames[student % names];
  // The cast matters because toupper is undefined for negative values other than EOF.
  pupil.forename[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(pupil.forename[0])));
  // Another order than the first names', so that the pairs differ in each round.
  pupil.surname = kSurnames[(student * 7 + round) % surnames];
  // Eight students in a row share a class; after 40 the classes start again.
  pupil.className = kClasses[(student / 8) % (sizeof(kClasses) / sizeof(kClasses[0]))];
  std::snprintf(text, sizeof(text), "S%05d", 24001 + student);
  pupil.studentId = text;
  return pupil;
}

const std::vector<const char*>& ChatLines() {
  static const std::vector<const char*> lines = {
      "Hello!",
      "I finished the first exercise.",
      "Which page are we on?",
      "Can you repeat the last step, please?",
      "I'm working on question 3.",
      "Is this for homework too?",
      "This one is fun.",
      "Do we hand it in today?",
  };
  return lines;
}

const std::vector<const char*>& ChatAnswers() {
  static const std::vector<const char*> answers = {
      "OK!", "Yes, thank you.", "Got it.", "I'll try that.", "Sure.", "One moment, please.",
  };
  return answers;
}

const std::vector<const char*>& HelpMessages() {
  static const std::vector<const char*> messages = {
      "I'm stuck on question 2.",
      "Can you check my answer?",
      "My program does not start.",
      "I don't understand the task.",
      "Where do I save my work?",
  };
  return messages;
}

const std::vector<Page>& Pages() {
  // The example domains are reserved for documentation, so no page points at a real school site.
  static const std::vector<Page> pages = {
      {"https://www.example.org/maths/fractions", "Fractions - practice"},
      {"https://www.example.org/science/water-cycle", "The water cycle"},
      {"https://www.example.com/dictionary/photosynthesis", "Photosynthesis - dictionary"},
      {"https://www.example.net/history/timeline", "A timeline of history"},
      {"https://www.example.com/geography/rivers", "The longest rivers"},
      {"https://www.example.org/languages/verbs", "Irregular verbs"},
  };
  return pages;
}

}  // namespace demo
