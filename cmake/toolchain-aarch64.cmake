# 64-bit Arm against the glibc 2.31 baseline (cmake/TqArmBaseline.cmake); tests
# run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TQ_ARM_TRIPLET aarch64-linux-gnu)
set(TQ_ARM_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/TqArmBaseline.cmake)
