#include "nc_korvath/protocol/keyboard_maps.h"

#include "nc_korvath/core/core.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "pp/lock.h"

namespace korvath {

keyseq::keyseq(size_t count, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4, uint8_t c5, uint8_t c6,
               uint8_t c7, uint8_t c8, uint8_t c9)
    : m_codes{c0, c1, c2, c3, c4, c5, c6, c7, c8, c9}, m_count(count < kMaxCodes ? count : kMaxCodes) {}

uint8_t keyseq::operator[](int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_count) return 0;
  return m_codes[index];
}

namespace {

IKeyboardMap* asKeyboardMap(const boost::shared_ptr<CObject>& map) { return dynamic_cast<IKeyboardMap*>(map.get()); }

}  // namespace

keyseq keyseqForKey(const CNcProtocol& codec, int context, Key key) {
  boost::shared_ptr<CObject> map = codec.getKeyboardMap(context);
  IKeyboardMap* keys = asKeyboardMap(map);
  return keys ? keys->keyseqForKey(key) : keyseq();
}

keyseq keyseqForChar(const CNcProtocol& codec, int context, uint16_t ch) {
  boost::shared_ptr<CObject> map = codec.getKeyboardMap(context);
  IKeyboardMap* keys = asKeyboardMap(map);
  return keys ? keys->keyseqForChar(ch) : keyseq();
}

// Without a keyboard-map service the map stays as it is. The service is asked before the lock
// is taken: the codec never calls out while it holds it.
void CNcProtocol::setupKeyboardMaps() {
  boost::shared_ptr<CObject> service = keyboardmaps();
  IKeyboardMaps* maps = dynamic_cast<IKeyboardMaps*>(service.get());
  if (!maps) return;
  boost::shared_ptr<CObject> map = maps->getMap("config", kKeyboardMapForPC);
  pp::AutoLock guard(m_lock);
  m_keyboardMapForPC = map;
}

}  // namespace korvath
