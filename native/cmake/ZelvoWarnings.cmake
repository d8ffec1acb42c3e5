option(ZELVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(ZELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Source locations (failure reports, usage events) name files from the project's root, not by
# where the builder's checkout lies.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# The project's warning set, applied to each of our own targets.
function(zelvo_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# A library of ours: sources, warnings, the src/ include root and the product header.
function(zelvo_library name)
  add_library(${name} STATIC ${ARGN})
  zelvo_apply_warnings(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${ZELVO_PRODUCT_DIR})
endfunction()
