# 64-bit Arm against the glibc 2.31 baseline (cmake/TqArmBaseline.cmake); tests
# run under qemu-user. clang-22 rather than the baseline's GCC 10: GCC 10 spills
# the NEON kernels' accumulators (WaveNet +19 % instructions over GCC 12), clang
# keeps them in registers, with bit-identical results.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TQ_ARM_TRIPLET aarch64-linux-gnu)
set(TQ_ARM_QEMU qemu-aarch64)
set(TQ_ARM_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/TqArmBaseline.cmake)
