// orvenlix-docgen SOURCE_DOC_DIR OUT_DIR: makes the manual pages and the bash and zsh
// completions of both programs from their usage texts (the texts --help prints), so that
// none of them can drift from the options the programs take. Writes, under OUT_DIR:
// man/man1/orvenlix-cli.1, man/man1/orvenlix.1 (from SOURCE_DOC_DIR/<name>.1.in),
// bash-completion/completions/<name>, zsh/vendor-completions/_<name>.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app_cc/outputs/blocklist.h"
#include "app_cli/cli.h"
#include "app_cc_ui/command_line.h"
#include "app_cli/usage_table.h"
#include "app_cc/version.h"

namespace fs = std::filesystem;
using namespace orvenlix;

namespace {

// name is the installed program name. It selects the page template and the output file names.
struct Program {
    std::string name;
    const char* usage;
};

// Text for troff: backslashes and minus signs escaped, a line never starting with a dot.
std::string roff(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A leading dot or apostrophe would be read as a troff request, so the zero-width \& is put in
    // front.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// Each usage entry becomes a .TP paragraph. Its tag line lists the option names in bold, separated
// by commas, each followed by its value word in italics, and the entry text follows as the body.
// The final newline is dropped so the template's own line break ends the block.
std::string man_options(const std::vector<UsageEntry>& entries) {
    std::string out;
    for (const UsageEntry& e : entries) {
        out += ".TP\n";
        for (std::size_t i = 0; i < e.options.size(); ++i) {
            if (i > 0) out += ", ";
            out += "\\fB" + roff(e.options[i].name) + "\\fR";
            if (!e.options[i].value.empty()) out += " \\fI" + e.options[i].value + "\\fR";
        }
        out += '\n' + roff(e.text) + '\n';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// In each synopsis line, the first occurrence of the program name followed by a space is set in
// bold. A line without that occurrence is only escaped.
std::string man_synopsis(const std::string& name, const char* usage) {
    std::string out;
    for (const std::string& line : usage_synopsis(usage)) {
        const std::size_t at = line.find(name + ' ');
        if (at == std::string::npos)
            out += roff(line) + '\n';
        else
            out += roff(line.substr(0, at)) + "\\fB" + roff(name) + "\\fR" + roff(line.substr(at + name.size())) + '\n';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// The search resumes after the inserted value, so a value that contains the key is not expanded
// again. Every occurrence is replaced.
std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parent directories are created first. The flush result is checked so that a failed write throws
// instead of leaving a short file.
void write_all(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

// What a value word completes to: the kinds of values a usage text names.
enum class Kind { file, directory, format, none };

Kind kind_of(const std::string& value) {
    if (value == "FILE") return Kind::file;
    if (value == "DIR") return Kind::directory;
    if (value == "F") return Kind::format;
    return Kind::none;  // N, T, URL: typed by the user
}

// The keys of BLOCKLIST_FORMATS, in table order, separated by spaces.
std::string format_words() {
    std::string w;
    for (const BlocklistFormatInfo& f : BLOCKLIST_FORMATS) {
        if (!w.empty()) w += ' ';
        w += f.key;
    }
    return w;
}

// all collects every option name for completion after a dash. by_kind, indexed by the Kind value
// (file 0, directory 1, format 2, none 3), groups value-taking options into bash case patterns
// joined by "|".
std::string bash_completion(const Program& p) {
    const std::vector<UsageEntry> entries = usage_entries(p.usage);
    std::string all, by_kind[4];
    for (const UsageEntry& e : entries)
        for (const UsageOption& o : e.options) {
            all += (all.empty() ? "" : " ") + o.name;
            if (!o.value.empty()) {
                std::string& list = by_kind[static_cast<int>(kind_of(o.value))];
                list += (list.empty() ? "" : "|") + o.name;
            }
        }
    // Bash function names take underscores, so orvenlix-cli gives _orvenlix_cli.
    std::string fn = "_" + p.name;
    for (char& c : fn)
        if (c == '-') c = '_';
    std::string s = "# bash completion for " + p.name + ", made from its --help by orvenlix-docgen\n";
    s += fn + "() {\n";
    s += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    s += "    case \"$prev\" in\n";
    // When the previous word is an option that takes a value, its kind decides the reply. A
    // free-typed value gets an empty reply. Otherwise, a word of a dash plus at least one more
    // character completes to option names, and anything else completes to file names.
    if (!by_kind[1].empty()) s += "        " + by_kind[1] + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
    if (!by_kind[0].empty()) s += "        " + by_kind[0] + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    if (!by_kind[2].empty())
        s +=
            "        " + by_kind[2] + ") COMPREPLY=($(compgen -W \"" + format_words() + "\" -- \"$cur\")); return ;;\n";
    if (!by_kind[3].empty()) s += "        " + by_kind[3] + ") COMPREPLY=(); return ;;\n";
    s += "    esac\n";
    s += "    if [[ \"$cur\" == -?* ]]; then\n";
    s += "        COMPREPLY=($(compgen -W \"" + all + "\" -- \"$cur\"))\n";
    s += "    else\n";
    s += "        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    s += "    fi\n";
    s += "}\n";
    s += "complete -o filenames -F " + fn + " " + p.name + "\n";
    return s;
}

// A text inside an _arguments description: its first clause, with what zsh reads specially
// escaped.
std::string zsh_description(const std::string& text) {
    // Keeps the text up to the first ";" or "(". For example, "output file (default x)" gives
    // "output file". Brackets, colons and backslashes get a backslash for _arguments. A single
    // quote becomes '\'' because each spec is single-quoted.
    std::string first = text.substr(0, text.find_first_of(";("));
    while (!first.empty() && first.back() == ' ') first.pop_back();
    std::string out;
    for (char c : first) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}

// Each option name of each entry gets its own spec. -s lets single-letter options be stacked.
std::string zsh_completion(const Program& p) {
    std::string s =
        "#compdef " + p.name + "\n# zsh completion for " + p.name + ", made from its --help by orvenlix-docgen\n";
    s += "_arguments -s";
    for (const UsageEntry& e : usage_entries(p.usage))
        for (const UsageOption& o : e.options) {
            // Options that may be given more than once (--mirror) are marked so in the text.
            const bool repeatable = e.text.find("repeatable") != std::string::npos;
            s += " \\\n  '" + std::string(repeatable ? "*" : "") + o.name + "[" + zsh_description(e.text) + "]";
            if (!o.value.empty()) {
                switch (kind_of(o.value)) {
                case Kind::file: s += ":file:_files"; break;
                case Kind::directory: s += ":directory:_files -/"; break;
                case Kind::format: s += ":format:(" + format_words() + ")"; break;
                case Kind::none: s += ":" + o.value + ":"; break;
                }
            }
            s += "'";
        }
    // Positional words left over complete as log files.
    s += " \\\n  '*:log file:_files'\n";
    return s;
}

}  // namespace

// Exits 2 on a wrong argument count and 1 on any exception. The programs are processed in order,
// so a failure on the second leaves the first one's files written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: orvenlix-docgen SOURCE_DOC_DIR OUT_DIR\n";
        return 2;
    }
    const fs::path src = argv[1], out = argv[2];
    try {
        for (const Program& p : {Program{"orvenlix-cli", CLI_USAGE}, Program{"orvenlix", DESKTOP_USAGE}}) {
            std::string page = read_all(src / (p.name + ".1.in"));
            page = replaced(page, "@VERSION@", ORVENLIX_VERSION);
            page = replaced(page, "@SYNOPSIS@", man_synopsis(p.name, p.usage));
            page = replaced(page, "@OPTIONS@", man_options(usage_entries(p.usage)));
            write_all(out / "man" / "man1" / (p.name + ".1"), page);
            write_all(out / "bash-completion" / "completions" / p.name, bash_completion(p));
            write_all(out / "zsh" / "vendor-completions" / ("_" + p.name), zsh_completion(p));
        }
    } catch (const std::exception& e) {
        std::cerr << "orvenlix-docgen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
