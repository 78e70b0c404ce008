# Flags shared by every target of the project.
add_library(tq_flags INTERFACE)
# Several formulas fix their float evaluation order; GCC would fuse a*b+c on Arm.
target_compile_options(tq_flags INTERFACE -ffp-contract=off -Wall -Wextra -Wno-unused-parameter)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7|armv7l|armhf)$" AND TQ_ARMV7_NEON)
  target_compile_options(tq_flags INTERFACE -mfpu=neon-vfpv4 -mfloat-abi=hard)
endif()

if(TQ_SANITIZE STREQUAL "realtime")
  target_compile_options(tq_flags INTERFACE -fsanitize=realtime)
  target_link_options(tq_flags INTERFACE -fsanitize=realtime)
  target_compile_definitions(tq_flags INTERFACE TQ_RTSAN=1)
elseif(TQ_SANITIZE STREQUAL "address")
  target_compile_options(tq_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tq_flags INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(tq_flags INTERFACE TQ_ASAN=1)
elseif(TQ_SANITIZE STREQUAL "thread")
  target_compile_options(tq_flags INTERFACE -fsanitize=thread)
  target_link_options(tq_flags INTERFACE -fsanitize=thread)
  target_compile_definitions(tq_flags INTERFACE TQ_TSAN=1)
elseif(NOT TQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown TQ_SANITIZE value '${TQ_SANITIZE}'")
endif()

# Fuzz builds instrument the libraries for coverage too, not only the fuzz programs.
if(TQ_BUILD_FUZZ)
  target_compile_options(tq_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
