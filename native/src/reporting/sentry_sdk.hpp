#pragma once

#include <string_view>

#include "zelvo/product.hpp"

// How the crash-reporting client names itself to the Sentry service: in every event, envelope
// header and authentication header.
namespace zelvo::reporting::sentry_sdk {

inline constexpr std::string_view name = "zelvo.native";
inline constexpr std::string_view version = product::version;

}  // namespace zelvo::reporting::sentry_sdk
