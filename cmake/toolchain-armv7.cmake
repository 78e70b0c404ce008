# 32-bit Arm, hard-float (NEON-VFPv4 by TQ_ARMV7_NEON), against the glibc 2.31
# baseline with its GCC 10 (cmake/TqArmBaseline.cmake); tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(TQ_ARM_TRIPLET arm-linux-gnueabihf)
set(TQ_ARM_QEMU qemu-arm)
set(TQ_ARM_CLANG OFF)
include(${CMAKE_CURRENT_LIST_DIR}/TqArmBaseline.cmake)
