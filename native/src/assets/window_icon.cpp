#include "assets/window_icon.hpp"

// From the assembly that zelvo_embed_file() generates: the file's bytes between the two symbols.
extern "C" const unsigned char zelvo_window_icon_rgba[];
extern "C" const unsigned char zelvo_window_icon_rgba_end[];

namespace zelvo::shell {

std::span<const unsigned char> window_icon_rgba() {
  return {zelvo_window_icon_rgba, zelvo_window_icon_rgba_end};
}

}  // namespace zelvo::shell
