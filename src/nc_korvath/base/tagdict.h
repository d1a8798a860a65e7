#ifndef KORVATH_BASE_TAGDICT_H
#define KORVATH_BASE_TAGDICT_H

#include <map>
#include <string>

#include "nc_korvath/base/stringutils.h"
#include "nc_korvath/base/tags.h"

namespace korvath {

struct TagInfo {
  Tag tag;
  TaggedValType type;
  TagInfo() : tag(static_cast<Tag>(-1)), type(static_cast<TaggedValType>(-1)) {}
  TagInfo(Tag t, TaggedValType ty) : tag(t), type(ty) {}
};

// The dictionary itself: names found without regard to case.
class tagdictPriv {
 public:
  tagdictPriv();
  ~tagdictPriv();

  TagInfo* getTagInfo(const char* name);
  std::string tagToName(Tag tag) const;
  TaggedValType typeOf(Tag tag);

 private:
  void defineTag(const char* name, Tag tag, TaggedValType type);

  std::map<std::string, TagInfo, iless_functor> m_tags;
  std::map<Tag, std::string> m_names;
};

// Facade over the one dictionary, built by the first core start. Before that every query
// answers "nothing" (null, "", kUndefinedTaggedValType).
class tagdict {
 public:
  static void initialize();
  static void deinitialize();
  static TagInfo* getTagInfo(const char* name);
  static std::string tagToName(Tag tag);
  static TaggedValType typeOf(Tag tag);
};

}  // namespace korvath

#endif  // KORVATH_BASE_TAGDICT_H
