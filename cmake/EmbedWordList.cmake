# Turns a word list (one lower-case word per line) into a C++ source that
# defines it as an array, so the wallet needs no data file at run time.
#   cmake -DINPUT=english.txt -DOUTPUT=english_words.cc -DNAME=ENGLISH_WORDS -P EmbedWordList.cmake
file(STRINGS "${INPUT}" words)
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "${INPUT} holds ${count} words, not 2048")
endif()
set(body "")
foreach(word IN LISTS words)
  if(NOT word MATCHES "^[a-z]+$")
    message(FATAL_ERROR "${INPUT}: \"${word}\" is not a lower-case word")
  endif()
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; edit the list, not this file.\n"
  "#include \"storage/word_list.h\"\n\n"
  "namespace talvorn {\n\n"
  "const std::array<std::string_view, WORD_LIST_SIZE> ${NAME} = {\n${body}};\n\n"
  "}  // namespace talvorn\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
