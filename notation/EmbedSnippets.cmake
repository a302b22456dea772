# cmake -DOUTPUT=HEADER -DSOURCES="FILE;FILE..." -P EmbedSnippets.cmake
# Writes HEADER with each FILE, byte for byte, as a raw string constant named
# after the file (VerifySignature.c: VerifySignature_c). HEADER is written each
# time, so that it is never older than the files and the step runs once.
set(constants "")
foreach(source IN LISTS SOURCES)
  file(READ "${source}" text)
  string(FIND "${text}" ")snippet\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${source} holds ')snippet\"', which would end its raw string early")
  endif()
  get_filename_component(name "${source}" NAME)
  string(MAKE_C_IDENTIFIER "${name}" identifier)
  string(APPEND constants "inline constexpr std::string_view ${identifier} = R\"snippet(${text})snippet\";\n\n")
endforeach()
file(READ "${CMAKE_CURRENT_LIST_DIR}/SnippetFiles.h.in" header)
string(CONFIGURE "${header}" header @ONLY)
file(WRITE "${OUTPUT}" "${header}")
