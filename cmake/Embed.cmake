# Compiles a file into a target as a TLayoutResource (or plain bytes) named SYMBOL, so that the
# programs read no files at run time.
set(TK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(tk_embed TARGET SYMBOL FILE)
  get_filename_component(Name ${FILE} NAME)
  get_filename_component(Input ${FILE} ABSOLUTE)
  set(Output ${CMAKE_CURRENT_BINARY_DIR}/${SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${Output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${Input} -DOUTPUT=${Output} -DSYMBOL=${SYMBOL} -DNAME=${Name}
            -P ${TK_EMBED_SCRIPT}
    DEPENDS ${Input} ${TK_EMBED_SCRIPT}
    COMMENT "Embedding ${Name}")
  target_sources(${TARGET} PRIVATE ${Output})
endfunction()
