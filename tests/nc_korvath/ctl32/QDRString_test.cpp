/*
 * Pins down the contract of QDRString, a text buffer that owns its block, through its public calls
 * alone. Two figures run through the cases: Length counts the text, while Extent counts the bytes
 * of the block including the terminating NUL, so a string that grew by appending has Extent equal
 * to Length plus one. Edits happen in place and may move the block, which is why many cases pass a
 * string, or a pointer into its own text, as the argument. Null, empty and out-of-range inputs are
 * expected to leave a usable string.
 */
#include "nc_korvath/ctl32/QDRString.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Copies by Length rather than up to the NUL, so a Length that disagrees with the terminator shows
// up as a failed comparison.
std::string Text(const QDRString& s) { return std::string(s.c_str(), static_cast<size_t>(s.Length())); }

TEST(QDRString, DefaultIsTheEmptyTextInOneByte) {
  QDRString s;
  EXPECT_EQ(s.Length(), 0);
  EXPECT_EQ(s.Extent(), 1);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(s.IsA());
}

TEST(QDRString, GrowsByExactlyWhatIsAppended) {
  QDRString s;
  s.Append('a');
  s.Append('b');
  s.Append('c');
  EXPECT_EQ(Text(s), "abc");
  // Three characters plus the NUL make 4.
  EXPECT_EQ(s.Extent(), 4);
  EXPECT_EQ(s.Length(), 3);

  s.Append(0);  // a zero low byte appends nothing
  s.Append(0x100);
  EXPECT_EQ(Text(s), "abc");
  // 0x141 keeps 0x41, which is 'A'. By the same rule 0x100 above keeps a zero byte and leaves the
  // text alone.
  s.Append(0x141);  // only the low byte counts
  EXPECT_EQ(Text(s), "abcA");

  s.Reserve(2);  // never shrinks
  EXPECT_EQ(s.Extent(), 5);
  s.Reserve(10);
  EXPECT_EQ(s.Extent(), 10);
  // Length is 4 and Extent 10, so 5 more characters and the NUL fill the block exactly (4 + 5 + 1
  // = 10), while 6 would need 11.
  EXPECT_TRUE(s.HasSpaceFor(5));
  EXPECT_FALSE(s.HasSpaceFor(6));

  // An integer argument gives the size of the block, not a text: the string starts empty with 16
  // bytes reserved.
  QDRString sized(16);
  EXPECT_EQ(sized.Extent(), 16);
  EXPECT_EQ(sized.Length(), 0);
  EXPECT_TRUE(sized.IsA());

  QDRString fromNull(static_cast<const char*>(nullptr));
  EXPECT_STREQ(fromNull.c_str(), "");
  QDRString copy("xyz");
  EXPECT_EQ(copy.Extent(), 4);
}

TEST(QDRString, AppendNeverReadsPastTheText) {
  QDRString s;
  s.Append("ab", 10);  // a count beyond the NUL stops at the NUL
  EXPECT_EQ(Text(s), "ab");
  // Here the count is the tighter limit, so only "cd" of "cdef" is taken.
  s.Append("cdef", 2);
  EXPECT_EQ(Text(s), "abcd");
  s.Append(static_cast<const char*>(nullptr), 3);
  EXPECT_EQ(Text(s), "abcd");
}

// In these cases the source lies inside the block being changed. An implementation that frees,
// moves or overwrites the block before it has finished reading the source would lose or corrupt
// the text.
TEST(QDRString, SelfAppendAndSelfAssignKeepTheText) {
  QDRString s("abc");
  s.Append(s);
  EXPECT_EQ(Text(s), "abcabc");
  s += s;
  EXPECT_EQ(Text(s), "abcabcabcabc");
  EXPECT_TRUE(s.IsA());

  QDRString t("hello");
  QDRString& alias = t;
  t = alias;
  EXPECT_EQ(Text(t), "hello");
  t = t.c_str();
  EXPECT_EQ(Text(t), "hello");
  t = t.c_str() + 2;  // a tail of its own text
  EXPECT_EQ(Text(t), "llo");
  // The source is "lo" inside "llo" and the count takes its first character, giving "llol".
  t.Append(t.c_str() + 1, 1);
  EXPECT_EQ(Text(t), "llol");
  // The whole text "llol" goes in at index 2 of itself: "ll" + "llol" + "ol".
  t.Insert(t.c_str(), 2);
  EXPECT_EQ(Text(t), "llllolol");
  EXPECT_TRUE(t.IsA());
}

TEST(QDRString, AssignmentAndConcatenation) {
  QDRString s("old text");
  s = "new";
  EXPECT_EQ(Text(s), "new");
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(Text(s), "");
  QDRString a("ab");
  QDRString b("cd");
  EXPECT_EQ(Text(a + b), "abcd");
  EXPECT_EQ(Text(a + "x"), "abx");
  EXPECT_EQ(Text("x" + b), "xcd");
  // A null operand on either side of + counts as empty text.
  EXPECT_EQ(Text(a + static_cast<const char*>(nullptr)), "ab");
  EXPECT_EQ(Text(static_cast<const char*>(nullptr) + b), "cd");
  EXPECT_EQ((a + b).Extent(), 5);
}

TEST(QDRString, Comparisons) {
  QDRString s("Hello");
  EXPECT_EQ(s.Compare("Hello"), 0);
  // The texts part at index 3, where 'l' is below 'p'; the longer length of "Hello" plays no part.
  EXPECT_LT(s.Compare("Help"), 0);
  EXPECT_GT(QDRString("\xff").Compare("a"), 0);  // bytes order as unsigned
  EXPECT_EQ(s.CompareNoCase("hELLO"), 0);
  EXPECT_NE(QDRString("\xe9").CompareNoCase("\xc9"), 0);  // only ASCII folds
  EXPECT_GT(s.Compare(nullptr), 0);
  EXPECT_TRUE(s == "Hello");
  EXPECT_TRUE(s != "hello");
  EXPECT_TRUE(s == QDRString("Hello"));
  EXPECT_TRUE(s.IsEq(QDRString("Hello")));
  EXPECT_TRUE(QDRString("a") < QDRString("b"));
  EXPECT_FALSE(QDRString("b") < QDRString("a"));

  EXPECT_TRUE(s.StartsWith(""));
  EXPECT_TRUE(s.StartsWith("He"));
  EXPECT_FALSE(s.StartsWith("he"));
  EXPECT_TRUE(s.StartsWithNoCase("hE"));
  EXPECT_FALSE(s.StartsWith("Hello!"));
  EXPECT_TRUE(s.EndsWith("llo"));
  EXPECT_TRUE(s.EndsWithNoCase("LLO"));
  EXPECT_FALSE(s.EndsWith("xHello"));  // longer than the text
  // The argument is a set of characters, not a substring: "xyzo" matches because 'o' occurs in
  // "Hello". An empty set therefore matches nothing, whereas the empty prefix above does match.
  EXPECT_TRUE(s.Contains(QDRString("xyzo")));
  EXPECT_FALSE(s.Contains(QDRString("xyz")));
  EXPECT_FALSE(s.Contains(QDRString("")));
}

// The character search returns an index, or -1. The text search returns a pointer into the
// string's own block, or null, so its result is compared with c_str() of the same unmodified
// string.
TEST(QDRString, Search) {
  QDRString s("abcabc");
  EXPECT_EQ(s.Find('c', 0), 2);
  EXPECT_EQ(s.Find('c', 3), 5);
  EXPECT_EQ(s.Find('z', 0), -1);
  // 6 is the length, so the search starts at the terminator and finds nothing; 7 and -1 lie
  // outside the text and give the same answer.
  EXPECT_EQ(s.Find('a', 6), -1);
  EXPECT_EQ(s.Find('a', 7), -1);
  EXPECT_EQ(s.Find('a', -1), -1);
  EXPECT_EQ(s.Find("bc", 0), s.c_str() + 1);
  EXPECT_EQ(s.Find("bc", 2), s.c_str() + 4);
  EXPECT_EQ(s.Find("zz", 0), nullptr);
  EXPECT_EQ(s.Find("a", 99), nullptr);
}

TEST(QDRString, InsertDeleteAndReplace) {
  QDRString s("world");
  s.Insert("hello ", 0);
  s.Insert("!", s.Length());
  s.Insert("", 2);
  s.Insert("x", 99);  // outside the text: ignored
  EXPECT_EQ(Text(s), "hello world!");

  // The arguments are a position and a count: 6 characters from index 5 are " world", which leaves
  // "hello" and "!".
  s.Delete(5, 6);
  EXPECT_EQ(Text(s), "hello!");
  s.Delete(4, 100);  // clamped to the text
  EXPECT_EQ(Text(s), "hell");
  // Neither call changes the text: -1 lies before it, and 4 is its length, where nothing is left
  // to remove.
  s.Delete(-1, 2);
  s.Delete(4, 1);
  EXPECT_EQ(Text(s), "hell");

  QDRString t("a-b_c-d");
  // Deletes each character that belongs to the set, wherever it stands; the sequence "-_" does not
  // occur in the text.
  t.Delete(QDRString("-_"));
  EXPECT_EQ(Text(t), "abcd");
  t.Replace(1, 'X');
  // Index 9 is past the four characters, so nothing is written.
  t.Replace(9, 'Y');
  EXPECT_EQ(Text(t), "aXcd");
  t.Replace(2, '\0');  // the text ends there
  EXPECT_EQ(t.Length(), 2);
  EXPECT_TRUE(t.IsA());

  QDRString u("a.b,c");
  u.Replace(QDRString(".,"), ',');  // the replacement is one of the set: still ends
  EXPECT_EQ(Text(u), "a,b,c");
  QDRString self("abc");
  // The set is the very text being shortened. It has to keep its meaning while characters vanish,
  // or some of them would survive.
  self.Delete(self);
  EXPECT_EQ(Text(self), "");
}

TEST(QDRString, ReplaceNoCase) {
  QDRString s("AB-ab");
  // Both "AB" and "ab" match. Scanning the inserted "abab" again would find "ab" each time and
  // never finish.
  EXPECT_EQ(s.ReplaceNoCase("ab", "abab"), 2);  // inserted text is not scanned again
  EXPECT_EQ(Text(s), "abab-abab");

  QDRString t("keep");
  EXPECT_EQ(t.ReplaceNoCase("", "x"), 0);  // an empty pattern ends at once
  EXPECT_EQ(t.ReplaceNoCase(nullptr, "x"), 0);
  EXPECT_EQ(Text(t), "keep");

  QDRString u("a-A-a");
  // A null replacement acts as empty text, so the matches are simply removed.
  EXPECT_EQ(u.ReplaceNoCase("a", nullptr), 3);
  EXPECT_EQ(Text(u), "--");

  QDRString v("aaa");
  EXPECT_EQ(v.ReplaceNoCase("a", "aa"), 3);
  EXPECT_EQ(Text(v), "aaaaaa");

  QDRString w("xyx");
  // The pattern is the final "x" of the block being rewritten. Both matches must be found although
  // replacing them overwrites the pattern's own bytes.
  EXPECT_EQ(w.ReplaceNoCase(w.c_str() + 2, "Z"), 2);  // pattern out of its own text
  EXPECT_EQ(Text(w), "ZyZ");
  EXPECT_EQ(QDRString().ReplaceNoCase("a", "b"), 0);
}

TEST(QDRString, CaseAndTrimming) {
  QDRString s("aZ\xe9!");
  s.MakeUpper();
  EXPECT_EQ(Text(s), "AZ\xe9!");
  s.MakeLower();
  EXPECT_EQ(Text(s), "az\xe9!");

  struct Trim {
    const char* input;
    const char* left;
    const char* right;
    const char* both;
  };
  // Blanks, tabs, line ends and the control byte 0x01 are trimmed. In the first row the trailing
  // 0xA0 also shields the blank and tab before it.
  const std::vector<Trim> cases = {
      {"x \t\xa0", "x \t\xa0", "x \t\xa0", "x \t\xa0"},  // 0xA0 is not trimmed
      {"x\t ", "x\t ", "x", "x"},
      {" \x01\n x y \r", "x y \r", " \x01\n x y", "x y"},
      {"   ", "", "", ""},
      {"", "", "", ""},
  };
  for (const Trim& c : cases) {
    // Trimming works in place, so each variant needs its own copy of the input.
    QDRString l(c.input), r(c.input), b(c.input);
    l.TrimLeft();
    r.TrimRight();
    b.Trim();
    EXPECT_EQ(Text(l), c.left) << c.input;
    EXPECT_EQ(Text(r), c.right) << c.input;
    EXPECT_EQ(Text(b), c.both) << c.input;
    EXPECT_TRUE(l.IsA() && r.IsA() && b.IsA());
  }
}

TEST(QDRString, Truncate) {
  QDRString s("0123456789");
  // The limit of 8 includes the ending: 5 characters are kept and 3 dots added. Repeating the call
  // leaves the result as it is.
  s.Truncate(8, "...");
  EXPECT_EQ(Text(s), "01234...");
  s.Truncate(8, "...");
  EXPECT_EQ(Text(s), "01234...");

  QDRString t("QDRString: Hello, world");
  // The ending fills all 4 places, so nothing of the text remains.
  t.Truncate(4, " ...");
  EXPECT_EQ(Text(t), " ...");
  t.Truncate(0, "");
  EXPECT_EQ(Text(t), "");

  QDRString u("abcdef");
  u.Truncate(2, "...");  // no room for the terminator: a plain cut
  EXPECT_EQ(Text(u), "ab");
  QDRString v("abc");
  // A negative limit acts as 0, and a null ending is accepted.
  v.Truncate(-5, nullptr);
  EXPECT_EQ(Text(v), "");
  EXPECT_TRUE(QDRString::UnitTest());
}

TEST(QDRString, Prefix) {
  struct Split {
    const char* text;
    const char* delims;
    bool result;
    const char* prefix;
    const char* suffix;
  };
  // The split falls at the first character of the text that is in the delimiter set, whatever its
  // place in the set: "a=b;c" splits at '='. The result tells whether the prefix is non-empty, not
  // whether a delimiter was found, hence true for "abc" and false for ":abc".
  const std::vector<Split> cases = {
      {"ab:cd", ":", true, "ab", "cd"},
      {":abc", ":", false, "", "abc"},
      {"abc", ":", true, "abc", ""},
      {"a=b;c", ";=", true, "a", "b;c"},
      {"ab:", ":", true, "ab", ""},
      {"", ":", false, "", ""},
  };
  for (const Split& c : cases) {
    // The old contents show that both outputs are overwritten, even when the result is false.
    QDRString prefix("stale"), suffix("stale");
    EXPECT_EQ(QDRString(c.text).Prefix(c.delims, prefix, suffix), c.result) << c.text;
    EXPECT_EQ(Text(prefix), c.prefix) << c.text;
    EXPECT_EQ(Text(suffix), c.suffix) << c.text;
  }
  QDRString s("key=value");
  QDRString suffix;
  // The suffix has to be taken from the source before the prefix replaces it, or "value" would be
  // lost.
  EXPECT_TRUE(s.Prefix("=", s, suffix));  // the output may be the string itself
  EXPECT_EQ(Text(s), "key");
  EXPECT_EQ(Text(suffix), "value");
}

TEST(QDRString, Tokenise) {
  struct Split {
    const char* input;
    std::vector<std::string> tokens;
  };
  // Leading and doubled delimiters produce empty tokens, but a trailing one does not add a last
  // empty token.
  const std::vector<Split> cases = {
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {"a;b,c", {"a", "b", "c"}},
      {"", {}},
      {"abc", {"abc"}},
  };
  for (const Split& c : cases) {
    // The stale entry shows that the list is cleared first rather than appended to.
    std::deque<QDRString> tokens = {QDRString("stale")};
    QDRString::Tokenise(c.input, ",;", tokens);
    std::vector<std::string> got;
    for (const QDRString& t : tokens) got.push_back(Text(t));
    EXPECT_EQ(got, c.tokens) << c.input;
  }
  std::deque<QDRString> tokens = {QDRString("stale")};
  QDRString::Tokenise(nullptr, ",", tokens);
  EXPECT_TRUE(tokens.empty());
}

TEST(QDRString, DetachHandsTheBlockOver) {
  QDRString s("abc");
  // Ownership passes to the caller, who gives the block back through QDRString::Free.
  char* block = s.Detach();
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abc");
  QDRString::Free(block);
  EXPECT_EQ(s.Length(), 0);
  // No block is left at all, unlike the default string with Extent 1, yet reading still yields the
  // empty text.
  EXPECT_EQ(s.Extent(), 0);
  EXPECT_TRUE(s.IsA());
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(s[0], '\0');
  s.TrimRight();
  // Inserting into a string without a block allocates a new one: one character plus the NUL gives
  // Extent 2.
  s.Insert("x", 0);
  EXPECT_EQ(Text(s), "x");
  EXPECT_EQ(s.Extent(), 2);
  QDRString::Free(s.Detach());
  QDRString::Free(nullptr);
  s.Append("again");
  EXPECT_EQ(Text(s), "again");
}

TEST(QDRString, IndexingAndIteration) {
  QDRString s("abc");
  EXPECT_EQ(s[1], 'b');
  // Index 3 is the terminator, still inside the 4-byte block.
  EXPECT_EQ(s[3], '\0');
  EXPECT_EQ(s[100], '\0');  // outside the block
  EXPECT_EQ(s[-1], '\0');
  std::string walked;
  for (QDRString::iterator it = s.begin(); it != s.end(); ++it) walked += *it;
  EXPECT_EQ(walked, "abc");
  QDRString other("abc");
  EXPECT_TRUE(s.begin() == QDRString::iterator(s));
  EXPECT_FALSE(s.begin() == other.begin());  // same index, other string
  EXPECT_EQ(*QDRString::iterator(), '\0');
  EXPECT_STREQ(static_cast<const char*>(s), "abc");
}

}  // namespace
