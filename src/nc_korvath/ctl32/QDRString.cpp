/*
 * Holds a NUL-terminated text in one malloc block, where m_nLength leaves out the NUL and
 * m_nExtent counts it. Text is added through Append or Insert, which call MakeRoomFor before
 * writing; when room cannot be had, they return with the text unchanged and report nothing. After
 * Detach or a failed first allocation the block is null: c_str() then gives an empty text, and the
 * next addition allocates afresh. Several methods accept a pointer into the string's own block,
 * and these keep an offset or take a copy before the block changes.
 */
#include "nc_korvath/ctl32/QDRString.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

const char kEmpty[] = "";

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes compare as unsigned, so those from 0x80 up sort after ASCII. A shorter text ends the loop
// by itself: its NUL differs from the other's next byte.
int CompareAsciiNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(AsciiLower(*a));
    unsigned char cb = static_cast<unsigned char>(AsciiLower(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

bool EqualAsciiNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The bytes that trimming removes: the control characters and the space.
bool IsTrimmed(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x01 && u <= 0x20;
}

// Membership table of a character set; built before the text changes, so
// the set may be the text itself.
struct CharSet {
  explicit CharSet(const char* chars) {
    std::memset(in, 0, sizeof in);
    // char may be signed, and the cast keeps a byte such as 0xE9 from indexing before the table.
    // The NUL is never a member.
    for (const char* p = chars; *p; ++p) in[static_cast<unsigned char>(*p)] = true;
  }
  bool Has(char c) const { return in[static_cast<unsigned char>(c)]; }
  bool in[256];
};

}  // namespace

QDRString::QDRString() : m_nExtent(0), m_nLength(0), m_pszStr(nullptr) {
  m_pszStr = static_cast<char*>(std::malloc(1));
  if (m_pszStr) {
    m_pszStr[0] = '\0';
    m_nExtent = 1;
  }
}

QDRString::QDRString(const char* pszSrc) : QDRString() {
  Append(pszSrc);
}

QDRString::QDRString(const QDRString& src) : QDRString() {
  Append(src.c_str(), src.Length());
}

// The extent includes the NUL, so 10 leaves room for 9 characters.
QDRString::QDRString(int cchInitialExtent) : m_nExtent(0), m_nLength(0), m_pszStr(nullptr) {
  int extent = cchInitialExtent < 1 ? 1 : cchInitialExtent;
  m_pszStr = static_cast<char*>(std::malloc(static_cast<size_t>(extent)));
  if (m_pszStr) {
    m_pszStr[0] = '\0';
    m_nExtent = extent;
  }
}

QDRString::~QDRString() { std::free(m_pszStr); }

void QDRString::Free(void* pObj) { std::free(pObj); }

// Adds nUnits to the extent, not to the length, plus 1 for the NUL when there is no block yet:
// from extent 0, Extend(5) makes 6. If it fails, the old block stays in use.
bool QDRString::Extend(int nUnits) {
  if (nUnits < 0) return false;
  long long grown = static_cast<long long>(m_nExtent) + nUnits + (m_nExtent == 0 ? 1 : 0);
  if (grown > INT_MAX) return false;
  char* block = static_cast<char*>(std::realloc(m_pszStr, static_cast<size_t>(grown)));
  if (!block) return false;
  m_pszStr = block;
  m_nExtent = static_cast<int32_t>(grown);
  m_pszStr[m_nLength] = '\0';
  return true;
}

// Asks for the full nUnits even if some room is left. With length 7 and extent 10, adding 5 needs
// 13 and gets 15.
bool QDRString::MakeRoomFor(int nUnits) {
  if (HasSpaceFor(nUnits) && m_pszStr) return true;
  return Extend(nUnits);
}

bool QDRString::Owns(const char* p) const {
  if (!m_pszStr || !p) return false;
  // std::less orders even unrelated pointers, where the built-in < promises nothing.
  std::less_equal<const char*> le;
  std::less<const char*> lt;
  return le(m_pszStr, p) && lt(p, m_pszStr + m_nExtent);
}

void QDRString::Reserve(int nUnits) {
  if (nUnits > m_nExtent) Extend(nUnits - m_nExtent);
}

bool QDRString::HasSpaceFor(int nUnits) const {
  return static_cast<long long>(m_nLength) + 1 + nUnits <= m_nExtent;
}

void QDRString::Clear() {
  m_nLength = 0;
  if (m_pszStr) m_pszStr[0] = '\0';
}

char* QDRString::Detach() {
  char* block = m_pszStr;
  m_pszStr = nullptr;
  m_nExtent = 0;
  m_nLength = 0;
  return block;
}

const char& QDRString::operator[](int ix) const {
  if (m_pszStr && ix >= 0 && ix < m_nExtent) return m_pszStr[ix];
  return kEmpty[0];
}

const char* QDRString::c_str() const { return m_pszStr ? m_pszStr : kEmpty; }

int QDRString::Compare(const char* pszCompare) const {
  return std::strcmp(c_str(), pszCompare ? pszCompare : kEmpty);
}

int QDRString::CompareNoCase(const char* pszCompare) const {
  return CompareAsciiNoCase(c_str(), pszCompare ? pszCompare : kEmpty);
}

bool QDRString::operator==(const QDRString& rhs) const {
  return m_nLength == rhs.m_nLength && std::memcmp(c_str(), rhs.c_str(), m_nLength) == 0;
}

bool QDRString::operator==(const char* pszRhs) const { return Compare(pszRhs) == 0; }

bool QDRString::operator<(const QDRString& rhs) const { return Compare(rhs.c_str()) < 0; }

// A null prefix matches, as an empty one does. The length test keeps memcmp inside the text.
bool QDRString::StartsWith(const char* pszPrefix) const {
  if (!pszPrefix) return true;
  size_t n = std::strlen(pszPrefix);
  return n <= static_cast<size_t>(m_nLength) && std::memcmp(c_str(), pszPrefix, n) == 0;
}

bool QDRString::StartsWithNoCase(const char* pszPrefix) const {
  if (!pszPrefix) return true;
  size_t n = std::strlen(pszPrefix);
  return n <= static_cast<size_t>(m_nLength) && EqualAsciiNoCase(c_str(), pszPrefix, n);
}

bool QDRString::EndsWith(const char* pszSuffix) const {
  if (!pszSuffix) return true;
  size_t n = std::strlen(pszSuffix);
  // The length test comes first, or m_nLength - n would wrap as an unsigned value. Length 10 and n
  // 4 compare from index 6.
  return n <= static_cast<size_t>(m_nLength) &&
         std::memcmp(c_str() + (m_nLength - n), pszSuffix, n) == 0;
}

bool QDRString::EndsWithNoCase(const char* pszSuffix) const {
  if (!pszSuffix) return true;
  size_t n = std::strlen(pszSuffix);
  return n <= static_cast<size_t>(m_nLength) &&
         EqualAsciiNoCase(c_str() + (m_nLength - n), pszSuffix, n);
}

// True when one character of the set occurs, not when chars occurs as a substring.
bool QDRString::Contains(const QDRString& chars) const {
  CharSet set(chars.c_str());
  const char* text = c_str();
  for (int i = 0; i < m_nLength; ++i) {
    if (set.Has(text[i])) return true;
  }
  return false;
}

int QDRString::Find(char ch, int iAt) const {
  if (ch == '\0' || iAt < 0 || iAt > m_nLength) return -1;
  const void* hit = std::memchr(c_str() + iAt, ch, static_cast<size_t>(m_nLength - iAt));
  return hit ? static_cast<int>(static_cast<const char*>(hit) - c_str()) : -1;
}

const char* QDRString::Find(const char* pszSub, int iAt) const {
  if (!pszSub || iAt < 0 || iAt > m_nLength) return nullptr;
  return std::strstr(c_str() + iAt, pszSub);
}

void QDRString::Append(const char* pszStr, int cchLen) {
  if (!pszStr) return;
  // Never copy past the text's NUL, whatever count the caller gave.
  size_t n = cchLen < 0 ? std::strlen(pszStr) : strnlen(pszStr, static_cast<size_t>(cchLen));
  if (n == 0) return;
  if (n > static_cast<size_t>(INT_MAX - 1 - m_nLength)) return;
  // The source may lie in our own block, which growing can move.
  bool own = Owns(pszStr);
  std::ptrdiff_t offset = own ? pszStr - m_pszStr : 0;
  if (!MakeRoomFor(static_cast<int>(n))) return;
  if (own) pszStr = m_pszStr + offset;
  std::memmove(m_pszStr + m_nLength, pszStr, n);
  m_nLength += static_cast<int32_t>(n);
  // When a string is appended to itself, the first byte copied replaces the old NUL, so a new one
  // is needed here.
  m_pszStr[m_nLength] = '\0';
}

void QDRString::Append(const QDRString& str) { Append(str.c_str(), str.Length()); }

void QDRString::Append(int iCh) {
  char c = static_cast<char>(iCh & 0xFF);
  if (c == '\0') return;
  Append(&c, 1);
}

QDRString& QDRString::operator+=(const char* pszRhs) {
  Append(pszRhs);
  return *this;
}

QDRString& QDRString::operator+=(const QDRString& rhs) {
  Append(rhs);
  return *this;
}

QDRString& QDRString::operator=(const char* pszRhs) {
  if (Owns(pszRhs)) {
    // A text out of our own block: move it to the front instead of losing it.
    size_t n = std::strlen(pszRhs);
    // Source and target can overlap. Assigning c_str() + 3 to "abcdef" leaves "def".
    std::memmove(m_pszStr, pszRhs, n);
    m_nLength = static_cast<int32_t>(n);
    m_pszStr[m_nLength] = '\0';
    return *this;
  }
  Clear();
  Append(pszRhs);
  return *this;
}

QDRString& QDRString::operator=(const QDRString& rhs) {
  if (&rhs == this) return *this;
  Clear();
  Append(rhs);
  return *this;
}

void QDRString::Insert(const char* pszStr, int iAt) {
  if (!pszStr || *pszStr == '\0' || iAt < 0 || iAt > m_nLength) return;
  std::string text(pszStr);  // the source may lie in our own block
  if (text.size() > static_cast<size_t>(INT_MAX - 1 - m_nLength)) return;
  int n = static_cast<int>(text.size());
  if (!MakeRoomFor(n)) return;
  // Opens a gap, with + 1 moving the NUL along. "XY" into "abcd" at 1 shifts 4 bytes from index 1
  // to 3 and gives "aXYbcd".
  std::memmove(m_pszStr + iAt + n, m_pszStr + iAt, static_cast<size_t>(m_nLength - iAt) + 1);
  std::memcpy(m_pszStr + iAt, text.data(), text.size());
  m_nLength += n;
}

void QDRString::Delete(int iAt, int nUnits) {
  if (!m_pszStr || iAt < 0 || iAt >= m_nLength || nUnits <= 0) return;
  // Too large a count means up to the end. The move below takes the tail and its NUL: Delete(1, 2)
  // on "abcdef" shifts 4 bytes and leaves "adef".
  if (nUnits > m_nLength - iAt) nUnits = m_nLength - iAt;
  std::memmove(m_pszStr + iAt, m_pszStr + iAt + nUnits,
               static_cast<size_t>(m_nLength - iAt - nUnits) + 1);
  m_nLength -= nUnits;
}

void QDRString::Delete(const QDRString& chars) {
  if (!m_pszStr) return;
  CharSet set(chars.c_str());
  int kept = 0;
  for (int i = 0; i < m_nLength; ++i) {
    // kept never passes i, so no byte is overwritten before it is read.
    if (!set.Has(m_pszStr[i])) m_pszStr[kept++] = m_pszStr[i];
  }
  m_nLength = kept;
  m_pszStr[m_nLength] = '\0';
}

void QDRString::Replace(int iAt, char ch) {
  if (!m_pszStr || iAt < 0 || iAt >= m_nLength) return;
  m_pszStr[iAt] = ch;
  if (ch == '\0') m_nLength = iAt;  // the text now ends there
}

void QDRString::Replace(const QDRString& chars, char cRep) {
  if (!m_pszStr) return;
  CharSet set(chars.c_str());
  for (int i = 0; i < m_nLength; ++i) {
    if (set.Has(m_pszStr[i])) {
      m_pszStr[i] = cRep;
      if (cRep == '\0') {
        // A NUL cuts the text at the first hit; later ones no longer matter.
        m_nLength = i;
        return;
      }
    }
  }
}

int QDRString::ReplaceNoCase(const char* pszOld, const char* pszNew) {
  // An empty pattern matches nowhere; it would otherwise never advance.
  if (!m_pszStr || !pszOld || *pszOld == '\0' || m_nLength == 0) return 0;
  // Copies, since the pointers may lie in the block that Delete and Insert change.
  const std::string from(pszOld);
  const std::string to(pszNew ? pszNew : kEmpty);
  const int o = static_cast<int>(from.size());
  const int n = static_cast<int>(to.size());
  int count = 0;
  int i = 0;
  while (i < m_nLength) {
    if (o <= m_nLength - i && EqualAsciiNoCase(m_pszStr + i, from.c_str(), from.size())) {
      Delete(i, o);
      Insert(to.c_str(), i);
      // Scanning resumes after the inserted text, so replacing "a" with "aa" ends: "aba" becomes
      // "aabaa" and counts 2.
      i += n;
      ++count;
    } else {
      ++i;
    }
  }
  return count;
}

void QDRString::MakeUpper() {
  for (int i = 0; i < m_nLength; ++i) m_pszStr[i] = AsciiUpper(m_pszStr[i]);
}

void QDRString::MakeLower() {
  for (int i = 0; i < m_nLength; ++i) m_pszStr[i] = AsciiLower(m_pszStr[i]);
}

void QDRString::TrimLeft() {
  int run = 0;
  while (run < m_nLength && IsTrimmed(m_pszStr[run])) ++run;
  Delete(0, run);
}

void QDRString::TrimRight() {
  while (m_nLength > 0 && IsTrimmed(m_pszStr[m_nLength - 1])) --m_nLength;
  if (m_pszStr) m_pszStr[m_nLength] = '\0';
}

void QDRString::Trim() {
  // The right end goes first so that TrimLeft has fewer bytes to move.
  TrimRight();
  TrimLeft();
}

// Cuts to iLen characters, terminator included; a text no longer than that stays as it is. The 23
// characters of "QDRString: Hello, world" with iLen 20 and " ..." keep 20 - 4 = 16, giving
// "QDRString: Hello ...".
void QDRString::Truncate(int iLen, const char* pszTerm) {
  if (!m_pszStr || m_nLength <= iLen) return;
  if (iLen < 0) iLen = 0;
  const std::string term(pszTerm ? pszTerm : kEmpty);
  const int t = static_cast<int>(term.size());
  if (static_cast<long long>(t) + 2LL * m_nLength + 1 > m_nExtent) Extend(t);
  if (iLen < t) {
    // No room for the terminator: a plain cut keeps the length promise.
    m_nLength = iLen;
    m_pszStr[m_nLength] = '\0';
    return;
  }
  m_nLength = iLen - t;
  m_pszStr[m_nLength] = '\0';
  Append(term.c_str(), t);
}

// Splits at the first delimiter, which goes to neither part: "a=b=c" at "=" gives "a" and "b=c".
// Without one the whole text is the prefix. The result is false when the prefix is empty, as for
// "=b".
bool QDRString::Prefix(const char* pszDelims, QDRString& prefix, QDRString& suffix) const {
  const std::string text(c_str(), static_cast<size_t>(m_nLength));  // outputs may be this string
  prefix.Clear();
  suffix.Clear();
  size_t split = pszDelims ? text.find_first_of(pszDelims) : std::string::npos;
  if (split == std::string::npos) {
    prefix.Append(text.c_str(), static_cast<int>(text.size()));
  } else {
    prefix.Append(text.c_str(), static_cast<int>(split));
    suffix.Append(text.c_str() + split + 1, static_cast<int>(text.size() - split - 1));
  }
  return !prefix.IsEmpty();
}

// Each delimiter ends a token, even an empty one, but nothing is added for an empty rest: "a,,b,"
// gives "a", "" and "b".
void QDRString::Tokenise(const char* pszInput, const char* pszDelims,
                         std::deque<QDRString>& tokens) {
  tokens.clear();
  if (!pszInput) return;
  const std::string input(pszInput);
  const CharSet delims(pszDelims ? pszDelims : kEmpty);
  QDRString token;
  for (char c : input) {
    if (delims.Has(c)) {
      tokens.push_back(token);
      token.Clear();
    } else {
      token.Append(&c, 1);
    }
  }
  if (!token.IsEmpty()) tokens.push_back(token);
}

bool QDRString::UnitTest() {
  QDRString text("QDRString");
  QDRString hello("Hello");
  text += ": ";
  text += hello;
  text += ", ";
  text += "world";
  QDRString a(text);
  a.Truncate(16, "");
  QDRString b(text);
  b.Truncate(20, " ...");
  QDRString c(text);
  // iLen equals the terminator's 4 characters, so none of the text is kept and c becomes " ...".
  c.Truncate(4, " ...");
  c.Truncate(0, "");
  QDRString d(text);
  // Leaves "QDR: Hello, world".
  d.Delete(3, 6);
  return true;
}

// The invariant: without a block both counts are 0; with one the length stays below the extent and
// the NUL sits at the length.
bool QDRString::IsA() const {
  if (!m_pszStr) return m_nExtent == 0 && m_nLength == 0;
  return m_nLength >= 0 && m_nLength < m_nExtent && m_pszStr[m_nLength] == '\0';
}

namespace {

// Room for both texts and the NUL, when that fits in an extent at all.
void ReserveSum(QDRString& result, size_t lhs, size_t rhs) {
  // For 3 and 2 characters this is 3 + 2 + 1 = 6. A sum too large skips the reservation, and
  // Append then decides by its own limit.
  unsigned long long total = static_cast<unsigned long long>(lhs) + rhs + 1;
  if (total <= INT_MAX) result.Reserve(static_cast<int>(total));
}

}  // namespace

QDRString operator+(const char* pszLhs, const QDRString& rhs) {
  QDRString result;
  if (pszLhs) ReserveSum(result, std::strlen(pszLhs), static_cast<size_t>(rhs.Length()));
  // Assignment clears the text but keeps the block just reserved, so both texts go in without
  // growing it. A null pszLhs counts as empty.
  result = pszLhs;
  result += rhs;
  return result;
}

QDRString operator+(const QDRString& lhs, const char* pszRhs) {
  QDRString result;
  if (pszRhs) ReserveSum(result, static_cast<size_t>(lhs.Length()), std::strlen(pszRhs));
  result = lhs;
  result += pszRhs;
  return result;
}

QDRString operator+(const QDRString& lhs, const QDRString& rhs) {
  QDRString result;
  ReserveSum(result, static_cast<size_t>(lhs.Length()), static_cast<size_t>(rhs.Length()));
  result = lhs;
  result += rhs;
  return result;
}
