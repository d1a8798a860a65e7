#ifndef HOST_WEB_CLASS_REF_H
#define HOST_WEB_CLASS_REF_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host {
namespace web {

typedef std::shared_ptr<const std::string> SharedText;

// A thing of the class that a page is told of in one message (a tile, a chat, ...), or a
// mark in what a page is told (the end of its snapshot, the answer to its echo).
struct ClassRef {
  enum Kind : uint8_t { kNames, kWebLists, kIcon, kTile, kChat, kChatLines, kSurvey, kGateway, kLog, kReady, kEcho };

  Kind kind = kNames;
  uint32_t id = 0;   // a chat's, a survey's, a gateway session's
  std::string key;   // a tile's key, an icon's site

  static ClassRef Of(Kind kind, uint32_t id = 0) { return ClassRef{kind, id, std::string()}; }
  static ClassRef Keyed(Kind kind, const std::string& key) { return ClassRef{kind, 0, key}; }
  bool operator==(const ClassRef& other) const { return kind == other.kind && id == other.id && key == other.key; }
};

struct ClassRefHash {
  size_t operator()(const ClassRef& ref) const {
    return std::hash<std::string>()(ref.key) ^ (static_cast<size_t>(ref.id) * 31u) ^ (static_cast<size_t>(ref.kind) << 3);
  }
};

// What changed, in the order it changed.
typedef std::vector<ClassRef> ClassChanges;

// The ids of a map's entries in the order `seq` gives them (when each came).
template <typename Value, typename Seq>
std::vector<uint32_t> IdsInOrder(const std::map<uint32_t, Value>& entries, Seq seq) {
  std::vector<std::pair<uint64_t, uint32_t>> order;
  order.reserve(entries.size());
  for (const auto& entry : entries) order.emplace_back(seq(entry.second), entry.first);
  std::sort(order.begin(), order.end());
  std::vector<uint32_t> ids;
  ids.reserve(order.size());
  for (const auto& entry : order) ids.push_back(entry.second);
  return ids;
}

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_REF_H
