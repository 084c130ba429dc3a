// What services need of a request to carry their per-request records without
// knowing HTTP: one value per type, stored with SetValue<T>(T) and read back
// with Value<T>() -> const T* (null when none). web::Request is such a carrier.
#pragma once

#include <concepts>

namespace tidewell::base {

template <typename C, typename T>
concept ValueCarrier = requires(C& values, const C& read, T value) {
  values.SetValue(value);
  { read.template Value<T>() } -> std::same_as<const T*>;
};

}  // namespace tidewell::base
