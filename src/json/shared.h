#pragma once
// A JSON value held once and shared by every copy: a tool's parameter schema is
// read from its server or document once and then offered on every turn without
// being copied. Never null: an empty one holds JSON null. Compared by value.
#include <memory>

#include "json/value.h"

namespace ombr::json {

class Shared {
 public:
  Shared() : m_v(null_value()) {}
  Shared(Value v) : m_v(std::make_shared<const Value>(std::move(v))) {}
  explicit Shared(std::shared_ptr<const Value> v) : m_v(v ? std::move(v) : null_value()) {}

  const Value& get() const { return *m_v; }
  const Value& operator*() const { return *m_v; }
  const Value* operator->() const { return m_v.get(); }
  // The one held value, for sharing it further.
  const std::shared_ptr<const Value>& ptr() const { return m_v; }

  bool operator==(const Shared& other) const { return m_v == other.m_v || *m_v == *other.m_v; }

 private:
  static const std::shared_ptr<const Value>& null_value() {
    static const auto* null = new std::shared_ptr<const Value>(std::make_shared<const Value>());
    return *null;
  }
  std::shared_ptr<const Value> m_v;
};

}  // namespace ombr::json
