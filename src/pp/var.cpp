/*
 * Each constructor sets the kind and at most one value member. The As readers check that kind
 * before using the member, so nothing is converted except an int read as a double.
 */
#include "pp/var.h"

#include <utility>

namespace pp {

Var::Var() : kind_(Kind::kUndefined) {}

Var::Var(Null) : kind_(Kind::kNull) {}

Var::Var(bool value) : kind_(Kind::kBool), bool_(value) {}

Var::Var(int32_t value) : kind_(Kind::kInt), int_(value) {}

Var::Var(double value) : kind_(Kind::kDouble), double_(value) {}

// The null check comes first because building a std::string from a null pointer is undefined.
Var::Var(const char* text) : kind_(Kind::kString), string_(text ? text : "") {}

Var::Var(const std::string& text) : kind_(Kind::kString), string_(text) {}

Var::Var(std::string&& text) : kind_(Kind::kString), string_(std::move(text)) {}

bool Var::AsBool() const { return is_bool() && bool_; }

int32_t Var::AsInt() const { return is_int() ? int_ : 0; }

double Var::AsDouble() const {
  if (is_double()) return double_;
  // A double holds every int32_t exactly, so nothing is rounded.
  if (is_int()) return int_;
  return 0.0;
}

std::string Var::AsString() const { return is_string() ? string_ : std::string(); }

// Only the string constructors fill string_: other kinds hold it empty.
const std::string& Var::StringRef() const { return string_; }

}  // namespace pp
