# velodrv_import_library(NAME DEF): an INTERFACE target NAME that links Velodrv.dll through an
# import library made with dlltool from DEF. DEF spells each __stdcall entry with its argument
# bytes (GetNumCards@0), as the 32-bit compiler refers to it; the library leads each reference to
# the plain name, which is what a maker's DLL exports (--kill-at). The 64-bit build has no such
# decoration: the @N are dropped from a copy of DEF.
function(velodrv_import_library Name Def)
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${Name}.a)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(use_def ${Def})
    set(kill_at --kill-at)
  else()
    file(READ ${Def} text)
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    set(use_def ${CMAKE_CURRENT_BINARY_DIR}/${Name}.def)
    file(WRITE ${use_def} "${text}")
    set(kill_at)
  endif()
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${use_def} --output-lib ${lib} ${kill_at}
    DEPENDS ${Def} VERBATIM)
  add_custom_target(${Name}_lib DEPENDS ${lib})
  add_library(${Name} INTERFACE)
  add_dependencies(${Name} ${Name}_lib)
  target_link_libraries(${Name} INTERFACE ${lib})
endfunction()
