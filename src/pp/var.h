#ifndef PP_VAR_H
#define PP_VAR_H

#include <cstdint>
#include <string>

namespace pp {

// A value exchanged with the page. The engine speaks in strings; the other
// kinds exist so that a page posting something else can be told apart.
class Var {
 public:
  struct Null {};

  Var();  // undefined
  explicit Var(Null);
  Var(bool value);
  Var(int32_t value);
  Var(double value);
  Var(const char* text);  // UTF-8; a null pointer gives the empty string
  Var(const std::string& text);
  Var(std::string&& text);  // takes the text over without a copy

  bool is_undefined() const { return kind_ == Kind::kUndefined; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_int() const { return kind_ == Kind::kInt; }
  bool is_double() const { return kind_ == Kind::kDouble; }
  bool is_number() const { return is_int() || is_double(); }
  bool is_string() const { return kind_ == Kind::kString; }

  // Each gives the value of its kind, or the empty value of that type for a
  // Var of another kind (AsDouble also reads an int).
  bool AsBool() const;
  int32_t AsInt() const;
  double AsDouble() const;
  std::string AsString() const;
  // The string's text without a copy; empty for a Var of another kind. Valid as long as
  // the Var.
  const std::string& StringRef() const;

 private:
  enum class Kind { kUndefined, kNull, kBool, kInt, kDouble, kString };

  Kind kind_;
  bool bool_ = false;
  int32_t int_ = 0;
  double double_ = 0.0;
  std::string string_;
};

}  // namespace pp

#endif  // PP_VAR_H
