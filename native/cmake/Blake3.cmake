# The official BLAKE3 C implementation with its x86-64 SIMD assembly, built from the sources that
# Debian's librust-blake3-dev installs (nothing of it is kept in this repository).
file(GLOB ZELVO_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT ZELVO_BLAKE3_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET ZELVO_BLAKE3_DIRS 0 ZELVO_BLAKE3_DIR)
if(NOT EXISTS "${ZELVO_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
message(STATUS "BLAKE3 sources: ${ZELVO_BLAKE3_DIR}")

# Third-party code: our warning set is not applied, and its headers are SYSTEM includes so that
# their warnings cannot fail a -Werror build of ours.
add_library(zelvo_blake3 STATIC
  ${ZELVO_BLAKE3_DIR}/blake3.c
  ${ZELVO_BLAKE3_DIR}/blake3_dispatch.c
  ${ZELVO_BLAKE3_DIR}/blake3_portable.c)
target_include_directories(zelvo_blake3 SYSTEM PUBLIC ${ZELVO_BLAKE3_DIR})
set_target_properties(zelvo_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # SSE2, SSE4.1, AVX2 and AVX-512 kernels, chosen at run time from what the processor offers.
  enable_language(ASM)
  target_sources(zelvo_blake3 PRIVATE
    ${ZELVO_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${ZELVO_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${ZELVO_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${ZELVO_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
else()
  # Elsewhere the portable C kernel only (NEON would otherwise be expected on AArch64).
  target_compile_definitions(zelvo_blake3 PRIVATE
    BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
endif()
