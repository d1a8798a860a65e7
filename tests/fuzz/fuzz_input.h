#ifndef TESTS_FUZZ_FUZZ_INPUT_H
#define TESTS_FUZZ_FUZZ_INPUT_H

// What the fuzz targets share: the fuzzer's bytes cut into pieces, each piece in a heap
// block of exactly its size (so that AddressSanitizer catches a read one byte past it), and
// the part of the engine the readers need around them: a started core and a page that takes
// and drops every event.
//
// Fuzz targets assert nothing: a fault shows as a sanitizer report or a crash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/messager.h"
#include "nc_korvath/core/core.h"
#include "plugin/direct/ZA_ZUdazoveRarovuvo.h"
#include "plugin/page/MessageController.h"
#include "pp/browser.h"
#include "pp/instance.h"
#include "pp/module.h"

namespace fuzz {

typedef std::vector<uint8_t> Bytes;

// Reads the fuzzer's bytes front to back; past the end every read gives 0 or nothing.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | (u8() << 8));
  }
  // The next `n` bytes (fewer at the end).
  Bytes take(size_t n) {
    if (n > size_ - pos_) n = size_ - pos_;
    Bytes piece(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return piece;
  }
  Bytes rest() { return take(size_ - pos_); }
  // A piece framed as on the direct wire: a 16-bit little-endian length, then the bytes.
  Bytes frame() { return take(u16()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The text of a piece, up to its first NUL.
inline std::string Text(const Bytes& piece) {
  std::string text(piece.begin(), piece.end());
  return text.substr(0, text.find('\0'));
}

// Splits the bytes at each NUL into `count` texts (the last ones empty when too few).
inline std::vector<std::string> Texts(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> texts(count);
  size_t field = 0;
  for (size_t i = 0; i < size && field < count; ++i) {
    if (data[i] == 0) {
      ++field;
    } else {
      texts[field] += static_cast<char>(data[i]);
    }
  }
  return texts;
}

class SilentBrowser : public pp::Browser {
 public:
  void PostMessage(PP_Instance, const pp::Var&) override {}
  void Log(PP_Instance, PP_LogLevel, const pp::Var&) override {}
};

class Module : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override { return new pp::Instance(instance); }
};

class Listener : public ZA_ZUdazoveRarovuvo {
 public:
  void OnCommandProcessed(int, int) override {}
  void OnDisconnected(int) override {}
  void OnSocketError(int, int, int) override {}
  void OnAnnounceClient(const std::string&, int) override {}
};

// The engine around the sessions, made once for the life of the process.
class Engine {
 public:
  static Engine& Get() {
    static Engine* engine = new Engine;
    return *engine;
  }
  MessageController* page() { return page_.get(); }
  ZA_ZUdazoveRarovuvo* listener() { return &listener_; }
  static constexpr PP_Instance kInstance = 3;

 private:
  Engine() {
    korvath::messager::initialize();
    boost::shared_ptr<korvath::CDataObject> config = korvath::CDataObject::create(korvath::CObject::Null, "");
    config->setTaggedVal(korvath::tagOperatorName, std::string("fuzz"));
    korvath::core::start(korvath::AppTutor, config, korvath::PerformFacilitator());
    module_.InternalInit(&browser_);
    instance_.reset(module_.CreateInstance(kInstance));
    page_.reset(new MessageController(instance_.get(), kInstance));
  }

  SilentBrowser browser_;
  Module module_;
  std::unique_ptr<pp::Instance> instance_;
  std::unique_ptr<MessageController> page_;
  Listener listener_;
};

}  // namespace fuzz

#endif  // TESTS_FUZZ_FUZZ_INPUT_H
