# Compiles a layout into a target as a TLayoutResource named SYMBOL, with the binary files
# beside it that its properties name (ATTACH), so that the programs read no files at run time.
set(TK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(tk_embed TARGET SYMBOL FILE)
  cmake_parse_arguments(ARG "" "" "ATTACH" ${ARGN})
  get_filename_component(Name ${FILE} NAME)
  get_filename_component(Input ${FILE} ABSOLUTE)
  set(Attached "")
  foreach(A ${ARG_ATTACH})
    get_filename_component(AbsA ${A} ABSOLUTE)
    list(APPEND Attached ${AbsA})
  endforeach()
  string(REPLACE ";" "|" AttachArg "${Attached}")
  set(Output ${CMAKE_CURRENT_BINARY_DIR}/${SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${Output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${Input} -DOUTPUT=${Output} -DSYMBOL=${SYMBOL} -DNAME=${Name}
            "-DATTACH=${AttachArg}" -P ${TK_EMBED_SCRIPT}
    DEPENDS ${Input} ${Attached} ${TK_EMBED_SCRIPT}
    COMMENT "Embedding ${Name}")
  target_sources(${TARGET} PRIVATE ${Output})
endfunction()
