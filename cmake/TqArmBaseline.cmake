# Arm cross builds against the device's C library baseline: Debian 11's glibc
# 2.31 with its GCC 10 (libstdc++, libgcc), unpacked by scripts/glibc-baseline.sh
# into TQ_BASELINE (default /opt/tonequarry/glibc-2.31). Built this way, the
# library loads on glibc 2.31 and newer. The includer sets TQ_ARM_TRIPLET,
# TQ_ARM_QEMU and TQ_ARM_CLANG: compile with clang-22 over the same sysroot and
# GCC 10 runtime instead of GCC 10 itself.
set(TQ_BASELINE "$ENV{TQ_BASELINE}")
if(TQ_BASELINE STREQUAL "")
  set(TQ_BASELINE /opt/tonequarry/glibc-2.31)
endif()
if(NOT EXISTS ${TQ_BASELINE}/usr/bin/${TQ_ARM_TRIPLET}-g++-10)
  message(FATAL_ERROR "No ${TQ_ARM_TRIPLET} compiler in ${TQ_BASELINE}: run scripts/install-deps.sh")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSROOT ${TQ_BASELINE})
if(TQ_ARM_CLANG)
  set(CMAKE_C_COMPILER clang-22)
  set(CMAKE_CXX_COMPILER clang++-22)
  set(CMAKE_C_COMPILER_TARGET ${TQ_ARM_TRIPLET})
  set(CMAKE_CXX_COMPILER_TARGET ${TQ_ARM_TRIPLET})
  # GCC 10's crt files, libgcc and libstdc++ from the baseline.
  set(CMAKE_C_COMPILER_EXTERNAL_TOOLCHAIN ${TQ_BASELINE}/usr)
  set(CMAKE_CXX_COMPILER_EXTERNAL_TOOLCHAIN ${TQ_BASELINE}/usr)
else()
  set(CMAKE_C_COMPILER ${TQ_BASELINE}/usr/bin/${TQ_ARM_TRIPLET}-gcc-10)
  set(CMAKE_CXX_COMPILER ${TQ_BASELINE}/usr/bin/${TQ_ARM_TRIPLET}-g++-10)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${TQ_ARM_TRIPLET})
# Target libraries unpacked beside the C library (Google Benchmark) are found there.
list(APPEND CMAKE_FIND_ROOT_PATH ${TQ_BASELINE}/usr/${TQ_ARM_TRIPLET})
# The newest glibc symbol version the deliverable may need (tests/tools checks it).
set(TQ_GLIBC_BASELINE 2.31)
# The baseline's runtime is the guest's root. LD_LIBRARY_PATH=/lib (inside that
# root) keeps qemu's loader away from the host's libraries, which otherwise hang
# threaded programs once Debian's Arm libc is installed.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TQ_ARM_QEMU} -L ${TQ_BASELINE}/usr/${TQ_ARM_TRIPLET} -E LD_LIBRARY_PATH=/lib)
