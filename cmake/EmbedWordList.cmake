# Turns a word list (one lower-case word per line) into a C++ source that
# defines it as a table of fixed slots, so the wallet needs no data file at
# run time and its start-up no relocations for the list.
#   cmake -DINPUT=english.txt -DOUTPUT=english_words.cc -DNAME=ENGLISH_WORDS -P EmbedWordList.cmake
# COUNT (default 2048) and HEADER (default storage/word_list.h) name the
# list's size and the header that declares NAME, for a list of another size.
if(NOT DEFINED COUNT)
  set(COUNT 2048)
endif()
if(NOT DEFINED HEADER)
  set(HEADER storage/word_list.h)
endif()
get_filename_component(list_name "${INPUT}" NAME)
file(STRINGS "${INPUT}" words)
list(LENGTH words count)
if(NOT count EQUAL COUNT)
  message(FATAL_ERROR "${INPUT} holds ${count} words, not ${COUNT}")
endif()
set(body "")
foreach(word IN LISTS words)
  if(NOT word MATCHES "^[a-z][a-z]?[a-z]?[a-z]?[a-z]?[a-z]?[a-z]?[a-z]?$")
    message(FATAL_ERROR "${INPUT}: \"${word}\" is not a lower-case word of at most 8 letters")
  endif()
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from wordlist/${list_name} at build time; edit the list, not this file.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace talvorn {\n\n"
  "const char ${NAME}[${COUNT}][WORD_SLOT] = {\n${body}};\n\n"
  "}  // namespace talvorn\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
