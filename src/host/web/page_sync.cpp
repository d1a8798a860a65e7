/*
 * Keeps a queue of what one page must still hear and turns it into messages. Begin fills the
 * queue, Mark and Echo add to it, and Next takes from its front and asks the record for the text
 * only then. The list holds the order and the map finds a thing's place in it, so the two must
 * change together.
 */
#include "host/web/page_sync.h"

#include <memory>

#include "host/web/json_out.h"

namespace host {
namespace web {

namespace {

SharedText MarkMessage(const char* kind) {
  return std::make_shared<const std::string>(JsonObject().Str("Host", kind).Done());
}

}  // namespace

void PageSync::Begin(const std::vector<ClassRef>& everything) {
  order_.clear();
  waiting_.clear();
  told_.clear();
  lines_.clear();
  log_ = 0;
  header_ = true;
  for (const ClassRef& ref : everything) Mark(ref);
  Mark(ClassRef::Of(ClassRef::kReady));
}

void PageSync::Mark(const ClassRef& ref) {
  if (waiting_.count(ref) != 0) return;
  // The stored iterator stays good while other things come and go, as a list moves no elements.
  waiting_[ref] = order_.insert(order_.end(), ref);
}

void PageSync::Echo(const std::string& n) {
  const ClassRef echo = ClassRef::Of(ClassRef::kEcho);
  auto found = waiting_.find(echo);
  if (found != waiting_.end()) {
    order_.erase(found->second);
    waiting_.erase(found);
  }
  echo_ = n;
  Mark(echo);
}

bool PageSync::Next(ClassRecord& record, std::vector<SharedText>* out) {
  if (header_) {
    header_ = false;
    out->push_back(MarkMessage("snapshot"));
    return true;
  }
  while (!order_.empty()) {
    const ClassRef ref = order_.front();
    order_.pop_front();
    waiting_.erase(ref);
    const size_t before = out->size();
    switch (ref.kind) {
      case ClassRef::kReady:
        out->push_back(MarkMessage("ready"));
        break;
      case ClassRef::kEcho:
        out->push_back(std::make_shared<const std::string>(JsonObject().Str("Host", "echo").Str("N", echo_).Done()));
        break;
      case ClassRef::kLog:
        record.LogAfter(log_, out, &log_);
        break;
      case ClassRef::kChatLines: {
        if (!record.Exists(ClassRef::Of(ClassRef::kChat, ref.id))) {
          lines_.erase(ref.id);
          break;
        }
        uint64_t& last = lines_[ref.id];
        record.LinesAfter(ref.id, last, out, &last);
        break;
      }
      default: {
        // For a thing that is gone, the erase below both tests whether the page had it and forgets
        // it, so its end is told once.
        const bool exists = record.Exists(ref);
        // A thing that came and went before the page heard of it is nothing to the page.
        if (!exists && told_.erase(ref) == 0) break;
        SharedText message = record.Message(ref);
        if (!message) break;
        if (exists) told_.insert(ref);
        out->push_back(std::move(message));
        break;
      }
    }
    // A log or chat with nothing new adds no message, so the loop goes on to the next thing.
    if (out->size() > before) return true;
  }
  return false;
}

}  // namespace web
}  // namespace host
