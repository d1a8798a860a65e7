/*
 * Holds editable byte text in three private fields: the block, the length in use and the extent.
 * Small queries are answered inline from those fields, while the operators that can be derived
 * from others forward to them, so != and IsEq() follow operator== and the conversion to const
 * char* follows c_str(). A text literal converts to the class and the class converts back to const
 * char*, which is why many operations come in a pair of overloads, one for each form.
 */
#ifndef NC_KORVATH_CTL32_QDRSTRING_H
#define NC_KORVATH_CTL32_QDRSTRING_H

#include <cstdint>
#include <deque>

// A growable 8-bit text in a C-heap block, always NUL-terminated.
// Indexes and counts out of range are ignored rather than trusted: an
// operation given one changes nothing (or answers -1 / null / false).
class QDRString {
 public:
  // Keeps an index and a pointer to the string, not a pointer into its block, so it stays usable
  // when the block moves but must not outlive the string. For "abc", begin() has index 0 and end()
  // index 3; an end() taken before an append still holds the old length.
  class iterator {
   public:
    iterator() : m_iIx(0), m_qlStr(nullptr) {}
    explicit iterator(QDRString& str) : m_iIx(0), m_qlStr(&str) {}
    iterator(QDRString& str, int iIx) : m_iIx(iIx), m_qlStr(&str) {}

    // A default-made iterator has no string and reads as NUL. Otherwise the string's own
    // operator[] does the read and deals with the index.
    char operator*() const { return m_qlStr ? (*m_qlStr)[m_iIx] : '\0'; }
    iterator& operator++() {
      ++m_iIx;
      return *this;
    }
    // The string must match as well as the index, so equal positions in two strings differ, while
    // two default-made iterators are equal.
    bool operator==(const iterator& rhs) const {
      return m_iIx == rhs.m_iIx && m_qlStr == rhs.m_qlStr;
    }
    bool operator!=(const iterator& rhs) const { return !(*this == rhs); }

   private:
    int32_t m_iIx;
    QDRString* m_qlStr;
  };

  QDRString();
  QDRString(const char* pszSrc);  // NOLINT: converts like a text literal
  QDRString(const QDRString& src);
  // Explicit, so that an int variable passed where a QDRString is expected does not silently
  // become one.
  explicit QDRString(int cchInitialExtent);
  virtual ~QDRString();

  static void Free(void* pObj);
  // A unit is one byte here, so 10 units give 10; room for the closing NUL is not included.
  static int SpaceFor(int nUnits) { return nUnits; }

  // Capacity.
  void Reserve(int nUnits);
  bool HasSpaceFor(int nUnits) const;
  void Clear();
  char* Detach();

  // Access.
  const char& operator[](int ix) const;
  const char* c_str() const;
  operator const char*() const { return c_str(); }
  int Length() const { return m_nLength; }
  int Extent() const { return m_nExtent; }
  bool IsEmpty() const { return m_nLength == 0; }
  iterator begin() { return iterator(*this, 0); }
  iterator end() { return iterator(*this, m_nLength); }

  // Comparison.
  int Compare(const char* pszCompare) const;
  int CompareNoCase(const char* pszCompare) const;
  bool operator==(const QDRString& rhs) const;
  bool operator==(const char* pszRhs) const;
  bool operator!=(const QDRString& rhs) const { return !(*this == rhs); }
  bool operator!=(const char* pszRhs) const { return !(*this == pszRhs); }
  bool IsEq(const QDRString& rhs) const { return *this == rhs; }
  bool operator<(const QDRString& rhs) const;
  bool StartsWith(const char* pszPrefix) const;
  bool StartsWithNoCase(const char* pszPrefix) const;
  bool EndsWith(const char* pszSuffix) const;
  bool EndsWithNoCase(const char* pszSuffix) const;
  bool Contains(const QDRString& chars) const;

  // Search.
  int Find(char ch, int iAt) const;
  const char* Find(const char* pszSub, int iAt) const;

  // Modification.
  void Append(const char* pszStr, int cchLen = -1);
  void Append(const QDRString& str);
  // A char argument is promoted to int and lands here, since a char does not convert to a text
  // pointer.
  void Append(int iCh);
  QDRString& operator+=(const char* pszRhs);
  QDRString& operator+=(const QDRString& rhs);
  QDRString& operator=(const char* pszRhs);
  QDRString& operator=(const QDRString& rhs);
  void Insert(const char* pszStr, int iAt);
  void Delete(int iAt, int nUnits);
  void Delete(const QDRString& chars);
  void Replace(int iAt, char ch);
  void Replace(const QDRString& chars, char cRep);
  int ReplaceNoCase(const char* pszOld, const char* pszNew);
  void MakeUpper();
  void MakeLower();
  void TrimLeft();
  void TrimRight();
  void Trim();
  void Truncate(int iLen, const char* pszTerm);
  bool Prefix(const char* pszDelims, QDRString& prefix, QDRString& suffix) const;

  static void Tokenise(const char* pszInput, const char* pszDelims,
                       std::deque<QDRString>& tokens);
  static bool UnitTest();

  virtual bool IsA() const;

 private:
  bool Extend(int nUnits);
  bool MakeRoomFor(int nUnits);
  bool Owns(const char* p) const;

  int32_t m_nExtent;
  int32_t m_nLength;
  char* m_pszStr;
};

QDRString operator+(const char* pszLhs, const QDRString& rhs);
QDRString operator+(const QDRString& lhs, const char* pszRhs);
QDRString operator+(const QDRString& lhs, const QDRString& rhs);

#endif  // NC_KORVATH_CTL32_QDRSTRING_H
