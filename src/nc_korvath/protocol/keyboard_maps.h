#ifndef KORVATH_PROTOCOL_KEYBOARD_MAPS_H
#define KORVATH_PROTOCOL_KEYBOARD_MAPS_H

#include <cstddef>
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"

namespace korvath {

class CNcProtocol;

// The keys a session can send; a keyboard map turns each into the code bytes that press it.
enum Key {
  Key_Unknown = 0,
  Key_Escape = 1,
  Key_0 = 2,
  Key_1 = 3,
  Key_2 = 4,
  Key_3 = 5,
  Key_4 = 6,
  Key_5 = 7,
  Key_6 = 8,
  Key_7 = 9,
  Key_8 = 10,
  Key_9 = 11,
  Key_Alt = 12,
  Key_AltGr = 13,
  Key_CapsLock = 14,
  Key_Clear = 15,
  Key_Comma = 16,
  Key_Control_Left = 17,
  Key_Control_Right = 18,
  Key_Delete = 19,
  Key_Down = 20,
  Key_End = 21,
  Key_Equal = 22,
  Key_F1 = 23,
  Key_F10 = 24,
  Key_F11 = 25,
  Key_F12 = 26,
  Key_F13 = 27,
  Key_F14 = 28,
  Key_F15 = 29,
  Key_F16 = 30,
  Key_F2 = 31,
  Key_F3 = 32,
  Key_F4 = 33,
  Key_F5 = 34,
  Key_F6 = 35,
  Key_F7 = 36,
  Key_F8 = 37,
  Key_F9 = 38,
  Key_Home = 39,
  Key_Insert = 40,
  Key_Left = 41,
  Key_Menu = 42,
  Key_Meta_Left = 43,
  Key_Meta_Right = 44,
  Key_NumLock = 45,
  Key_PageDown = 46,
  Key_PageUp = 47,
  Key_Pause = 48,
  Key_Period = 49,
  Key_Print = 50,
  Key_Right = 51,
  Key_ScrollLock = 52,
  Key_Shift_Left = 53,
  Key_Shift_Right = 54,
  Key_Up = 55,
  Key_Enter = 56,
  Key_Backspace = 57,
  Key_Tab = 58,
  Key_Win_Left = 59,
  Key_Win_Right = 60
};

enum KeyboardMapType { kKeyboardMapForPC = 0, kKeyboardMapForMac = 1 };

// Up to ten code bytes that press a key or type a character.
class keyseq {
 public:
  static const size_t kMaxCodes = 10;

  keyseq() : m_codes(), m_count(0) {}
  // count is how many of the ten codes are used; more than ten counts as ten.
  keyseq(size_t count, uint8_t c0, uint8_t c1 = 0, uint8_t c2 = 0, uint8_t c3 = 0, uint8_t c4 = 0, uint8_t c5 = 0,
         uint8_t c6 = 0, uint8_t c7 = 0, uint8_t c8 = 0, uint8_t c9 = 0);

  size_t length() const { return m_count; }
  // The code at an index; 0 outside the sequence.
  uint8_t operator[](int index) const;

 private:
  uint8_t m_codes[kMaxCodes];
  size_t m_count;
};

// The keyboard-map service ("KeyboardMaps").
class IKeyboardMaps : public virtual IBase {
 public:
  virtual int getCount(int* count) = 0;
  virtual boost::shared_ptr<CObject> getMap(Token token) = 0;
  virtual boost::shared_ptr<CObject> getMap(const char* name, KeyboardMapType type) = 0;
  virtual boost::shared_ptr<CObject> getMapAt(size_t index) = 0;
  virtual ~IKeyboardMaps() {}
};

// One keyboard map.
class IKeyboardMap : public virtual IBase {
 public:
  virtual keyseq keyseqForKey(Key key) = 0;
  virtual keyseq keyseqForChar(uint16_t ch) = 0;
  virtual ~IKeyboardMap() {}
};

// The codec's sequence for a key or a character: what its keyboard map gives, or an empty
// sequence when it holds no map (or the map is not an IKeyboardMap). The context does not
// change the result: one map serves every connection.
keyseq keyseqForKey(const CNcProtocol& codec, int context, Key key);
keyseq keyseqForChar(const CNcProtocol& codec, int context, uint16_t ch);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_KEYBOARD_MAPS_H
