// The bash completion script, made from the command-line declarations: its
// tables (each command's options, what each option's value is, what each
// operand is) are written from them, the completing itself is the fixed
// function below. What an option's value is comes from its type name as
// --help shows it: INPUT (a file, a built-in picture or -), FILE, DIR,
// TRANSITION, PARAM=VALUE, or a list of lower-case words (601|709).
#include "manual.h"

#include "declarations.h"

#include "opkit/patterns.h"

#include <CLI/CLI.hpp>

#include <cctype>

namespace ophost {
namespace {

// What the completion offers for a value of this type.
std::string kindOf(const CLI::Option &option) {
    // CLI11 sets a minimum of 0 for options that take no value. This test comes first because the
    // script treats a flag specially: the word after it is an operand or another option, not a
    // value.
    if (option.get_expected_min() == 0) return "flag";
    const std::string type = option.get_type_name();
    // Tested before the type names, so an operand called NAME is an operator whatever its type
    // says. The script keeps the word given there and looks up that operator's parameters when it
    // completes a setting.
    if (option.get_positional() && option.get_name() == "NAME") return "operator";
    if (type == "INPUT") return "input";
    // rfind with position 0 matches only at the start, so a type such as FILE.png counts as a file
    // while FILENAME does not.
    if (type == "FILE" || type.rfind("FILE.", 0) == 0) return "file";
    if (type == "DIR") return "dir";
    if (type == "TRANSITION") return "transition";
    if (type == "PARAM=VALUE") return "setting";
    // "601|709", "bash": the values themselves.
    bool words = !type.empty();
    // One character outside lower-case letters, digits and | rules the whole type out: "601|709"
    // passes, "N" does not.
    for (char c : type) words = words && (std::islower(static_cast<unsigned char>(c)) || std::isdigit(c) || c == '|');
    // The answer is "none" and not "flag": the option still takes a value, so the script must skip
    // the next word instead of counting it as an operand. An empty type ends here too.
    if (!words) return "none";
    // The kind is printed by an unquoted echo in a case branch, where a | would start a pipe, so
    // "601|709" becomes "words:601,709". _ophost_value turns the commas into blanks again.
    std::string list = type;
    for (char &c : list)
        if (c == '|') c = ',';
    return "words:" + list;
}

// The fixed part of the script. It calls _ophost_options, _ophost_kind and _ophost_operand and
// reads _ophost_commands and _ophost_patterns, all written by completionScript, so a name changed
// here must change there too. _ophost walks the words before the cursor to learn whether a value
// is due, how many operands have passed and which operator was named; _ophost_value then collects
// candidates and _ophost_reply trims them. For --set=mode=an, with --set a setting, the candidate
// mode=animated becomes --set=mode=animated, and bash, which breaks words at =, is handed only
// "animated".
const char completer[] = R"bash(
# The line up to the cursor in words split at blanks (COMP_WORDS splits at
# = and : as well, which would take --set mode=animated and pattern:bars
# apart); the word being completed is the last, empty after a blank.
_ophost() {
    local line words cur
    if [[ -n ${COMP_LINE+set} ]]; then
        line=${COMP_LINE:0:COMP_POINT}
        read -ra words <<<"$line"
        if [[ -z $line || $line == *[[:blank:]] ]]; then cur=""; else cur=${words[-1]}; unset 'words[-1]'; fi
    else
        words=("${COMP_WORDS[@]:0:COMP_CWORD}")
        cur=${COMP_WORDS[COMP_CWORD]}
    fi
    _ophost_words=("${words[@]}")
    COMPREPLY=()
    if ((${#words[@]} < 2)); then
        _ophost_reply "$cur" $(compgen -W "$_ophost_commands -h --help" -- "$cur")
        return
    fi
    local command=${words[1]} kind="" operands=0 name="" word
    for word in "${words[@]:2}"; do
        if [[ -n $kind ]]; then
            [[ $kind == transition ]] && name=$word
            kind=""
        elif [[ $word == -?* ]]; then
            [[ $word == *=* ]] && continue
            kind=$(_ophost_kind "$command" "$word")
            [[ $kind == flag ]] && kind=""
        else
            [[ $(_ophost_operand "$command" $operands) == operator ]] && name=$word
            ((operands++))
        fi
    done
    if [[ -z $kind && $cur == --*=* ]]; then
        kind=$(_ophost_kind "$command" "${cur%%=*}")
        [[ $kind == flag ]] && return
        _ophost_value "$kind" "${cur#*=}" "${cur%%=*}=" "$name"
    elif [[ -n $kind ]]; then
        _ophost_value "$kind" "$cur" "" "$name"
    elif [[ $cur == -?* ]]; then
        _ophost_reply "$cur" $(compgen -W "$(_ophost_options "$command")" -- "$cur")
    else
        _ophost_value "$(_ophost_operand "$command" $operands)" "$cur" "" "$name"
    fi
}

# COMPREPLY from whole words for the word being completed, $1: bash
# replaces only what follows the last = or : in it (when those break
# words, as they do by default), so that much is taken off each.
_ophost_reply() {
    local cur=$1 breaks="" prefix=""
    shift
    [[ ${COMP_WORDBREAKS-=:} == *=* ]] && breaks+="="
    [[ ${COMP_WORDBREAKS-=:} == *:* ]] && breaks+=":"
    [[ -n $breaks && $cur == *[$breaks]* ]] && prefix=${cur%"${cur##*[$breaks]}"}
    local word
    for word; do COMPREPLY+=("${word#"$prefix"}"); done
}

# Candidates for a value of kind $1 starting with $2, each after the
# prefix $3 (--in0= when the value is in the same word); $4: the operator.
_ophost_value() {
    local kind=$1 value=$2 before=$3 operator=$4 candidates=()
    case $kind in
    input)
        # Quoted as file names only without a built-in picture among them,
        # whose : would be shown escaped.
        mapfile -t candidates < <(compgen -W "- $_ophost_patterns" -- "$value")
        ((${#candidates[@]})) || compopt -o filenames 2>/dev/null
        mapfile -t -O ${#candidates[@]} candidates < <(compgen -f -- "$value") ;;
    file)
        mapfile -t candidates < <(compgen -f -- "$value")
        compopt -o filenames 2>/dev/null ;;
    dir)
        mapfile -t candidates < <(compgen -d -- "$value")
        compopt -o filenames 2>/dev/null ;;
    operator)
        mapfile -t candidates < <(compgen -W "$(_ophost_list | awk '{ print $1 }')" -- "$value") ;;
    transition)
        mapfile -t candidates < <(compgen -W "$(_ophost_list | awk '$2 == "transition" { print $1 }')" -- "$value") ;;
    setting)
        if [[ $value == *=* ]]; then
            local entries
            entries=$(_ophost_parameters "$operator" | awk -v name="${value%%=*}" \
                'tolower($1) == tolower(name) { for (i = 2; i <= NF; i++) print $i }')
            mapfile -t candidates < <(compgen -P "${value%%=*}=" -W "$entries" -- "${value#*=}")
        else
            mapfile -t candidates < <(compgen -S = -W "$(_ophost_parameters "$operator" | awk '{ print $1 }')" -- "$value")
            compopt -o nospace 2>/dev/null
        fi ;;
    words:*)
        local list=${kind#words:}
        mapfile -t candidates < <(compgen -W "${list//,/ }" -- "$value") ;;
    esac
    local i
    for i in "${!candidates[@]}"; do candidates[i]=$before${candidates[i]}; done
    _ophost_reply "$before$value" "${candidates[@]}"
}

# ophost list from the program on the line, with the line's --ops.
_ophost_list() {
    local ops=() i
    for ((i = 2; i < ${#_ophost_words[@]}; i++)); do
        case ${_ophost_words[i]} in
        --ops) ops=(--ops "${_ophost_words[i + 1]}") ;;
        --ops=*) ops=(--ops "${_ophost_words[i]#--ops=}") ;;
        esac
    done
    "${_ophost_words[0]}" list "${ops[@]}" 2>/dev/null
}

# One line for each parameter of operator $1, as ophost list shows them
# ("angle=90 (1..360), mode=fixed (fixed|animated)"): its name, then its
# entries for a choice.
_ophost_parameters() {
    _ophost_list | awk -v operator="$1" 'tolower($1) == tolower(operator) {
        $1 = $2 = $3 = ""
        rest = $0
        while (match(rest, /[^ ,=]+=[^ ]* \([^)]*\)/)) {
            item = substr(rest, RSTART, RLENGTH)
            rest = substr(rest, RSTART + RLENGTH)
            allowed = substr(item, index(item, "(") + 1)
            sub(/\)$/, "", allowed)
            if (allowed ~ /\.\./) allowed = ""
            gsub(/\|/, " ", allowed)
            print substr(item, 1, index(item, "=") - 1) " " allowed
        }
    }'
}

complete -F _ophost ophost
)bash";

} // namespace

// Builds the tables as text in one pass over the declarations, then puts them in front of the
// fixed completer. Everything needed is copied into strings inside the callback, so no pointer to
// a CLI object is kept after useDeclarations returns. For a command render with -j and --jobs of
// type N, the pass adds "-j --jobs" to the options of render and the branch "render -j"|"render
// --jobs") echo none to the kinds.
std::string completionScript() {
    std::string commands, options, kinds, operands;
    useDeclarations([&](const CLI::App &app) {
        // The hidden command is not among these, so it is neither offered nor given table entries.
        for (const CLI::App *command : commandsOf(app)) {
            const std::string name = command->get_name();
            // Blanks go between names only, since compgen -W splits the list at them.
            commands += (commands.empty() ? "" : " ") + name;
            std::string names;
            // Counts this command's operands from 0 in declaration order. The script counts the
            // operands already on the line the same way and looks up "command number", so the two
            // counts must keep the same start and order.
            int operand = 0;
            for (const CLI::Option *option : command->get_options()) {
                const std::string kind = kindOf(*option);
                // Operands are looked up by position and have no dashed names, so they go to their
                // own table and skip the name handling below.
                if (option->get_positional()) {
                    operands += "    \"" + name + " " + std::to_string(operand++) + "\") echo " + kind + " ;;\n";
                    continue;
                }
                // One case pattern for all spellings of the option, so that -j and --jobs share a
                // single branch. The command's name is part of it because the same option may take
                // another kind of value under another command.
                std::string pattern;
                // CLI11 keeps names without their dashes, so one is put back here and two for the
                // long names below. They must match what the user types, as the script looks up
                // the word itself.
                for (const std::string &s : option->get_snames()) {
                    names += (names.empty() ? "-" : " -") + s;
                    pattern += (pattern.empty() ? "\"" : "|\"") + name + " -" + s + "\"";
                }
                for (const std::string &l : option->get_lnames()) {
                    names += (names.empty() ? "--" : " --") + l;
                    pattern += (pattern.empty() ? "\"" : "|\"") + name + " --" + l + "\"";
                }
                // Flags get no branch: the table's last case answers "flag" for whatever it does
                // not list. An option unknown to the table is therefore also taken to have no
                // value.
                if (kind != "flag") kinds += "    " + pattern + ") echo " + kind + " ;;\n";
            }
            // Written for a command without options too, with an empty list. The table has no
            // default branch, so an unknown command prints nothing and compgen has nothing to
            // offer.
            options += "    " + name + ") echo \"" + names + "\" ;;\n";
        }
    });
    // The built-in pictures as the user types them, such as "pattern:bars pattern:rings". The
    // prefix is part of each word, so typing "pat" already brings them up beside file names
    // wherever an input is due.
    std::string patterns;
    for (const char *pattern : opkit::patternNames())
        patterns += (patterns.empty() ? "pattern:" : " pattern:") + std::string(pattern);
    // The word lists of words:... kinds are comma-separated in the tables
    // (a case label's echo keeps them one word) and blank-separated for
    // compgen.
    std::string script = "# bash completion for ophost, made by `ophost completion bash` from its command-line\n"
                         "# declarations.\n\n"
                         "_ophost_commands=\"" +
                         commands +
                         "\"\n"
                         "_ophost_patterns=\"" +
                         patterns +
                         "\"\n\n"
                         "# Each command's options.\n_ophost_options() {\n    case $1 in\n" +
                         options +
                         "    esac\n}\n\n"
                         "# What the value of option $2 of command $1 is: flag (none taken), none (nothing to offer),\n"
                         "# input, file, dir, operator, transition, setting, or words:A,B.\n"
                         "_ophost_kind() {\n    case \"$1 $2\" in\n" +
                         kinds +
                         "    *) echo flag ;;\n    esac\n}\n\n"
                         "# What operand $2 (from 0) of command $1 is.\n_ophost_operand() {\n    case \"$1 $2\" in\n" +
                         operands + "    *) echo none ;;\n    esac\n}\n" + completer;
    // The order of the pieces is not critical as long as all are in one script: bash looks up
    // functions and variables when a completion runs, after the whole script has been read.
    return script;
}

} // namespace ophost
