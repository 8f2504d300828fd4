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

pindeck_windows_test(toolkit_tests SOURCES ToolkitCheckBoxTests.cpp ToolkitLayoutTests.cpp
  ToolkitApplicationTests.cpp ToolkitTextTests.cpp ToolkitPaintTests.cpp LIBS toolkit_headless)
pindeck_windows_test(simdriver_tests SOURCES SimDriverTests.cpp LIBS velodrv velosim)
pindeck_windows_test(pindeck_tests SOURCES PindeckTests.cpp LIBS linecontrol toolkit_headless velosim)
pindeck_windows_test(pindeck_soak_tests SOURCES PindeckSoakTests.cpp LIBS linecontrol toolkit_headless velosim)
pindeck_windows_test(setupctrls_tests SOURCES SetupJumperPanelTests.cpp SetupBoardImageTests.cpp
  SetupHighlightTests.cpp LIBS setupctrls toolkit_headless)
pindeck_windows_test(settings_tests SOURCES SettingsTests.cpp LIBS settingsui toolkit_headless)
pindeck_windows_test(win32_pindeck_e2e_tests SOURCES Win32EndToEndPindeck.cpp LIBS linecontrol toolkit_win32 velosim)
pindeck_windows_test(win32_settings_e2e_tests SOURCES Win32EndToEndSettings.cpp LIBS settingsui toolkit_win32 velosim)
add_dependencies(win32_settings_e2e_tests velodrv)
