#pragma once
// The members of a JSON object in one contiguous vector of (key, value) pairs,
// sorted by key in ascending byte order, each key once. It offers the part of a
// sorted map's interface the code uses, with a map's rules (emplace and
// try_emplace keep an existing member, insert_or_assign replaces it, the list
// constructor keeps the first of repeated keys).
//
// Unlike a map, inserting a member moves the others: a reference, pointer or
// iterator into an object is invalid after a later insertion into that same
// object (erasing invalidates them too). Members of other objects, nested ones
// included, stay where they are.
//
// Appending a key greater than the last one costs no search, the common case
// when members are added in key order.
#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ombr::json {

// Ascending byte order of keys. Most keys of an object differ in their first
// byte, which settles the order without a call to compare the rest.
inline bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0])
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// Sorts (key, value) pairs into ascending key order, once and only when they
// are not already; of equal keys the last one stays, as a read document's
// repeated key does.
template <class K, class V>
void sort_keep_last(std::vector<std::pair<K, V>>& m) {
  bool strictly_ascending = true;
  for (size_t i = 1; i < m.size() && strictly_ascending; ++i)
    strictly_ascending = key_less(m[i - 1].first, m[i].first);
  if (strictly_ascending) return;
  std::stable_sort(m.begin(), m.end(),
                   [](const auto& a, const auto& b) { return key_less(a.first, b.first); });
  size_t kept = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    if (i + 1 < m.size() && m[i + 1].first == m[i].first) continue;
    if (kept != i) m[kept] = std::move(m[i]);
    ++kept;
  }
  m.erase(m.begin() + static_cast<std::ptrdiff_t>(kept), m.end());
}

// A template only so that it can be named before its value type is complete.
template <class V>
class BasicObject {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using size_type = size_t;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  BasicObject() = default;
  BasicObject(std::initializer_list<value_type> members) {
    m_members.reserve(members.size());
    for (const auto& m : members) emplace(m.first, m.second);
  }

  // Members in any order, repeated keys included: sorted once (no work when
  // they already are), and of equal keys the last one stays, as a read
  // document's repeated key does.
  static BasicObject from_members(std::vector<value_type> members) {
    BasicObject o;
    o.m_members = std::move(members);
    sort_keep_last(o.m_members);
    return o;
  }

  iterator begin() { return m_members.begin(); }
  iterator end() { return m_members.end(); }
  const_iterator begin() const { return m_members.begin(); }
  const_iterator end() const { return m_members.end(); }
  size_t size() const { return m_members.size(); }
  bool empty() const { return m_members.empty(); }

  iterator find(std::string_view key) {
    auto it = lower(key);
    return it != end() && it->first == key ? it : end();
  }
  const_iterator find(std::string_view key) const {
    return const_cast<BasicObject*>(this)->find(key);
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  V& at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("json object: no such key");
    return it->second;
  }
  const V& at(std::string_view key) const { return const_cast<BasicObject*>(this)->at(key); }

  // The member `key`, inserted as a default value when missing.
  V& operator[](std::string_view key) { return try_emplace(key).first->second; }

  // Inserts when `key` is missing; an existing member is kept as it is.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
    auto [it, found] = place(key);
    if (found) return {it, false};
    return {m_members.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<Args>(args)...)),
            true};
  }
  template <class K, class M>
  std::pair<iterator, bool> emplace(K&& key, M&& value) {
    return try_emplace(std::string_view(key), std::forward<M>(value));
  }
  // The hint is not needed: an append in key order is found without a search.
  template <class K, class M>
  iterator emplace_hint(const_iterator, K&& key, M&& value) {
    return emplace(std::forward<K>(key), std::forward<M>(value)).first;
  }
  // Inserts or replaces the member `key`.
  template <class M>
  std::pair<iterator, bool> insert_or_assign(std::string_view key, M&& value) {
    auto [it, found] = place(key);
    if (found) {
      it->second = std::forward<M>(value);
      return {it, false};
    }
    return {m_members.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<M>(value))),
            true};
  }

  size_t erase(std::string_view key) {
    auto it = find(key);
    if (it == end()) return 0;
    m_members.erase(it);
    return 1;
  }
  iterator erase(const_iterator it) { return m_members.erase(it); }

  bool operator==(const BasicObject& other) const { return m_members == other.m_members; }

 private:
  iterator lower(std::string_view key) {
    return std::lower_bound(begin(), end(), key, [](const value_type& m, std::string_view k) {
      return key_less(m.first, k);
    });
  }
  // Where `key` is or would go, and whether it is there; the end, without a
  // search, when it sorts after the last key.
  std::pair<iterator, bool> place(std::string_view key) {
    if (m_members.empty() || key_less(m_members.back().first, key)) return {end(), false};
    auto it = lower(key);
    return {it, it->first == key};
  }

  std::vector<value_type> m_members;
};

}  // namespace ombr::json
