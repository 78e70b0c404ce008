# Header-only dependencies from Debian packages. Debian's cross compilers search
# /usr/include too, so the same headers serve the Arm builds.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Threads REQUIRED)

add_library(tq_deps INTERFACE)
target_link_libraries(tq_deps INTERFACE nlohmann_json::nlohmann_json Eigen3::Eigen Threads::Threads ${CMAKE_DL_LIBS})

if(TQ_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian's libgtest is built for the host only; its sources ship with googletest.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
if(TQ_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: benchmarks are skipped")
    set(TQ_BUILD_BENCH OFF)
  endif()
endif()
