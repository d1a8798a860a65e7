#ifndef KORVATH_NODE_NODELOCATOR_H
#define KORVATH_NODE_NODELOCATOR_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/node/transportident.h"

namespace korvath {

// The kind of a locator, stored as its tagType.
enum LocatorType : int {
  kUndefinedLocator = 0,
  kClientLocator = 1,
  kGatewayLocator = 2,
  kDepartmentLocator = 3,
  kControlLocator = 4
};

// The identity key of a known machine: a small tagged-value object that says whether two
// keys denote the same machine and how they sort. Made for one comparison and dropped.
class CNodeLocator : public CGettableImpl<CDataObject>, public CSettableImpl<CDataObject> {
 public:
  // Empty for a type outside 1 to 4 or an empty spec.
  static boost::shared_ptr<CNodeLocator> create(LocatorType type, const boost::shared_ptr<const IGettable>& spec);

  ~CNodeLocator() override;

  virtual std::string to_string() const;
  virtual bool operator<(const CNodeLocator& rhs) const;
  virtual bool operator==(const CNodeLocator& rhs) const;
  virtual boost::shared_ptr<CNodeLocator> clone() const = 0;

  // Replaces every value of dst by a copy of this locator's values.
  void copy(boost::shared_ptr<CNodeLocator> dst) const;
  bool isA() const { return true; }

 protected:
  explicit CNodeLocator(LocatorType type);

 private:
  CNodeLocator(const CNodeLocator&) = delete;
  CNodeLocator& operator=(const CNodeLocator&) = delete;

  boost::shared_ptr<CDataObject> m_data;

  static mutex m_lock;
};

// A student machine: recognised by transport, address in host:port form (without one
// leading '>', letters in any case) and, when both sides have one, MAC address.
class CClientLocator : public CNodeLocator {
 public:
  static boost::shared_ptr<CClientLocator> create();
  static boost::shared_ptr<CClientLocator> create(const std::string& name, const std::string& addr, TransportIdent tr,
                                                  const std::string& hostname, const std::string& macaddr);
  static boost::shared_ptr<CClientLocator> create(const boost::shared_ptr<const IGettable>& spec);

  // The address as host:port, 5405 when no port (or port 0) is given; "" stays "".
  static std::string normalizedAddress(const std::string& addr, TransportIdent tr);

  // What the locators made from equal values share: transport and address as compared.
  // Locators with different keys are never equal; with the same key, equal unless both
  // have a MAC address and they differ.
  static std::string indexKey(const IGettable& values);
  // Whether a tag is read by indexKey.
  static bool isIndexTag(Tag tag) { return tag == tagAddress || tag == tagTransport; }

  bool operator<(const CNodeLocator& rhs) const override;
  bool operator==(const CNodeLocator& rhs) const override;
  boost::shared_ptr<CNodeLocator> clone() const override;
  bool isA() const { return true; }

 protected:
  CClientLocator();
  CClientLocator(const std::string& name, const std::string& addr, TransportIdent tr, const std::string& hostname,
                 const std::string& macaddr);
};

// A gateway: recognised by its name.
class CGatewayLocator : public CNodeLocator {
 public:
  static boost::shared_ptr<CGatewayLocator> create();
  static boost::shared_ptr<CGatewayLocator> create(const std::string& name, const std::string& addr);
  static boost::shared_ptr<CGatewayLocator> create(const boost::shared_ptr<const IGettable>& spec);

  bool operator<(const CNodeLocator& rhs) const override;
  bool operator==(const CNodeLocator& rhs) const override;
  boost::shared_ptr<CNodeLocator> clone() const override;
  bool isA() const { return true; }

 protected:
  CGatewayLocator();
  CGatewayLocator(const std::string& name, const std::string& addr);
};

// A department: recognised by its name.
class CDepartmentLocator : public CNodeLocator {
 public:
  static boost::shared_ptr<CDepartmentLocator> create();
  static boost::shared_ptr<CDepartmentLocator> create(const std::string& name, int count);
  static boost::shared_ptr<CDepartmentLocator> create(const boost::shared_ptr<const IGettable>& spec);

  bool operator<(const CNodeLocator& rhs) const override;
  bool operator==(const CNodeLocator& rhs) const override;
  boost::shared_ptr<CNodeLocator> clone() const override;
  bool isA() const { return true; }

 protected:
  CDepartmentLocator();
  CDepartmentLocator(const std::string& name, int count);
};

// A control: recognised by its name and address.
class CControlLocator : public CNodeLocator {
 public:
  static boost::shared_ptr<CControlLocator> create();
  static boost::shared_ptr<CControlLocator> create(const std::string& name, int count);
  static boost::shared_ptr<CControlLocator> create(const boost::shared_ptr<const IGettable>& spec);

  bool operator<(const CNodeLocator& rhs) const override;
  bool operator==(const CNodeLocator& rhs) const override;
  boost::shared_ptr<CNodeLocator> clone() const override;
  bool isA() const { return true; }

 protected:
  CControlLocator();
  CControlLocator(const std::string& name, int count);
};

}  // namespace korvath

#endif  // KORVATH_NODE_NODELOCATOR_H
