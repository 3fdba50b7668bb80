# Turns a word list (one lower-case word per line) into a C++ source that
# defines it as a table of fixed slots, so the wallet needs no data file at
# run time and its start-up no relocations for the list.
#   cmake -DINPUT=english.txt -DOUTPUT=english_words.cc -DNAME=ENGLISH_WORDS -P EmbedWordList.cmake
file(STRINGS "${INPUT}" words)
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "${INPUT} holds ${count} words, not 2048")
endif()
set(body "")
foreach(word IN LISTS words)
  if(NOT word MATCHES "^[a-z][a-z]?[a-z]?[a-z]?[a-z]?[a-z]?[a-z]?[a-z]?$")
    message(FATAL_ERROR "${INPUT}: \"${word}\" is not a lower-case word of at most 8 letters")
  endif()
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from wordlist/english.txt at build time; edit the list, not this file.\n"
  "#include \"storage/word_list.h\"\n\n"
  "namespace talvorn {\n\n"
  "const char ${NAME}[WORD_LIST_SIZE][WORD_SLOT] = {\n${body}};\n\n"
  "}  // namespace talvorn\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
