// The page-interface document against the code: every command the dispatcher knows and every
// event code the engine can post has its row, with nothing the code does not know, so that
// the document cannot drift from the code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/controller/ql_tutor.h"
#include "plugin/page/NCCodes.h"

namespace {

const char kDocument[] = KORVATH_DOCS_DIR "/page-interface.md";

std::string Trimmed(const std::string& text) {
  const std::string::size_type first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first cells of the table rows under the heading "## <section>", up to the next
// "## " heading, the header and separator rows left out.
std::vector<std::vector<std::string>> TableRows(const std::string& document, const std::string& section) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(document);
  std::string line;
  bool inside = false;
  bool header = true;  // the first row of a table names its columns
  while (std::getline(lines, line)) {
    if (line.rfind("## ", 0) == 0) {
      inside = Trimmed(line.substr(3)) == section;
      continue;
    }
    if (!inside) continue;
    if (line.empty() || line[0] != '|') {
      header = true;
      continue;
    }
    if (header || line.rfind("|---", 0) == 0) {
      header = false;
      continue;
    }
    std::vector<std::string> cells;
    std::string::size_type from = 1;
    for (int i = 0; i < 2; ++i) {
      const std::string::size_type bar = line.find('|', from);
      if (bar == std::string::npos) break;
      cells.push_back(Trimmed(line.substr(from, bar - from)));
      from = bar + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

class PageInterfaceDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream file(kDocument);
    ASSERT_TRUE(file) << "cannot read " << kDocument;
    std::ostringstream text;
    text << file.rdbuf();
    document_ = text.str();
  }

  std::string document_;
};

TEST_F(PageInterfaceDocument, ListsEveryCommandOnceWithWhetherItNeedsStart) {
  // A command row: the name in backquotes, then "yes" or "no".
  std::map<std::string, std::string> documented;
  for (const std::vector<std::string>& row : TableRows(document_, "Commands")) {
    ASSERT_EQ(row.size(), 2u) << "a command row without its two first cells";
    const std::string& cell = row[0];
    ASSERT_TRUE(cell.size() > 2 && cell.front() == '`' && cell.back() == '`') << "not a command name: " << cell;
    const std::string name = cell.substr(1, cell.size() - 2);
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

TEST_F(PageInterfaceDocument, ListsEveryEventCodeOnce) {
  std::set<std::string> documented;
  for (const std::vector<std::string>& row : TableRows(document_, "Events")) {
    ASSERT_FALSE(row.empty());
    // Only the table of events has a number in its first column.
    if (row[0].empty() || row[0].find_first_not_of("0123456789") != std::string::npos) continue;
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

}  // namespace
