# Turns files into data linked into the program. The generated C++ pulls the
# bytes in with the assembler's .incbin, so embedding costs no hex dump and no
# giant array for the compiler to parse.

set(VELMORA_EMBED_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/GenerateEmbeddedAssets.cmake)

# velmora_embed_tree(OUTPUT <cpp> SOURCE_DIR <dir> PREFIX <name> SYMBOL <id> DEPENDS <...>)
# Embeds every file found in SOURCE_DIR when the command runs (names may vary
# from one build to the next) as shell::embeddedAssets(), each file under
# "<PREFIX>/<path below SOURCE_DIR>".
function(velmora_embed_tree)
  cmake_parse_arguments(ARG "" "OUTPUT;SOURCE_DIR;PREFIX;SYMBOL" "DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DMODE=tree -DSOURCE_DIR=${ARG_SOURCE_DIR} -DPREFIX=${ARG_PREFIX}
            -DSYMBOL=${ARG_SYMBOL} -DOUTPUT=${ARG_OUTPUT} -P ${VELMORA_EMBED_GENERATOR}
    DEPENDS ${ARG_DEPENDS} ${VELMORA_EMBED_GENERATOR}
    COMMENT "Embedding ${ARG_PREFIX}"
    VERBATIM)
endfunction()

# velmora_embed_text(OUTPUT <cpp> FILE <file> NAMESPACE <ns> FUNCTION <name> SYMBOL <id>)
# Embeds one file as "std::string_view <ns>::<name>()".
function(velmora_embed_text)
  cmake_parse_arguments(ARG "" "OUTPUT;FILE;NAMESPACE;FUNCTION;SYMBOL" "" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DMODE=text -DFILE=${ARG_FILE} -DNAMESPACE=${ARG_NAMESPACE}
            -DFUNCTION=${ARG_FUNCTION} -DSYMBOL=${ARG_SYMBOL} -DOUTPUT=${ARG_OUTPUT}
            -P ${VELMORA_EMBED_GENERATOR}
    DEPENDS ${ARG_FILE} ${VELMORA_EMBED_GENERATOR}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
endfunction()
