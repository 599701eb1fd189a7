#pragma once
// The record form templates; the forms_*.cpp files instantiate them for every
// type, split over a few files so they build in parallel. Internal to src/records.
#include "records/descs.h"
#include "records/forms.h"

namespace ombr::rec {

template <class T>
void write(json::Writer& w, const T& value) {
  detail::Codec<T>::write(w, value);
}
template <class T>
Result<T> from_text(std::string_view text, const Sealer* sealer) {
  return detail::read_text<T>(text, sealer);
}
template <class T>
Result<T> from_value(const json::Value& value) {
  return detail::read_value<T>(value);
}

#define OMBR_INSTANTIATE_ONE(T)                                                    \
  template void write<T>(json::Writer&, const T&);                                 \
  template Result<T> from_text<T>(std::string_view, const Sealer*);                \
  template Result<T> from_value<T>(const json::Value&);
#define OMBR_INSTANTIATE(T)                                                        \
  OMBR_INSTANTIATE_ONE(T)                                                          \
  template void write<std::vector<T>>(json::Writer&, const std::vector<T>&);       \
  template Result<std::vector<T>> from_text<std::vector<T>>(std::string_view, const Sealer*); \
  template Result<std::vector<T>> from_value<std::vector<T>>(const json::Value&);

}  // namespace ombr::rec
