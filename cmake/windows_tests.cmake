# The unit tests that do not depend on Linux, cross-built and run under Wine
# (scripts/windows_tests runs them; ctest in this build does too). GoogleTest
# is built from Debian's sources (/usr/src/googletest), which build with mingw.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The tools the tests run sit in tools/, as in the Linux build.
set_target_properties(${TONE_WINDOWS_TOOLS} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# Suites that do not apply here, and why:
#   test_audio_output, test_tool_output, test_tools: Linux outputs (devices,
#     pipes, links, signals, modes) and the tools that need the window layer;
#   test_audio_mixer: reads buffers that end at a guard page (mmap, mprotect);
#   test_audio_threads: pins the render and the clients to one CPU with
#     Linux's affinity calls;
#   test_ogg_vorbis_stream, test_ogg_vorbis_kind: their pieces are made by
#     oggenc and vorbiscomment, which Windows does not have (so Ogg Vorbis
#     decoding is not yet tested under Wine);
#   test_sha256: the installer's library, a later stage;
#   test_file_names: the Linux name mapping (drive map, case folding), which
#     the system does itself on Windows;
#   test_installer, test_patchpack, test_patchsetup_terminal: the installer,
#     a later stage of the Windows build;
#   test_registry, test_message_box, test_window, test_desktop_*: our Linux
#     stand-ins (the registry's file, the terminal's message boxes, the window
#     sockets, the desktop's panel), which the system's own calls replace;
#   test_tonehost: starts, kills and watches the server as Linux processes;
#     under Wine the server is driven end to end by tests/win32/game_client
#     (scripts/windows_test server).
set(TONE_WINDOWS_TEST_SUITES
  test_adpcm_codec test_archive_index test_audio_device
  test_bgm test_cipher test_command_queue test_effects test_engine_lifecycle test_mixer_controls
  test_mpeg_decoding test_mpeg_interface test_mpeg_kind test_mpeg_source
  test_sound_channel test_sound_file test_sound_source
  test_threads test_tonepack_names test_tonerun test_wav_source)

# Cases that cannot apply under Windows, by suite, and why (a gtest filter).
# They run an oracle or a fixture maker from Debian (ffmpeg, sox, lame,
# oggenc, ...), which Windows does not have, or quote for a POSIX shell.
include(${CMAKE_SOURCE_DIR}/cmake/windows_test_skips.cmake)

set(TONE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
find_program(TONE_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(TONE_WINE_ENV WINEPREFIX=${TONE_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
add_test(NAME Wine.Prefix COMMAND ${CMAKE_COMMAND} -E env ${TONE_WINE_ENV} ${TONE_WINE} wineboot -i)
set_tests_properties(Wine.Prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)

foreach(name ${TONE_WINDOWS_TEST_SUITES})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/${name}.cpp)
  target_link_libraries(${name} PRIVATE tone_static tone_tools gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/generated ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/win32/posix_calls.h)
  # Unix paths under Wine: its drive Z: is the build machine's root.
  target_compile_definitions(${name} PRIVATE
    TONE_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    TONE_BUILD_DIR="Z:${CMAKE_BINARY_DIR}")
  add_dependencies(${name} ${TONE_WINDOWS_TOOLS})
  set(filter "*")
  if(skip_${name})
    list(JOIN skip_${name} ":" excluded)
    set(filter "*-${excluded}")
  endif()
  # Each program whole, in one process and shuffled, as on Linux's second run.
  add_test(NAME Wine.${name}
    COMMAND ${CMAKE_COMMAND} -E env ${TONE_WINE_ENV} ${TONE_WINE} $<TARGET_FILE:${name}>
            --gtest_shuffle --gtest_filter=${filter})
  set_tests_properties(Wine.${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
endforeach()

# The server end to end (scripts/windows_test's server step): tonehost.exe
# with a stand-in engine that records its calls (tonecore.dll in a folder of
# its own), driven by a game client through the system's window messages.
add_library(tonecore_standin SHARED ${CMAKE_SOURCE_DIR}/tests/standin/standin_engine.cpp)
target_include_directories(tonecore_standin PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(tonecore_standin PROPERTIES PREFIX "" OUTPUT_NAME tonecore
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/standin)
target_link_options(tonecore_standin PRIVATE -Wl,--no-undefined)
add_executable(game_client ${CMAKE_SOURCE_DIR}/tests/win32/game_client.cpp)
target_include_directories(game_client PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(game_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# A session played in real time on tonecore.dll as a game plays it, through
# the system's DirectSound: run under Wine, with its sound recorded from a
# PulseAudio null sink, by the Linux build's test_wine_dsound (scripts/
# windows_test run starts it).
add_executable(dsound_session ${CMAKE_SOURCE_DIR}/tests/win32/dsound_session.cpp)
target_link_libraries(dsound_session PRIVATE tonecore tone_tools winmm)
