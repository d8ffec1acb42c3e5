/*
 * Exposes the two compiled-in scripts as text views over the bytes that lie between a start symbol
 * and an end symbol.
 */
#include "bridge/scripts.hpp"

// Each pair bounds one script: its view runs from the first symbol up to, but not including, the
// second.
extern "C" const unsigned char zelvo_page_api_js[];
extern "C" const unsigned char zelvo_page_api_js_end[];
extern "C" const unsigned char zelvo_relay_js[];
extern "C" const unsigned char zelvo_relay_js_end[];

namespace zelvo::bridge::scripts {

namespace {
// The length is the pointer difference, so no terminating byte is read or needed.
std::string_view text(const unsigned char* begin, const unsigned char* end) {
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}
}  // namespace

std::string_view page_api() {
  return text(zelvo_page_api_js, zelvo_page_api_js_end);
}

std::string_view relay() {
  return text(zelvo_relay_js, zelvo_relay_js_end);
}

}  // namespace zelvo::bridge::scripts
