#ifndef KORVATH_BASE_OBJECT_H
#define KORVATH_BASE_OBJECT_H

#include <cstdint>
#include <set>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/types.h"

namespace korvath {

class CMessage;
class thread;

// Root of every library object: a process-unique id, a weak self link and a weak parent.
// Always owned through shared pointers and made by static create functions.
class CObject : public boost::enable_shared_from_this<CObject> {
 public:
  // Orders objects by id, smaller first.
  struct less {
    bool operator()(const boost::shared_ptr<CObject>& a, const boost::shared_ptr<CObject>& b) const;
  };

  explicit CObject(const boost::shared_ptr<CObject>& parent);

  virtual bool messageHandlerInvoker(const CMessage& message);
  virtual ~CObject();
  virtual Token token() const;
  virtual std::string to_string() const;

  uint32_t get_id() const { return m_id; }
  boost::shared_ptr<thread> get_thread() const { return m_thread; }
  boost::shared_ptr<CObject> get_parent() const { return m_parent.lock(); }
  boost::shared_ptr<CObject> parent() const { return m_parent.lock(); }
  bool isA() const;

  bool operator<(const CObject& other) const { return m_id < other.m_id; }
  bool operator==(const CObject& other) const { return m_id == other.m_id; }

  // The parent of objects that have none.
  static const boost::shared_ptr<CObject> Null;

 protected:
  // Valid once a shared pointer owns the object (not in a constructor).
  boost::shared_ptr<CObject> self() { return shared_from_this(); }
  boost::shared_ptr<const CObject> self() const { return shared_from_this(); }

 private:
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

  uint32_t m_id;
  boost::shared_ptr<thread> m_thread;
  bool m_alive;
  boost::weak_ptr<CObject> m_parent;

  static volatile unsigned m_next_id;
  friend struct object_test_access;
};

typedef std::set<boost::shared_ptr<CObject>, CObject::less> ObjectSet;

// Root interface of the named objects.
class IBase {
 public:
  virtual std::string object_type() const = 0;
  virtual std::string object_type_attributes() const = 0;
  virtual std::string object_name() const = 0;
  virtual ~IBase() {}
};

// A named object: its type is also the name under which the core registers a service.
class CBaseObject : public CObject, public virtual IBase {
 public:
  CBaseObject(const boost::shared_ptr<CObject>& parent, const char* type, const char* attributes,
              const char* name);

  std::string object_type() const override { return m_type; }
  std::string object_type_attributes() const override { return m_type_attributes; }
  std::string object_name() const override { return m_name; }

 private:
  std::string m_type;
  std::string m_type_attributes;
  std::string m_name;
};

}  // namespace korvath

#endif  // KORVATH_BASE_OBJECT_H
