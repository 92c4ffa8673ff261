# tessarine_embed_tree(NAME DIR DEPENDS)
# Compiles every file under DIR into the program. Produces EMBED_<NAME>_CPP, a generated
# source that defines tessarine::embedded::<NAME>(), a table of (path, bytes) sorted by path.
# The bytes are pulled in by the assembler (.incbin), so large trees cost no compile time.
function(tessarine_embed_tree NAME DIR DEPENDS)
  set(out ${CMAKE_BINARY_DIR}/embedded_${NAME}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DNAME=${NAME} -DDIR=${DIR} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
    DEPENDS ${DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
    COMMENT "Embedding ${NAME}"
    VERBATIM)
  set(EMBED_${NAME}_CPP ${out} PARENT_SCOPE)
endfunction()
