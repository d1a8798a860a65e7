#include "host/web/picture_message.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define HOST_WEB_PICTURE_SSSE3 1
#endif

#include "host/web/event_head.h"
#include "plugin/encoders/cpu_features.h"

namespace host {
namespace web {

namespace {

constexpr uint32_t kBad = 0xFF000000u;

// One table per place in a group of four characters, each value already shifted there;
// a character outside the alphabet sets the top byte.
struct Base64Tables {
  uint32_t at[4][256];
  Base64Tables() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (auto& place : at) {
      for (uint32_t& value : place) value = kBad;
    }
    for (uint32_t i = 0; i < 64; ++i) {
      const unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
      at[0][c] = i << 18;
      at[1][c] = i << 12;
      at[2][c] = i << 6;
      at[3][c] = i;
    }
  }
};

const Base64Tables& Tables() {
  static const Base64Tables tables;
  return tables;
}

#ifdef HOST_WEB_PICTURE_SSSE3
// Sixteen characters at a time into twelve bytes, stored as sixteen (the four past them
// are written over next), while `length` leaves room for that: the characters taken.
// Each character's value comes from its high half (which range of the alphabet) and is
// checked against a bit mask of the low halves that range holds.
__attribute__((target("ssse3"))) size_t DecodeBase64Wide(const unsigned char* in, size_t length,
                                                         unsigned char* out, bool* bad) {
  const __m128i offsets = _mm_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i lows = _mm_setr_epi8(static_cast<char>(0xa8), static_cast<char>(0xf8), static_cast<char>(0xf8),
                                     static_cast<char>(0xf8), static_cast<char>(0xf8), static_cast<char>(0xf8),
                                     static_cast<char>(0xf8), static_cast<char>(0xf8), static_cast<char>(0xf8),
                                     static_cast<char>(0xf8), static_cast<char>(0xf0), 0x54, 0x50, 0x50, 0x50, 0x54);
  const __m128i highs = _mm_setr_epi8(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, static_cast<char>(0x80), 0, 0, 0, 0,
                                      0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i slash_offset = _mm_set1_epi8(-3);  // 16 for '/', where '+' has 19
  const __m128i pairs = _mm_set1_epi32(0x01400140);
  const __m128i quads = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int outside = 0;
  size_t i = 0;
  for (; i + 24 <= length; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
    const __m128i low = _mm_and_si128(c, nibble);
    const __m128i in_range = _mm_and_si128(_mm_shuffle_epi8(lows, low), _mm_shuffle_epi8(highs, high));
    outside |= _mm_movemask_epi8(_mm_cmpeq_epi8(in_range, _mm_setzero_si128()));
    const __m128i offset =
        _mm_add_epi8(_mm_shuffle_epi8(offsets, high), _mm_and_si128(_mm_cmpeq_epi8(c, slash), slash_offset));
    const __m128i values = _mm_add_epi8(c, offset);
    // Six bits each: pairs into twelve, then the pairs into twenty-four, then the bytes in order.
    const __m128i packed = _mm_madd_epi16(_mm_maddubs_epi16(values, pairs), quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 4 * 3), _mm_shuffle_epi8(packed, order));
  }
  *bad = outside != 0;
  return i;
}
#endif

// Decodes `length` characters of padded Base64 into `out` (room for length / 4 * 3);
// the bytes written, or -1 when the text is not Base64.
long DecodeBase64(const char* text, size_t length, unsigned char* out) {
  if (length % 4 != 0) return -1;
  if (length == 0) return 0;
  const Base64Tables& t = Tables();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  size_t padding = in[length - 1] == '=' ? (in[length - 2] == '=' ? 2 : 1) : 0;
  const size_t whole = length - 4;  // the last group may hold the padding
  uint32_t bad = 0;
  size_t i = 0;
#ifdef HOST_WEB_PICTURE_SSSE3
  if (HasSsse3()) {
    bool outside = false;
    i = DecodeBase64Wide(in, length, out, &outside);
    if (outside) return -1;
  }
#endif
  unsigned char* at = out + i / 4 * 3;
  // Eight characters at a time, their six bytes stored as one word of eight: the two
  // bytes past them are written over next, and the output has room for them while
  // twelve characters or more are left.
  for (; i + 12 <= length; i += 8) {
    const uint32_t a = t.at[0][in[i]] | t.at[1][in[i + 1]] | t.at[2][in[i + 2]] | t.at[3][in[i + 3]];
    const uint32_t b = t.at[0][in[i + 4]] | t.at[1][in[i + 5]] | t.at[2][in[i + 6]] | t.at[3][in[i + 7]];
    bad |= a | b;
    uint64_t word = (uint64_t{a} << 40) | (uint64_t{b} << 16);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    std::memcpy(at, &word, sizeof(word));
    at += 6;
  }
  for (; i < whole; i += 4) {
    const uint32_t v = t.at[0][in[i]] | t.at[1][in[i + 1]] | t.at[2][in[i + 2]] | t.at[3][in[i + 3]];
    bad |= v;
    at[0] = static_cast<unsigned char>(v >> 16);
    at[1] = static_cast<unsigned char>(v >> 8);
    at[2] = static_cast<unsigned char>(v);
    at += 3;
  }
  const unsigned char* last = in + whole;
  const uint32_t v = t.at[0][last[0]] | t.at[1][last[1]] | (padding == 2 ? 0 : t.at[2][last[2]]) |
                     (padding >= 1 ? 0 : t.at[3][last[3]]);
  bad |= v;
  if ((bad & kBad) != 0) return -1;
  at[0] = static_cast<unsigned char>(v >> 16);
  if (padding < 2) at[1] = static_cast<unsigned char>(v >> 8);
  if (padding < 1) at[2] = static_cast<unsigned char>(v);
  return static_cast<long>(at - out) + 3 - static_cast<long>(padding);
}

bool Skip(const std::string& text, size_t* at, const char* expected) {
  const size_t length = std::strlen(expected);
  if (text.compare(*at, length, expected) != 0) return false;
  *at += length;
  return true;
}

// Decimal digits up to the next quote, at most `limit`.
bool Number(const std::string& text, size_t* at, uint64_t limit, uint64_t* value) {
  const size_t begin = *at;
  uint64_t number = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - begin < 10) {
    number = number * 10 + static_cast<uint64_t>(text[*at] - '0');
    ++*at;
  }
  if (*at == begin || number > limit) return false;
  *value = number;
  return true;
}

PictureFormat FileFormat(const unsigned char* bytes, size_t length) {
  auto starts = [&](size_t at, const char* magic, size_t n) {
    return length >= at + n && std::memcmp(bytes + at, magic, n) == 0;
  };
  if (starts(0, "\x89PNG\r\n\x1a\n", 8)) return PictureFormat::kPng;
  if (starts(0, "\xff\xd8\xff", 3)) return PictureFormat::kJpeg;
  if (starts(0, "GIF8", 4)) return PictureFormat::kGif;
  if (starts(0, "BM", 2)) return PictureFormat::kBmp;
  if (starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) return PictureFormat::kWebp;
  return PictureFormat::kOtherFile;
}

void PutU16(std::string& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// The header before the picture's bytes, which `bytes` already holds after it.
void WriteHeader(uint32_t id, uint32_t width, uint32_t height, bool rows, std::string* message) {
  std::string& bytes = *message;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data()) + kPictureHeader;
  const PictureFormat format = rows ? PictureFormat::kRgb565 : FileFormat(data, bytes.size() - kPictureHeader);
  bytes[0] = static_cast<char>(kPictureKind);
  bytes[1] = static_cast<char>(format);
  PutU16(bytes, 2, kPictureHeader);
  PutU16(bytes, 4, id & 0xFFFF);
  PutU16(bytes, 6, id >> 16);
  PutU16(bytes, 8, width);
  PutU16(bytes, 10, height);
}

}  // namespace

bool WritePictureMessage(const std::string& event, std::string* message) {
  // {"NC":"6","ID":"..","width":"..","height":"..","Data":".."} or {"NC":"11","ID":"..","Data":".."}
  uint32_t code = 0, id = 0;
  size_t at = 0;
  if (!ReadEventHead(event, &code, &id, &at) || (code != 6 && code != 11)) return false;
  const bool rows = code == 6;
  uint64_t width = 0, height = 0;
  if (rows && !(Skip(event, &at, ",\"width\":\"") && Number(event, &at, 0xFFFF, &width) &&
                Skip(event, &at, "\",\"height\":\"") && Number(event, &at, 0xFFFF, &height) &&
                Skip(event, &at, "\""))) {
    return false;
  }
  if (!Skip(event, &at, ",\"Data\":\"")) return false;
  if (event.size() < at + 2 || event.compare(event.size() - 2, 2, "\"}") != 0) return false;
  const size_t base64 = event.size() - 2 - at;

  std::string& bytes = *message;
  // Only what grows is filled first: every byte is written below.
  bytes.resize(kPictureHeader + base64 / 4 * 3);
  const long decoded = DecodeBase64(event.data() + at, base64, reinterpret_cast<unsigned char*>(&bytes[kPictureHeader]));
  if (decoded < 0) return false;
  bytes.resize(kPictureHeader + static_cast<size_t>(decoded));
  WriteHeader(static_cast<uint32_t>(id), static_cast<uint32_t>(width), static_cast<uint32_t>(height), rows, &bytes);
  return true;
}

bool WritePictureMessage(const pp::Picture& picture, std::string* message) {
  if (picture.width > 0xFFFF || picture.height > 0xFFFF || (picture.length > 0 && picture.bytes == nullptr)) {
    return false;
  }
  std::string& bytes = *message;
  bytes.resize(kPictureHeader + picture.length);
  if (picture.length > 0) std::memcpy(&bytes[kPictureHeader], picture.bytes, picture.length);
  if (picture.file) {
    WriteHeader(picture.session, 0, 0, false, &bytes);
  } else {
    WriteHeader(picture.session, picture.width, picture.height, true, &bytes);
  }
  return true;
}

SharedText PictureMessage(const std::string& event) {
  auto message = std::make_shared<std::string>();
  if (!WritePictureMessage(event, message.get())) return nullptr;
  return message;
}

// Strings the pages are done with, kept for the next messages, up to a bound.
struct PictureMessages::Spares {
  static constexpr size_t kKeptBytes = 8u << 20;
  std::mutex lock;
  std::vector<std::unique_ptr<std::string>> kept;  // under lock
  size_t kept_bytes = 0;                          // under lock

  std::unique_ptr<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock);
    if (kept.empty()) return std::unique_ptr<std::string>(new std::string());
    std::unique_ptr<std::string> spare = std::move(kept.back());
    kept.pop_back();
    kept_bytes -= spare->capacity();
    return spare;
  }
  void Give(std::unique_ptr<std::string> spare) {
    std::lock_guard<std::mutex> guard(lock);
    if (kept_bytes + spare->capacity() > kKeptBytes) return;
    kept_bytes += spare->capacity();
    kept.push_back(std::move(spare));
  }
};

PictureMessages::PictureMessages() : spares_(std::make_shared<Spares>()) {}

template <typename Source>
SharedText PictureMessages::MakeFrom(const Source& source) const {
  std::unique_ptr<std::string> message = spares_->Take();
  if (!WritePictureMessage(source, message.get())) {
    spares_->Give(std::move(message));
    return nullptr;
  }
  std::weak_ptr<Spares> spares = spares_;
  return SharedText(message.release(), [spares](const std::string* done) {
    std::unique_ptr<std::string> owned(const_cast<std::string*>(done));
    if (auto alive = spares.lock()) alive->Give(std::move(owned));
  });
}

SharedText PictureMessages::Make(const std::string& event) const { return MakeFrom(event); }

SharedText PictureMessages::Make(const pp::Picture& picture) const { return MakeFrom(picture); }

}  // namespace web
}  // namespace host
