#ifndef TESTS_HOST_WEB_PAGE_VIEW_H
#define TESTS_HOST_WEB_PAGE_VIEW_H

// What a page knows of the class, built from the host's messages as a page builds it: a test
// peer of the page's side of the vocabulary, written from its description, so that two pages
// (one open all along, one late) can be compared, and a lesson's outcome read.

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace web_test {

struct PageView {
  std::map<std::string, Json::Value> tiles;
  std::map<int64_t, Json::Value> chats;
  std::map<int64_t, std::map<int64_t, Json::Value>> lines;  // chat -> seq -> line
  std::map<int64_t, Json::Value> surveys;
  std::map<int64_t, Json::Value> gateway;
  std::map<std::string, Json::Value> icons;
  std::map<int64_t, Json::Value> log;
  Json::Value names, webLists;
  bool ready = false;
  int snapshots = 0;
  std::string echo;  // the last echo's N
  size_t messages = 0;
  // Malformed messages or kinds the vocabulary does not have.
  size_t strange = 0;

  // Applies one text message; false when it is not a JSON object with "Host".
  bool Apply(const std::string& text) {
    ++messages;
    Json::Value m;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &m, &errors) || !m.isObject() ||
        !m["Host"].isString()) {
      ++strange;
      return false;
    }
    const std::string kind = m["Host"].asString();
    if (kind == "snapshot") {
      PageView fresh;
      fresh.snapshots = snapshots + 1;
      fresh.echo = echo;
      fresh.messages = messages;
      fresh.strange = strange;
      *this = fresh;
    } else if (kind == "ready") {
      ready = true;
    } else if (kind == "tile") {
      tiles[m["Key"].asString()] = m;
    } else if (kind == "tileGone") {
      tiles.erase(m["Key"].asString());
    } else if (kind == "chat") {
      chats[m["Id"].asInt64()] = m;
    } else if (kind == "chatGone") {
      chats.erase(m["Id"].asInt64());
      lines.erase(m["Id"].asInt64());
    } else if (kind == "chatLine") {
      std::map<int64_t, Json::Value>& kept = lines[m["Chat"].asInt64()];
      kept[m["Seq"].asInt64()] = m;
      while (kept.size() > 100) kept.erase(kept.begin());
    } else if (kind == "survey") {
      surveys[m["Id"].asInt64()] = m;
    } else if (kind == "surveyGone") {
      surveys.erase(m["Id"].asInt64());
    } else if (kind == "gateway") {
      gateway[m["Id"].asInt64()] = m;
    } else if (kind == "gatewayGone") {
      gateway.erase(m["Id"].asInt64());
    } else if (kind == "icon") {
      icons[m["Site"].asString()] = m;
    } else if (kind == "log") {
      log[m["Seq"].asInt64()] = m;
      while (log.size() > 500) log.erase(log.begin());
    } else if (kind == "names") {
      names = m;
    } else if (kind == "webLists") {
      webLists = m;
    } else if (kind == "echo") {
      echo = m["N"].asString();
    } else {
      ++strange;
      return false;
    }
    return true;
  }

  // The class as shown (the same on every page), apart from what is the page's own.
  bool SameClass(const PageView& other) const {
    return tiles == other.tiles && chats == other.chats && lines == other.lines && surveys == other.surveys &&
           gateway == other.gateway && icons == other.icons && log == other.log && names == other.names &&
           webLists == other.webLists;
  }

  const Json::Value* Tile(const std::string& key) const {
    auto found = tiles.find(key);
    return found == tiles.end() ? nullptr : &found->second;
  }
  // The tile of a live session id, or null.
  const Json::Value* TileOf(int64_t id) const {
    for (const auto& tile : tiles) {
      if (tile.second["Id"].asInt64() == id && tile.second["State"].asString() != "ended") return &tile.second;
    }
    return nullptr;
  }
  size_t Count(const std::string& state) const {
    size_t n = 0;
    for (const auto& tile : tiles) n += tile.second["State"].asString() == state;
    return n;
  }
};

// Reads a page's messages into `view` until `done` holds; false when the page failed, closed
// or nothing came for a long while first. Binary messages (pictures) go to `picture`.
template <typename Page, typename Done>
bool ReadInto(Page& page, PageView* view, Done done,
              const std::function<void(const std::string&)>& picture = std::function<void(const std::string&)>()) {
  std::string message;
  while (!done()) {
    if (!page.Read(&message)) return false;
    if (!message.empty() && message[0] == '{') {
      view->Apply(message);
    } else if (picture) {
      picture(message);
    }
  }
  return true;
}

}  // namespace web_test

#endif  // TESTS_HOST_WEB_PAGE_VIEW_H
