// The page-interface document against the code: every command the dispatcher knows and every
// event code the engine can post has its row, with nothing the code does not know; each event
// lists the members kept for it in the code, and the error codes are those of the platform's
// list, so that the document cannot drift from the code.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/controller/ql_tutor.h"
#include "plugin/page/EventMembers.h"
#include "plugin/page/NCCodes.h"
#include "pp/errors.h"

namespace {

// KORVATH_DOCS_DIR must be a string literal, since it is joined to the file name by placing the
// two side by side. The sources are looked for in src, next to the documents' directory.
const char kDocument[] = KORVATH_DOCS_DIR "/page-interface.md";
const char kSources[] = KORVATH_DOCS_DIR "/../src";

std::string Trimmed(const std::string& text) {
  const std::string::size_type first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Returns false, leaving *text alone, when the file cannot be opened. An empty file counts as read
// and gives an empty text.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  *text = content.str();
  return true;
}

// Rows keep as many cells as their line had, which may be fewer than the header, so a row's size
// has to be checked before a cell is taken by column.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// Expects a line that starts with '|', which is why the search begins at 1. A cell ends at the
// next bar, and text after the last bar is dropped: "| 4 | yes |" gives "4" and "yes". A bar
// inside a cell would split it.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string::size_type from = 1;
  for (;;) {
    const std::string::size_type bar = line.find('|', from);
    if (bar == std::string::npos) break;
    cells.push_back(Trimmed(line.substr(from, bar - from)));
    from = bar + 1;
  }
  return cells;
}

// The tables under the heading "## <section>", up to the next "## " heading.
std::vector<Table> Tables(const std::string& document, const std::string& section) {
  std::vector<Table> tables;
  std::istringstream lines(document);
  std::string line;
  bool inside = false;
  bool header = true;  // the first row of a table names its columns
  while (std::getline(lines, line)) {
    // rfind with position 0 is a test for a prefix. A "### " heading does not match, so it stays
    // inside the section, though like any line without a leading bar it ends the current table.
    if (line.rfind("## ", 0) == 0) {
      inside = Trimmed(line.substr(3)) == section;
      header = true;
      continue;
    }
    if (!inside) continue;
    if (line.empty() || line[0] != '|') {
      header = true;
      continue;
    }
    // The line between header and rows is recognised only without a space after the bar; written
    // as "| --- |" it would be taken for a row.
    if (line.rfind("|---", 0) == 0) continue;
    if (header) {
      tables.push_back(Table{Cells(line), {}});
      header = false;
      continue;
    }
    // A table exists here, because `header` becomes false only after one has been added.
    tables.back().rows.push_back(Cells(line));
  }
  return tables;
}

// The table of the section whose first column is named `first`.
Table TableStartingWith(const std::string& document, const std::string& section, const std::string& first) {
  for (const Table& table : Tables(document, section)) {
    if (!table.header.empty() && table.header[0] == first) return table;
  }
  // An empty table stands for "not found". The tests notice it through their checks for empty rows
  // or, in the members test, through Column returning -1.
  return Table();
}

int Column(const Table& table, const std::string& name) {
  for (size_t i = 0; i < table.header.size(); ++i) {
    if (table.header[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The names in backquotes in a cell, in order.
std::vector<std::string> Quoted(const std::string& cell) {
  std::vector<std::string> names;
  std::string::size_type at = 0;
  for (;;) {
    // Backquotes are taken in pairs, so commas and words between the names are ignored, and a last
    // backquote without a partner yields nothing.
    const std::string::size_type open = cell.find('`', at);
    if (open == std::string::npos) break;
    const std::string::size_type close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    names.push_back(cell.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return names;
}

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Whether `word` stands in `text` with no letter, digit or '_' on either side.
bool ContainsWord(const std::string& text, const std::string& word) {
  const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // After a hit inside a longer word the search moves on by one character, since the word may
  // still stand alone further on. This keeps an enumerator that begins another one's name from
  // matching there.
  for (std::string::size_type at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::string::size_type after = at + word.size();
    if ((at == 0 || !part(text[at - 1])) && (after == text.size() || !part(text[after]))) return true;
  }
  return false;
}

// A minus sign is allowed but must be followed by a digit: for "-" the size 1 is not above
// `digits`, also 1, so the answer is false. An empty text fails in the same way.
bool IsNumber(const std::string& text) {
  const std::string::size_type digits = !text.empty() && text[0] == '-' ? 1 : 0;
  return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

class PageInterfaceDocument : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so an unreadable document gives one
  // clear message instead of a list of missing rows.
  void SetUp() override { ASSERT_TRUE(ReadFile(kDocument, &document_)) << "cannot read " << kDocument; }

  std::string document_;
};

// Compares in both directions: each command of the dispatcher must have a row with the right
// answer, and each row must name a known command.
TEST_F(PageInterfaceDocument, ListsEveryCommandOnceWithWhetherItNeedsStart) {
  // A command row: the name in backquotes, then "yes" or "no".
  const Table table = TableStartingWith(document_, "Commands", "Command");
  ASSERT_FALSE(table.rows.empty()) << "no table of commands";
  std::map<std::string, std::string> documented;
  for (const std::vector<std::string>& row : table.rows) {
    // Fatal, because row[1] is read below; mismatches between the lists are non-fatal, so that one
    // run reports them all.
    ASSERT_GE(row.size(), 2u) << "a command row without its two first cells";
    const std::string& cell = row[0];
    ASSERT_TRUE(cell.size() > 2 && cell.front() == '`' && cell.back() == '`') << "not a command name: " << cell;
    const std::string name = cell.substr(1, cell.size() - 2);
    // emplace keeps the first entry and returns false for a repeated name, which is how duplicates
    // are found.
    EXPECT_TRUE(documented.emplace(name, row[1]).second) << "listed twice: " << name;
  }

  std::set<std::string> known;
  for (const ql_tutor::PageCommand& command : ql_tutor::PageCommands()) {
    known.insert(command.name);
    const auto row = documented.find(command.name);
    if (row == documented.end()) {
      ADD_FAILURE() << "the document does not list the command " << command.name;
      continue;
    }
    const bool needsStart = command.when == ql_tutor::PageCommand::When::kAfterStart;
    EXPECT_EQ(row->second, needsStart ? "yes" : "no") << "whether " << command.name << " needs start";
  }
  for (const auto& row : documented) {
    EXPECT_TRUE(known.count(row.first)) << "the document lists a command the dispatcher does not know: " << row.first;
  }
}

// Codes are compared as text, so a row must write the number exactly as std::to_string does: "04"
// passes IsNumber but does not match 4.
TEST_F(PageInterfaceDocument, ListsEveryEventCodeOnce) {
  const Table table = TableStartingWith(document_, "Events", "NC");
  ASSERT_FALSE(table.rows.empty()) << "no table of events";
  std::set<std::string> documented;
  for (const std::vector<std::string>& row : table.rows) {
    ASSERT_FALSE(row.empty());
    EXPECT_TRUE(IsNumber(row[0])) << "not an event code: " << row[0];
    EXPECT_TRUE(documented.insert(row[0]).second) << "listed twice: NC " << row[0];
  }

  std::set<std::string> known;
  for (int code : kEventCodes) {
    const std::string text = std::to_string(code);
    known.insert(text);
    EXPECT_TRUE(documented.count(text)) << "the document does not list the event NC " << code;
  }
  for (const std::string& code : documented) {
    EXPECT_TRUE(known.count(code)) << "the document lists an event the engine does not post: NC " << code;
  }
}

TEST_F(PageInterfaceDocument, ListsTheMembersOfEachEventAsTheCodeKeepsThem) {
  const Table table = TableStartingWith(document_, "Events", "NC");
  const int membersColumn = Column(table, "Members");
  const int keysColumn = Column(table, "Data keys");
  ASSERT_GE(membersColumn, 0) << "the table of events has no column \"Members\"";
  ASSERT_GE(keysColumn, 0) << "the table of events has no column \"Data keys\"";
  // The pointers refer to rows inside `table`, which must therefore outlive this map and stay
  // unchanged.
  std::map<std::string, const std::vector<std::string>*> rows;
  for (const std::vector<std::string>& row : table.rows) {
    if (!row.empty()) rows[row[0]] = &row;
  }

  for (const PageEventMembers& event : kEventMembers) {
    const auto found = rows.find(std::to_string(event.code));
    if (found == rows.end()) continue;  // reported by ListsEveryEventCodeOnce
    const std::vector<std::string>& row = *found->second;
    ASSERT_GT(row.size(), static_cast<size_t>(keysColumn)) << "NC " << event.code << ": a row without its columns";
    // The members in their order; the keys inside "Data" as a set.
    EXPECT_EQ(Quoted(row[static_cast<size_t>(membersColumn)]), Words(event.members))
        << "the members of NC " << event.code;
    const std::vector<std::string> keys = Quoted(row[static_cast<size_t>(keysColumn)]);
    const std::vector<std::string> expected = Words(event.dataKeys);
    // As sets the keys may stand in any order, but a set also hides repeats, so the next check
    // compares its size with that of the list.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), std::set<std::string>(expected.begin(), expected.end()))
        << "the keys inside \"Data\" of NC " << event.code;
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size())
        << "a key listed twice for NC " << event.code;
  }
}

// The list the document is checked against must not drift from the builders either: every
// name kept for an event is written as a literal by a source file that posts that event
// (or by the event builder, which writes "Data" and the thumbnail's size).
TEST(PageEventMembers, EveryNameIsWrittenByAFileThatPostsItsEvent) {
  std::map<std::string, std::string> sources;  // path -> text
  // With an error code the directory walk does not throw: an error ends the loop and is reported
  // by the assertion after it, so a partial list of sources is never used.
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(kSources, error), end; !error && it != end;
       it.increment(error)) {
    const std::string extension = it->path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    const std::string name = it->path().filename().string();
    // If they were kept, a header that merely lists an event would count as a file that posts it,
    // and the check for a posting file would prove nothing.
    if (name == "NCCodes.h" || name == "EventMembers.h") continue;  // the lists themselves
    std::string text;
    if (ReadFile(it->path().string(), &text)) sources[it->path().string()] = text;
  }
  ASSERT_FALSE(error) << "cannot list " << kSources << ": " << error.message();
  std::string builder;
  for (const auto& source : sources) {
    if (std::filesystem::path(source.first).filename() == "QLWebmessage.cpp") builder = source.second;
  }
  ASSERT_FALSE(builder.empty()) << "the event builder's source is not under " << kSources;

  struct Named {
    const char* enumerator;
    int code;
  };
// KORVATH_PAGE_EVENTS applies this macro to each event. #name turns the enumerator into text,
// which is then searched for in the sources, next to the value it has in the compiled code.
#define KORVATH_NAMED_EVENT(name, code) {#name, code},
  static const Named kNamed[] = {KORVATH_PAGE_EVENTS(KORVATH_NAMED_EVENT)};
#undef KORVATH_NAMED_EVENT

  for (const Named& named : kNamed) {
    // A file counts as posting an event when it mentions the enumerator as a whole word. The
    // builder's text is always included, because it writes some names for events it does not
    // mention.
    std::string writers = builder;
    for (const auto& source : sources) {
      if (ContainsWord(source.second, named.enumerator)) writers += source.second;
    }
    // Equal sizes mean that no file was added to the builder's text, so nothing mentions the
    // enumerator.
    ASSERT_NE(writers.size(), builder.size()) << "no source file posts NC " << named.code;
    for (const PageEventMembers& event : kEventMembers) {
      if (event.code != named.code) continue;
      std::vector<std::string> names = Words(event.members);
      for (const std::string& key : Words(event.dataKeys)) names.push_back(key);
      for (const std::string& name : names) {
        // This entry is not a literal name, so there is nothing to search for.
        if (name == "*") continue;
        // A name may be a literal of its own, "Msg", or part of a longer JSON literal, where the
        // source has a backslash before each quote. The first search cannot find the second form,
        // because a backslash stands between the name and its closing quote.
        const bool written = writers.find('"' + name + '"') != std::string::npos ||
                             writers.find("\\\"" + name + "\\\"") != std::string::npos;
        EXPECT_TRUE(written) << "NC " << named.code << " lists \"" << name
                             << "\", but no file that posts it writes that name";
      }
    }
  }
}

TEST_F(PageInterfaceDocument, ListsTheErrorCodesOfThePlatform) {
  // The platform's codes as its header declares them: a code added there needs its row.
  std::string header;
  ASSERT_TRUE(ReadFile(std::string(kSources) + "/pp/errors.h", &header));
  // Reads the header as text, since constants cannot be listed at run time. Only declarations with
  // a plain decimal value and a name of capitals and underscores match; group 1 is the name and
  // group 2 the value.
  const std::regex declaration("constexpr\\s+int32_t\\s+(PP_[A-Z_]+)\\s*=\\s*(-?[0-9]+)\\s*;");
  std::map<std::string, int> declared;
  for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it) {
    declared[(*it)[1].str()] = std::stoi((*it)[2].str());
  }
  // Guards the pattern itself: if the header's style changed and nothing matched, the failure
  // would be reported here and not as unknown codes in the document. The next two checks compare
  // parsed values with the compiled ones.
  ASSERT_EQ(declared.count("PP_ERROR_ADDRESS_INVALID"), 1u) << "the declarations of pp/errors.h were not found";
  EXPECT_EQ(declared["PP_ERROR_ADDRESS_INVALID"], PP_ERROR_ADDRESS_INVALID);
  EXPECT_EQ(declared["PP_ERROR_CONNECTION_CLOSED"], PP_ERROR_CONNECTION_CLOSED);
  std::set<std::string> codes;
  for (const auto& entry : declared) {
    // PP_OK is no error, so it needs no row, and a row for it would fail below as unknown. Names
    // that share a value need only one row.
    if (entry.second != PP_OK) codes.insert(std::to_string(entry.second));
  }

  const Table table = TableStartingWith(document_, "Error codes", "Code");
  ASSERT_FALSE(table.rows.empty()) << "no table of error codes";
  std::set<std::string> documented;
  for (const std::vector<std::string>& row : table.rows) {
    ASSERT_FALSE(row.empty());
    EXPECT_TRUE(IsNumber(row[0])) << "not an error code: " << row[0];
    EXPECT_TRUE(documented.insert(row[0]).second) << "listed twice: " << row[0];
  }
  for (const std::string& code : codes) {
    EXPECT_TRUE(documented.count(code)) << "the document does not list the error code " << code;
  }
  for (const std::string& code : documented) {
    EXPECT_TRUE(codes.count(code)) << "the document lists an error code the platform does not have: " << code;
  }
}

}  // namespace
