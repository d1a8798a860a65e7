/*
 * Builds the console's product record from the start attributes and answers whether a peer's
 * product code can be served. create() makes the object and runs init(), which fills a fresh data
 * object through the inherited setters; isCompatibleWith() later reads the code back from that
 * same object. bind() and unbind() hand the token work to CTokenImpl, holding the lock it was
 * constructed with.
 */
#include "nc_korvath/productization/productization.h"
#include "nc_korvath/base/stringutils.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

namespace korvath {

namespace {

// The product code of the start attributes. The page's values arrive as JSON text, so a
// code given as decimal text counts as well; any other text gives 0.
int readProductCode(const IGettable& spec) {
  // An int is stored exactly when two different defaults read back the same value.
  int asInt = spec.getTaggedVal(tagProductCode, 0);
  if (asInt == spec.getTaggedVal(tagProductCode, 1)) return asInt;

  std::string text = spec.getTaggedVal(tagProductCode, "");
  const char* begin = text.c_str();
  char* end = nullptr;
  // For example "42 " gives 42, while "42a" and an empty text give 0. Out of range, strtol returns
  // the nearest long limit, which clampToInt then brings into int.
  long v = std::strtol(begin, &end, 10);
  if (end == begin) return 0;
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return 0;
  return clampToInt(v);
}

std::string readText(const boost::shared_ptr<IGettable>& spec, Tag tag, const char* def) {
  return spec ? spec->getTaggedVal(tag, def) : std::string(def);
}

}  // namespace

boost::shared_ptr<CProductization> CProductization::create(const boost::shared_ptr<CObject>& parent,
                                                           const char* name,
                                                           const boost::shared_ptr<IGettable>& spec) {
  // init() calls self(), so it runs once p already owns the object, not from the constructor.
  boost::shared_ptr<CProductization> p(new CProductization(parent, name));
  if (!p->init(spec)) return boost::shared_ptr<CProductization>();
  return p;
}

CProductization::CProductization(const boost::shared_ptr<CObject>& parent, const char* name)
    : CBaseObject(parent, "Productization", "", name),
      CTokenImpl(m_lock),
      CGettableImpl<CDataObject>(m_data),
      CSettableImpl<CDataObject>(m_data) {}

bool CProductization::init(const boost::shared_ptr<IGettable>& spec) {
  std::string oem = readText(spec, tagOemName, "?");
  std::string product = readText(spec, tagProductName, "?");
  std::string shortName = readText(spec, tagProductShortName, "???");
  std::string version = readText(spec, tagProductVer, "V?.??");
  int code = spec ? readProductCode(*spec) : 0;

  // The setters write through m_data, so it has to exist before the first setTaggedVal.
  m_data = CDataObject::create(self(), "");
  setTaggedVal(tagOemName, oem);
  setTaggedVal(tagProductName, product);
  setTaggedVal(tagProductShortName, shortName);
  setTaggedVal(tagProductVer, version);
  setTaggedVal(tagProductCode, code);
  return true;
}

Token CProductization::token() const { return CTokenImpl::token(); }

bool CProductization::bind(Token token, const NotifyCallback&) {
  scoped_lock<mutex> guard(m_lock);
  return CTokenImpl::init(token);
}

bool CProductization::unbind() {
  scoped_lock<mutex> guard(m_lock);
  CTokenImpl::reset();
  return true;
}

bool CProductization::isCompatibleWith(ProductCode product) {
  int own = getTaggedVal(tagProductCode, 0);
  int peer = static_cast<int>(product);
  // Own code 45 serves 45, 55, 57 and 100 by order alone; own code 57 also serves 10, 20 and 55,
  // but not 42 or 45.
  if (own <= peer) return true;
  if (own == kTVFID) return peer == kQDRID || peer == kQDTID || peer == kTVEID;
  return false;
}

}  // namespace korvath
