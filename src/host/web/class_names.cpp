/*
 * Holds the configured names, the two web lists and the site icons, and builds the messages that
 * tell them. Names pass through the engine's JSON reader into a tagged object, from which the
 * table below picks those kept. Icons go from loading to ok or failed as events come. Each site
 * kept is both in icons_ and in asked_, which gives the order of removal, so the two must be
 * changed together.
 */
#include "host/web/class_names.h"

#include "host/web/json_out.h"
#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/tags.h"
#include "plugin/controller/jsonUtil.h"

namespace host {
namespace web {

namespace {

// The names a page configures, by the key the engine reads each from.
struct NameKey {
  const char* name;
  korvath::Tag tag;
};
// Each row ties the name used in messages to the tag its value is read from. The two need not be
// spelled alike: ControlName is read from tagDeviceName.
const NameKey kNames[] = {
    {"UserName", korvath::tagUserName},         {"ControlName", korvath::tagDeviceName},
    {"HostName", korvath::tagHostname},         {"ComputerName", korvath::tagControlName},
    {"OperatorName", korvath::tagOperatorName}, {"ProductName", korvath::tagProductName},
    {"ProductShortName", korvath::tagProductShortName},
};

// The sites of a list as a page sends them: one a line, blanks around each dropped.
std::vector<std::string> Sites(const std::string& text) {
  std::vector<std::string> sites;
  size_t from = 0;
  // `from` may equal the size after a final newline: substr then gives an empty line, which is
  // skipped, and the loop ends. " a.org \r\n\nb.org" gives "a.org" and "b.org".
  while (from <= text.size()) {
    const size_t end = text.find('\n', from);
    const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const size_t begin = line.find_first_not_of(" \t\r\f\v");
    if (begin != std::string::npos) sites.push_back(line.substr(begin, line.find_last_not_of(" \t\r\f\v") - begin + 1));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return sites;
}

}  // namespace

void ClassNames::Set(const std::string& json) {
  // Read by the engine's own reader: the names are what the engine takes.
  boost::shared_ptr<korvath::CDataObject> read = korvath::CDataObject::create(korvath::CObject::Null, "");
  if (!read) return;
  JSonUtil::ExtractData(json, read);
  for (const NameKey& key : kNames) {
    // A tag that is absent leaves the earlier value alone, which is what lets Update change some
    // names and keep the rest.
    if (read->hasTaggedVal(key.tag)) names_[key.name] = read->getTaggedVal(key.tag, std::string());
  }
}

void ClassNames::Start(const std::string& json, ClassChanges* changed) {
  // Cleared before reading, so names the new configuration lacks do not linger from the one
  // before.
  names_.clear();
  Set(json);
  changed->push_back(ClassRef::Of(ClassRef::kNames));
}

void ClassNames::Update(const std::string& json, ClassChanges* changed) {
  Set(json);
  changed->push_back(ClassRef::Of(ClassRef::kNames));
}

void ClassNames::SetWebFilter(const std::string& sites, ClassChanges* changed) {
  filter_ = Sites(sites);
  changed->push_back(ClassRef::Of(ClassRef::kWebLists));
}

void ClassNames::SetApprovedList(const std::string& sites, ClassChanges* changed) {
  approved_ = Sites(sites);
  changed->push_back(ClassRef::Of(ClassRef::kWebLists));
}

// Reports the icon, then trims to kMaxIcons. Callers must have put the site in both containers
// first: a new one is at the back of asked_, so the 257th icon pushes out the front one and not
// itself.
void ClassNames::Keep(const std::string& site, ClassChanges* changed) {
  changed->push_back(ClassRef::Keyed(ClassRef::kIcon, site));
  while (icons_.size() > kMaxIcons) {
    icons_.erase(asked_.front());
    asked_.pop_front();
  }
}

void ClassNames::AskIcon(const std::string& site, ClassChanges* changed) {
  // A site already kept is not asked again, even if its icon failed, and keeps its place in the
  // order of removal.
  if (site.empty() || site.size() > kMaxSite || icons_.count(site) != 0) return;
  Icon& icon = icons_[site];
  icon.asked = asked_.insert(asked_.end(), site);
  Keep(site, changed);
}

void ClassNames::IconEvent(const Event& event, ClassChanges* changed) {
  const Json::Value& data = event.Data();
  if (!data.isObject()) return;
  const std::string site = TextOf(data["Address"]);
  if (site.empty() || site.size() > kMaxSite) return;
  auto found = icons_.find(site);
  // An icon for a site not kept, perhaps removed while it was loading, is taken in as if asked for
  // now.
  if (found == icons_.end()) {
    found = icons_.emplace(site, Icon()).first;
    found->second.asked = asked_.insert(asked_.end(), site);
  }
  Icon& icon = found->second;
  if (event.nc == 70) {
    icon.state = "ok";
    icon.data = TextOf(data["Icon"]);
    icon.reason = 0;
  } else {
    // Any code but 70 counts as a failure. The data of an earlier icon is cleared, so a failed one
    // never carries an old picture.
    icon.state = "failed";
    icon.data.clear();
    icon.reason = NumberOf(data["Reason"]);
  }
  Keep(site, changed);
}

// A name set but empty counts as missing: an empty OperatorName with UserName "Ann" gives "Ann".
std::string ClassNames::Teacher() const {
  for (const char* key : {"OperatorName", "UserName"}) {
    auto name = names_.find(key);
    if (name != names_.end() && !name->second.empty()) return name->second;
  }
  return "Tutor";
}

std::string ClassNames::NamesMessage() const {
  JsonObject names;
  for (const auto& name : names_) names.Str(name.first.c_str(), name.second);
  return JsonObject().Str("Host", "names").Raw("Names", names.Done()).Str("Teacher", Teacher()).Done();
}

std::string ClassNames::WebListsMessage() const {
  JsonArray filter, approved;
  for (const std::string& site : filter_) filter.Str(site);
  for (const std::string& site : approved_) approved.Str(site);
  return JsonObject().Str("Host", "webLists").Raw("Filter", filter.Done()).Raw("Approved", approved.Done()).Done();
}

std::string ClassNames::IconMessage(const std::string& site) const {
  auto found = icons_.find(site);
  if (found == icons_.end()) return std::string();
  const Icon& icon = found->second;
  return JsonObject()
      .Str("Host", "icon")
      .Str("Site", site)
      .Str("State", icon.state)
      .Str("Data", icon.data)
      .Num("Reason", icon.reason)
      .Done();
}

// Taken from asked_ so that the sites come in the order asked, where icons_ would give them sorted
// by name.
std::vector<std::string> ClassNames::IconSites() const { return std::vector<std::string>(asked_.begin(), asked_.end()); }

}  // namespace web
}  // namespace host
