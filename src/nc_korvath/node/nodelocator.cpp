/*
 * Builds the value objects by which clients, gateways, departments and controls are recognised and
 * sorted. A locator keeps its fields as tagged values in a data object, with its type entered by
 * the base constructor. CNodeLocator::create() picks the class, whose create(spec) reads the
 * needed values and passes them to the constructor. Each class then compares a chosen part of its
 * fields; clients do so through ClientKey, which also feeds indexKey(), so equality and the
 * directory's index see addresses in the same form.
 */
#include "nc_korvath/node/nodelocator.h"
#include "nc_korvath/base/stringutils.h"

#include <climits>
#include <cstdlib>
#include <tuple>

namespace korvath {

mutex CNodeLocator::m_lock;

namespace {

const size_t kMaxAddress = 255;
const int kDefaultPort = 5405;

// Case folding as the C library's toupper does in the C locale: ASCII letters only, every
// other byte (0x80 and above included) unchanged.
std::string upper(std::string s) {
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') c = static_cast<char>(u - 'a' + 'A');
  }
  return s;
}

int portOf(const std::string& text) { return clampedAtoi(text); }

int typeOf(const IGettable& g) { return g.getTaggedVal(tagType, 0); }
std::string nameOf(const IGettable& g) { return g.getTaggedVal(tagName, ""); }
std::string addressOf(const IGettable& g) { return g.getTaggedVal(tagAddress, ""); }

// What a client locator is compared by, prepared afresh for every comparison.
struct ClientKey {
  int type;
  // Must stay declared before address: members are initialised in declaration order, and the
  // address initialiser reads transport.
  int transport;
  std::string address;
  std::string mac;

  explicit ClientKey(const IGettable& g)
      : type(typeOf(g)),
        transport(g.getTaggedVal(tagTransport, 0)),
        address(upper(CClientLocator::normalizedAddress(addressOf(g), static_cast<TransportIdent>(transport)))),
        mac(upper(g.getTaggedVal(tagMacAddress, ""))) {
    if (!address.empty() && address[0] == '>') address.erase(0, 1);
  }
};

}  // namespace

// --- CNodeLocator --------------------------------------------------------------------------

CNodeLocator::CNodeLocator(LocatorType type)
    : CGettableImpl<CDataObject>(m_data),
      CSettableImpl<CDataObject>(m_data),
      m_data(CDataObject::create(CObject::Null, "")) {
  // Entered as a value so that the comparisons can read it through typeOf() and keep locators of
  // different kinds apart.
  m_data->setTaggedVal(tagType, static_cast<int>(type));
}

CNodeLocator::~CNodeLocator() {}

boost::shared_ptr<CNodeLocator> CNodeLocator::create(LocatorType type, const boost::shared_ptr<const IGettable>& spec) {
  // A null spec gives null here, whereas the create(spec) of the single classes answers it with an
  // empty locator.
  if (!spec) return boost::shared_ptr<CNodeLocator>();
  switch (type) {
    case kClientLocator:
      return CClientLocator::create(spec);
    case kGatewayLocator:
      return CGatewayLocator::create(spec);
    case kDepartmentLocator:
      return CDepartmentLocator::create(spec);
    case kControlLocator:
      return CControlLocator::create(spec);
    // Values outside the enum match no case and reach the null return as well.
    case kUndefinedLocator:
      break;
  }
  return boost::shared_ptr<CNodeLocator>();
}

std::string CNodeLocator::to_string() const { return m_data->to_string(); }

bool CNodeLocator::operator<(const CNodeLocator& rhs) const { return to_string() < rhs.to_string(); }

// Compares the text forms of the data objects; the four classes below define their own comparison
// on selected fields.
bool CNodeLocator::operator==(const CNodeLocator& rhs) const { return to_string() == rhs.to_string(); }

void CNodeLocator::copy(boost::shared_ptr<CNodeLocator> dst) const {
  // Copying to null or onto itself does nothing. Otherwise dst keeps its own data object and takes
  // over the values, so the two do not share one.
  if (!dst || dst.get() == this) return;
  m_data->assign(dst->m_data);
}

// --- CClientLocator ------------------------------------------------------------------------

CClientLocator::CClientLocator() : CNodeLocator(kClientLocator) {}

CClientLocator::CClientLocator(const std::string& name, const std::string& addr, TransportIdent tr,
                               const std::string& hostname, const std::string& macaddr)
    : CNodeLocator(kClientLocator) {
  setTaggedVal(tagName, name);
  setTaggedVal(tagAddress, addr);
  setTaggedVal(tagTransport, static_cast<int>(tr));
  setTaggedVal(tagHostname, hostname);
  setTaggedVal(tagMacAddress, macaddr);
}

boost::shared_ptr<CClientLocator> CClientLocator::create() {
  return boost::shared_ptr<CClientLocator>(new CClientLocator());
}

boost::shared_ptr<CClientLocator> CClientLocator::create(const std::string& name, const std::string& addr,
                                                         TransportIdent tr, const std::string& hostname,
                                                         const std::string& macaddr) {
  return boost::shared_ptr<CClientLocator>(new CClientLocator(name, addr, tr, hostname, macaddr));
}

boost::shared_ptr<CClientLocator> CClientLocator::create(const boost::shared_ptr<const IGettable>& spec) {
  if (!spec) return create();
  std::string name = spec->getTaggedVal(tagName, "");
  std::string addr = spec->getTaggedVal(tagAddress, "");
  // ClientKey uses the same default of 0, so indexKey() gives the same text for a spec without a
  // transport and for the locator made from it.
  int tr = spec->getTaggedVal(tagTransport, 0);
  std::string hostname = spec->getTaggedVal(tagHostname, "");
  std::string macaddr = spec->getTaggedVal(tagMacAddress, "");
  return create(name, addr, static_cast<TransportIdent>(tr), hostname, macaddr);
}

// Gives an address an explicit port: "pc1" and "pc1:0" become "pc1:5405", while "pc1:6000" stays
// as it is. The transport does not affect the result.
std::string CClientLocator::normalizedAddress(const std::string& addr, TransportIdent) {
  std::string text(addr.c_str());  // up to the first NUL
  if (text.size() > kMaxAddress) text.resize(kMaxAddress);
  // An empty address stays empty instead of turning into ":5405".
  if (text.empty()) return text;

  std::string host = text;
  int port = 0;
  // The first colon ends the host; without one, port stays 0 and the default is used.
  std::string::size_type colon = text.find(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = portOf(text.substr(colon + 1));
  }
  if (port == 0) port = kDefaultPort;
  return host + ":" + std::to_string(port);
}

// Joins transport and prepared address: transport 1 with ">lab-3" gives "1 LAB-3:5405". The MAC
// address is left out because locators that are equal through a missing MAC must still share a
// key.
std::string CClientLocator::indexKey(const IGettable& values) {
  const ClientKey key(values);
  return std::to_string(key.transport) + ' ' + key.address;
}

bool CClientLocator::operator==(const CNodeLocator& rhs) const {
  // Name and hostname do not count. A missing MAC matches any other, so a locator without one can
  // equal two locators whose MACs differ from each other.
  ClientKey a(*this), b(rhs);
  return a.type == b.type && a.transport == b.transport && a.address == b.address &&
         (a.mac.empty() || b.mac.empty() || a.mac == b.mac);
}

bool CClientLocator::operator<(const CNodeLocator& rhs) const {
  ClientKey a(*this), b(rhs);
  // Here an empty MAC is a value of its own and sorts first, so two locators that are equal by
  // operator== may still have an order.
  return std::tie(a.type, a.address, a.transport, a.mac) < std::tie(b.type, b.address, b.transport, b.mac);
}

boost::shared_ptr<CNodeLocator> CClientLocator::clone() const {
  // Starts from an empty locator of the same class, so the copy has the right comparison operators
  // as well as the values.
  boost::shared_ptr<CNodeLocator> c = create();
  copy(c);
  return c;
}

// --- CGatewayLocator -----------------------------------------------------------------------

CGatewayLocator::CGatewayLocator() : CNodeLocator(kGatewayLocator) {}

CGatewayLocator::CGatewayLocator(const std::string& name, const std::string& addr) : CNodeLocator(kGatewayLocator) {
  setTaggedVal(tagName, name);
  setTaggedVal(tagAddress, addr);
}

boost::shared_ptr<CGatewayLocator> CGatewayLocator::create() {
  return boost::shared_ptr<CGatewayLocator>(new CGatewayLocator());
}

boost::shared_ptr<CGatewayLocator> CGatewayLocator::create(const std::string& name, const std::string& addr) {
  return boost::shared_ptr<CGatewayLocator>(new CGatewayLocator(name, addr));
}

boost::shared_ptr<CGatewayLocator> CGatewayLocator::create(const boost::shared_ptr<const IGettable>& spec) {
  // The empty locator has no name set; nameOf() reads that as empty text, so it equals one made
  // from a spec without a name.
  if (!spec) return create();
  std::string name = spec->getTaggedVal(tagName, "");
  std::string addr = spec->getTaggedVal(tagAddress, "");
  return create(name, addr);
}

bool CGatewayLocator::operator==(const CNodeLocator& rhs) const {
  // The name alone identifies a gateway, so a changed address does not make it a different one.
  // Upper and lower case differ here, unlike in client addresses.
  return typeOf(*this) == typeOf(rhs) && nameOf(*this) == nameOf(rhs);
}

bool CGatewayLocator::operator<(const CNodeLocator& rhs) const {
  // std::tie binds to named variables, not temporaries, so the values are fetched into locals
  // first.
  int ta = typeOf(*this), tb = typeOf(rhs);
  std::string na = nameOf(*this), nb = nameOf(rhs);
  return std::tie(ta, na) < std::tie(tb, nb);
}

boost::shared_ptr<CNodeLocator> CGatewayLocator::clone() const {
  boost::shared_ptr<CNodeLocator> c = create();
  copy(c);
  return c;
}

// --- CDepartmentLocator --------------------------------------------------------------------

CDepartmentLocator::CDepartmentLocator() : CNodeLocator(kDepartmentLocator) {}

CDepartmentLocator::CDepartmentLocator(const std::string& name, int count) : CNodeLocator(kDepartmentLocator) {
  setTaggedVal(tagName, name);
  setTaggedVal(tagCount, count);
}

boost::shared_ptr<CDepartmentLocator> CDepartmentLocator::create() {
  return boost::shared_ptr<CDepartmentLocator>(new CDepartmentLocator());
}

boost::shared_ptr<CDepartmentLocator> CDepartmentLocator::create(const std::string& name, int count) {
  return boost::shared_ptr<CDepartmentLocator>(new CDepartmentLocator(name, count));
}

boost::shared_ptr<CDepartmentLocator> CDepartmentLocator::create(const boost::shared_ptr<const IGettable>& spec) {
  if (!spec) return create();
  std::string name = spec->getTaggedVal(tagName, "");
  int count = spec->getTaggedVal(tagCount, 0);
  return create(name, count);
}

bool CDepartmentLocator::operator==(const CNodeLocator& rhs) const {
  // The count is left out: two departments of one name with counts 5 and 20 are equal.
  return typeOf(*this) == typeOf(rhs) && nameOf(*this) == nameOf(rhs);
}

bool CDepartmentLocator::operator<(const CNodeLocator& rhs) const {
  int ta = typeOf(*this), tb = typeOf(rhs);
  std::string na = nameOf(*this), nb = nameOf(rhs);
  return std::tie(ta, na) < std::tie(tb, nb);
}

boost::shared_ptr<CNodeLocator> CDepartmentLocator::clone() const {
  boost::shared_ptr<CNodeLocator> c = create();
  copy(c);
  return c;
}

// --- CControlLocator -----------------------------------------------------------------------

CControlLocator::CControlLocator() : CNodeLocator(kControlLocator) {}

CControlLocator::CControlLocator(const std::string& name, int count) : CNodeLocator(kControlLocator) {
  setTaggedVal(tagName, name);
  setTaggedVal(tagCount, count);
}

boost::shared_ptr<CControlLocator> CControlLocator::create() {
  return boost::shared_ptr<CControlLocator>(new CControlLocator());
}

boost::shared_ptr<CControlLocator> CControlLocator::create(const std::string& name, int count) {
  return boost::shared_ptr<CControlLocator>(new CControlLocator(name, count));
}

boost::shared_ptr<CControlLocator> CControlLocator::create(const boost::shared_ptr<const IGettable>& spec) {
  if (!spec) return create();
  std::string name = spec->getTaggedVal(tagName, "");
  int count = spec->getTaggedVal(tagCount, 0);
  return create(name, count);
}

bool CControlLocator::operator==(const CNodeLocator& rhs) const {
  return typeOf(*this) == typeOf(rhs) && nameOf(*this) == nameOf(rhs) && addressOf(*this) == addressOf(rhs);
}

bool CControlLocator::operator<(const CNodeLocator& rhs) const {
  int ta = typeOf(*this), tb = typeOf(rhs);
  std::string na = nameOf(*this), nb = nameOf(rhs);
  std::string aa = addressOf(*this), ab = addressOf(rhs);
  // Uses the same three fields as operator==, so two controls are equal exactly when neither sorts
  // before the other. Keep both in step when a field is added.
  return std::tie(ta, na, aa) < std::tie(tb, nb, ab);
}

boost::shared_ptr<CNodeLocator> CControlLocator::clone() const {
  boost::shared_ptr<CNodeLocator> c = create();
  copy(c);
  return c;
}

}  // namespace korvath
