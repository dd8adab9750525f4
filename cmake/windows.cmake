# The Windows build (x86_64, mingw-w64; cmake/mingw-w64-x86_64.cmake), included
# by the top-level CMakeLists.txt in place of the Linux build. The same engine,
# source, decoder and platform files; the platform's host services are the
# Windows ones (platform/win32/). What is not built yet for Windows is named
# in the README's Windows section.
add_compile_options(-Wall -Wextra)
# Unicode file names and the system's headers without min/max macros.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# libogg and libvorbis from scripts/win_deps (TONE_WIN_DEPS, on the find root).
find_package(Ogg CONFIG REQUIRED)
find_package(Vorbis CONFIG REQUIRED)
find_package(Threads REQUIRED)

add_library(tone_objs OBJECT)
target_include_directories(tone_objs PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(tone_objs PUBLIC Vorbis::vorbis Ogg::ogg Threads::Threads winmm)

add_subdirectory(common)
add_subdirectory(platform)
add_subdirectory(engine)
add_subdirectory(sources)
add_subdirectory(decoders)

add_library(tone_static STATIC $<TARGET_OBJECTS:tone_objs> $<TARGET_OBJECTS:tone_base_objs>)
target_link_libraries(tone_static PUBLIC tone_objs)

# tonecore.dll exports the engine's calls by name and nothing else: the .def
# file is made from the table of calls, as tonecore.so's version script is.
set(TONECORE_DEF ${CMAKE_BINARY_DIR}/generated/tonecore.def)
add_custom_command(OUTPUT ${TONECORE_DEF}
  COMMAND ${CMAKE_CXX_COMPILER} -E -P -x c++ -I${CMAKE_SOURCE_DIR}
          ${CMAKE_SOURCE_DIR}/engine/tonecore.def.in -o ${TONECORE_DEF}
  DEPENDS ${CMAKE_SOURCE_DIR}/engine/tonecore.def.in ${CMAKE_SOURCE_DIR}/common/tonecore_calls.h
  COMMENT "Listing tonecore.dll's exports")
add_library(tonecore SHARED $<TARGET_OBJECTS:tone_objs> $<TARGET_OBJECTS:tone_base_objs> ${TONECORE_DEF})
# tonecore.dll and its import library for games, libtonecore.dll.a beside it
# as tonecore.lib too (the name other toolchains look for).
set_target_properties(tonecore PROPERTIES PREFIX "" OUTPUT_NAME tonecore IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
target_link_libraries(tonecore PRIVATE Vorbis::vorbis Ogg::ogg Threads::Threads winmm)
target_link_options(tonecore PRIVATE -Wl,--no-undefined)

# The command-line tools that need only the engine and the shared tool code.
# tonectl, toneregistry and patchpack need the window layer, the registry and
# the installer, which are later stages on Windows.
# CLI11 is header-only: Debian's headers, seen through a folder of their own
# so that the build machine's C headers stay out of the Windows build.
find_path(CLI11_HOST_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CLI11_INCLUDE ${CMAKE_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${CLI11_INCLUDE})
file(CREATE_LINK ${CLI11_HOST_INCLUDE}/CLI ${CLI11_INCLUDE}/CLI SYMBOLIC)
file(GLOB tool_common CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/common/*.cpp)
add_library(tone_tools STATIC ${tool_common} ${CMAKE_SOURCE_DIR}/common/engine_call.cpp)
target_include_directories(tone_tools PUBLIC ${CLI11_INCLUDE} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(tone_tools PUBLIC tone_base tone_platform_tools)
set(TONE_WINDOWS_TOOLS tonerun tonecat tonempeg toneenc toneseal tonepack)
foreach(name ${TONE_WINDOWS_TOOLS})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tools/${name}.cpp)
  target_link_libraries(${name} PRIVATE tone_tools tone_static)
endforeach()

# The sound server, a GUI program (no console), beside tonecore.dll: it loads
# the engine from its own folder, as on Linux. The game's side is the client
# library tonehost_client.dll (its TONEHOST_API calls alone are exported),
# which tonectl uses.
add_executable(tonehost WIN32 ${CMAKE_SOURCE_DIR}/server/tonehost.cpp ${CMAKE_SOURCE_DIR}/server/window_proc.cpp
  ${CMAKE_SOURCE_DIR}/server/protocol.cpp ${CMAKE_SOURCE_DIR}/server/engine_loader.cpp
  ${CMAKE_SOURCE_DIR}/server/call_log.cpp ${CMAKE_SOURCE_DIR}/server/resources.cpp
  ${CMAKE_SOURCE_DIR}/common/engine_call.cpp)
target_include_directories(tonehost PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(tonehost PRIVATE tone_ui tone_programs)
add_library(tonehost_client SHARED ${CMAKE_SOURCE_DIR}/server/client.cpp)
set_target_properties(tonehost_client PROPERTIES PREFIX "")
target_include_directories(tonehost_client PUBLIC ${CMAKE_SOURCE_DIR}/include PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(tonehost_client PRIVATE tone_programs)
target_link_options(tonehost_client PRIVATE -Wl,--no-undefined)

# tonectl finds tonehost.exe beside itself; toneregistry reads and writes the
# system's registry.
add_executable(tonectl ${CMAKE_SOURCE_DIR}/tools/tonectl.cpp)
target_link_libraries(tonectl PRIVATE tone_tools tonehost_client tone_programs)
add_executable(toneregistry ${CMAKE_SOURCE_DIR}/tools/toneregistry.cpp)
target_link_libraries(toneregistry PRIVATE tone_tools tone_ui)

if(TONE_TESTS)
  enable_testing()
  include(${CMAKE_SOURCE_DIR}/cmake/windows_tests.cmake)
endif()
