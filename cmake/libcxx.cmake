# PELU_LIBCXX=ON (preset libcxx): everything is compiled and linked against LLVM's
# libc++, the standard library of macOS, so that the Qt-free libraries are proven
# not to depend on libstdc++. C++ libraries installed by the system are built
# against libstdc++ and cannot be linked here: fmt is used header-only and
# GoogleTest is built from the sources that the distribution ships.
if(PELU_LIBCXX)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PELU_LIBCXX needs clang")
  endif()
  # libc++ before 18 lays std::expected's has-value flag into the tail padding of
  # the value, so storing a value such as {uint64, uint32} clears the flag.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 18)
    message(FATAL_ERROR "PELU_LIBCXX needs clang and libc++ 18 or newer (std::expected)")
  endif()
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>)
  add_link_options(-stdlib=libc++)
endif()

set(PELU_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest's sources, built when PELU_LIBCXX is on")

# Defines GTest::gtest, GTest::gmock and GTest::gtest_main from the sources.
macro(pelu_googletest_from_source)
  if(NOT EXISTS ${PELU_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${PELU_GOOGLETEST_SOURCE_DIR} (package libgtest-dev)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${PELU_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()

# The fmt target that a library links: header-only under libc++.
if(PELU_LIBCXX)
  set(PELU_FMT_TARGET fmt::fmt-header-only)
else()
  set(PELU_FMT_TARGET fmt::fmt)
endif()
