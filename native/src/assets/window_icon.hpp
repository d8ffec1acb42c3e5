#pragma once

#include <span>

namespace zelvo::shell {

inline constexpr int window_icon_width = 150;
inline constexpr int window_icon_height = 150;

// The window's icon as raw pixels: window_icon_width x window_icon_height, four bytes per pixel
// (R, G, B, A, not premultiplied), rows from the top; compiled in from native/icons/window-icon.rgba.
std::span<const unsigned char> window_icon_rgba();

}  // namespace zelvo::shell
