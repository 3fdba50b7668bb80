#include "docs/bash_completion.h"

#include <algorithm>
#include <string_view>

namespace talvorn::docs {
namespace {

// The engine, the same for every program; @FN@ is the function's name,
// @PROG@ the program's, @COMMANDS@ the sub-commands, @PATH_COMMANDS@ those
// whose arguments name files, and @SCOPES@ the cases of a "case" that prints
// a scope's options as NAME:KIND lines.
constexpr std::string_view TEMPLATE = R"(# bash completion for @PROG@
# Generated from the program's option table by talvorn-docs; do not edit.

# The options of a scope ("" before the sub-command, else the sub-command) as
# NAME:KIND lines; KIND is flag, value or path.
@FN@_options() {
  case $1 in
@SCOPES@  esac
}

# The kind of the option that WORD names in SCOPE, by its full name or a
# prefix that fits one option only; nothing for an unknown option.
@FN@_kind() {
  local name=$2 entry found= hits=0
  while IFS= read -r entry; do
    if [[ ${entry%:*} == "$name" ]]; then
      printf '%s\n' "${entry##*:}"
      return
    fi
    if [[ ${entry%:*} == "$name"* ]]; then
      found=${entry##*:}
      hits=$((hits + 1))
    fi
  done < <(@FN@_options "$1")
  [[ $hits == 1 ]] && printf '%s\n' "$found"
}

@FN@() {
  local commands='@COMMANDS@' path_commands=' @PATH_COMMANDS@ '
  # The words up to the cursor, split at blanks only: readline's own split
  # also breaks at "=" and ":", which would take "::1" for three words.
  local line=${COMP_LINE:0:COMP_POINT} words scope= value_kind= i word kind cur
  read -ra words <<<"$line"
  [[ ${#words[@]} == 0 || $line == *[[:space:]] ]] && words+=("")
  cur=${words[-1]}
  COMPREPLY=()
  # Walk the words before the cursor as the parser does: an option that
  # takes a value consumes the next word unless it has "=value"; the first
  # other word is the sub-command.
  for ((i = 1; i < ${#words[@]} - 1; i++)); do
    word=${words[i]}
    if [[ $word == -?* ]]; then
      [[ $word == *=* ]] && continue
      kind=$(@FN@_kind "$scope" "$word")
      if [[ $kind == value || $kind == path ]]; then
        ((i + 1 == ${#words[@]} - 1)) && value_kind=$kind
        i=$((i + 1))
      fi
    elif [[ -z $scope && -n $commands ]]; then
      scope=$word
    fi
  done
  # "--opt=partial": readline completes the part after "=".
  if [[ -z $value_kind && $cur == --*=* ]]; then
    value_kind=$(@FN@_kind "$scope" "${cur%%=*}")
    cur=${cur#*=}
  fi
  case $value_kind in
    path)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    value | flag) return ;;
  esac
  if [[ $cur == -* ]]; then
    local names
    names=$(@FN@_options "$scope" | sed 's/:.*//')
    mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
  elif [[ -z $scope && -n $commands ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  elif [[ -n $scope && $path_commands == *" $scope "* ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -F @FN@ @PROG@
)";

std::string kind_of(const OptionDef& option) {
  switch (option.kind) {
    case ArgKind::FLAG:
      return "flag";
    case ArgKind::PATH:
      return "path";
    case ArgKind::TEXT:
    case ArgKind::INTEGER:
      break;
  }
  return "value";
}

std::string scope_case(std::string_view label, const std::vector<const OptionDef*>& options) {
  std::string out = "    ";
  out.append(label).append(") printf '%s\\n'");
  for (const OptionDef* option : options) {
    if (option->name == "--help") out += " -h:flag";
    (out += " ").append(option->name).append(":").append(kind_of(*option));
  }
  return out + " ;;\n";
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string bash_completion(const ParserDef& def) {
  std::string function = "_" + def.prog;
  for (char& c : function) c = c == '-' ? '_' : c;
  std::string commands, path_commands, scopes = scope_case("''", options_in_scope(def, nullptr));
  for (const CommandDef& command : def.commands) {
    (commands += commands.empty() ? "" : " ").append(command.name);
    const bool names_files = std::any_of(command.positionals.begin(), command.positionals.end(),
                                         [](const PositionalDef& p) { return p.kind == ArgKind::PATH; });
    if (names_files) (path_commands += path_commands.empty() ? "" : " ").append(command.name);
    scopes += scope_case(command.name, options_in_scope(def, &command));
  }
  std::string out(TEMPLATE);
  replace_all(out, "@SCOPES@", scopes);
  replace_all(out, "@PATH_COMMANDS@", path_commands);
  replace_all(out, "@COMMANDS@", commands);
  replace_all(out, "@FN@", function);
  replace_all(out, "@PROG@", def.prog);
  return out;
}

}  // namespace talvorn::docs
