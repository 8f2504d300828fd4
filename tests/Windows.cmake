# The suite as built for Windows and run through Wine (CMAKE_CROSSCOMPILING_EMULATOR): the
# headless suites, the simulator's own tests that need no POSIX processes, and both programs
# end to end on the Win32 back end. GoogleTest is built from Debian's sources for the target.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

function(pindeck_windows_test Name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${Name} ${ARG_SOURCES})
  target_link_libraries(${Name} PRIVATE ${ARG_LIBS} gtest_main)
  add_test(NAME ${Name} COMMAND ${Name})
  set_tests_properties(${Name} PROPERTIES TIMEOUT 900)
endfunction()

pindeck_windows_test(toolkit_tests SOURCES toolkit/ToolkitCheckBoxTests.cpp toolkit/ToolkitLayoutTests.cpp
  toolkit/ToolkitApplicationTests.cpp toolkit/ToolkitTextTests.cpp toolkit/ToolkitPaintTests.cpp LIBS toolkit_headless)
pindeck_windows_test(simdriver_tests SOURCES simdriver/SimDriverTests.cpp simdriver/SimWatchTests.cpp
  LIBS velodrv_sim_imports velosim linewatch test_support)
# The watch's checks start velodrv-sim.exe, reached from Wine's drive Z:.
target_compile_definitions(simdriver_tests PRIVATE VELODRV_SIM_TOOL="Z:$<TARGET_FILE:velodrv-sim>")
add_dependencies(simdriver_tests velodrv-sim)
pindeck_windows_test(pindeck_tests SOURCES programs/PindeckTests.cpp LIBS linecontrol toolkit_headless velosim test_support)
# Pindeck's listing again under the Russian code page: names are read in the active one.
add_test(NAME pindeck_tests_cp1251 COMMAND pindeck_tests --gtest_filter=*ActiveCodePage*)
set_tests_properties(pindeck_tests_cp1251 PROPERTIES ENVIRONMENT "LC_ALL=ru_RU.UTF-8;PINDECK_EXPECT_ACP=1251")
pindeck_windows_test(linectl_tests SOURCES linectl/LineCtlTests.cpp linectl/JsonTests.cpp LIBS linectlcore velosim test_support)
pindeck_windows_test(pindeck_soak_tests SOURCES programs/PindeckSoakTests.cpp
  LIBS linecontrol toolkit_headless velosim test_support)
pindeck_windows_test(setupctrls_tests SOURCES setupctrls/SetupJumperPanelTests.cpp setupctrls/SetupBoardImageTests.cpp
  setupctrls/SetupHighlightTests.cpp LIBS setupctrls toolkit_headless)
pindeck_windows_test(settings_tests SOURCES programs/SettingsTests.cpp LIBS settingsui toolkit_headless)
# Under Wine the source tree is on drive Z:.
target_compile_definitions(settings_tests PRIVATE SETTINGS_PHOTO="Z:${PROJECT_SOURCE_DIR}/settings/template.BoardImage1.jpg")
pindeck_windows_test(win32_loop_tests SOURCES windows/Win32LoopTests.cpp LIBS toolkit_win32)
pindeck_windows_test(win32_peer_tests SOURCES windows/Win32PeerTests.cpp windows/Win32PeerReplayTests.cpp
  LIBS toolkit_win32 test_support)
pindeck_windows_test(win32_pindeck_e2e_tests SOURCES windows/Win32EndToEndPindeck.cpp
  LIBS linecontrol toolkit_win32 velosim test_support)
pindeck_windows_test(win32_settings_e2e_tests SOURCES windows/Win32EndToEndSettings.cpp
  LIBS settingsui toolkit_win32 velosim test_support)
add_dependencies(win32_settings_e2e_tests velodrv)
# Both drive their windows from the keyboard and need the activation, which a window the other
# shows on the same display takes: one at a time.
set_tests_properties(win32_pindeck_e2e_tests win32_settings_e2e_tests PROPERTIES RESOURCE_LOCK wine_display_focus)
# The checks about a window manager, under openbox on a server of their own.
# They share a Wine prefix of their own (its desktop process is on one display): one at a time.
add_test(NAME win32_settings_under_wm COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/win32_under_wm.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
  ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win32_settings_e2e_tests> --gtest_filter=*UnderAWindowManager*)
add_test(NAME win32_popup_size COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/win32_under_wm.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/win32_popup_size_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:settings>)
set_tests_properties(win32_settings_under_wm win32_popup_size PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
  RESOURCE_LOCK wine_wm_prefix)

# Read off the files with the cross toolchain's objdump: not run through Wine.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(PINDECK_OBJDUMP i686-w64-mingw32-objdump)
else()
  set(PINDECK_OBJDUMP x86_64-w64-mingw32-objdump)
endif()
add_test(NAME windows_resources COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows_resources_test.sh ${CMAKE_RC_COMPILER}
  $<TARGET_FILE:pindeck> $<TARGET_FILE:settings> $<TARGET_FILE:linectl> $<TARGET_FILE:velodrv-sim>)
add_test(NAME driver_link_pe COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/simdriver/driver_link_test.sh pe
  $<TARGET_FILE:pindeck> $<TARGET_FILE:velodrv> ${PINDECK_OBJDUMP})
add_test(NAME linectl_program COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/linectl/linectl_windows_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
  $<TARGET_FILE:linectl> $<TARGET_FILE:velodrv-sim>)
