/*
 * Gives library objects their identity: a new object draws its id from one shared counter, and
 * that id then drives ordering and the validity test. The virtual methods here are neutral
 * defaults for subclasses to override.
 */
#include "nc_korvath/base/object.h"

#include "nc_korvath/base/thread.h"

namespace korvath {

volatile unsigned CObject::m_next_id = 0;
const boost::shared_ptr<CObject> CObject::Null;

// Both pointers are dereferenced, so an empty pointer must not go into an ObjectSet.
bool CObject::less::operator()(const boost::shared_ptr<CObject>& a, const boost::shared_ptr<CObject>& b) const {
  return a->get_id() < b->get_id();
}

CObject::CObject(const boost::shared_ptr<CObject>& parent)
    : m_id(thread::next_valid_value(&m_next_id)), m_alive(true), m_parent(parent) {}

CObject::~CObject() {}

bool CObject::messageHandlerInvoker(const CMessage&) { return false; }

Token CObject::token() const { return kNoToken; }

std::string CObject::to_string() const { return std::string(); }

// The range leaves out 0 and 0xFFFFFFFF.
bool CObject::isA() const { return m_alive && m_id >= 1 && m_id <= 0xFFFFFFFEu; }

namespace {
const char* text_or_empty(const char* s) { return s ? s : ""; }
}  // namespace

CBaseObject::CBaseObject(const boost::shared_ptr<CObject>& parent, const char* type, const char* attributes,
                         const char* name)
    : CObject(parent),
      m_type(text_or_empty(type)),
      m_type_attributes(text_or_empty(attributes)),
      m_name(text_or_empty(name)) {}

}  // namespace korvath
