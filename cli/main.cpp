/*
 * Turns the command line into a call of one command and that command's result into the exit
 * status. main makes a word list of argv, and run answers version and help requests itself, then
 * passes the words after the command's name to the matching function. The usage texts are
 * constants looked up through usageOf, which doubles as the register of known commands: a name
 * without a text is rejected before dispatch. Help that was asked for goes to standard output with
 * status 0, while complaints go to standard error with status 2. An exception that leaves a
 * command ends in main as a message and kExitFailure.
 */
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "vantry/Version.h"

namespace {

// Printed in two situations: on standard error with status 2 when no words were given, and on
// standard output with status 0 for a plain help request. The list of commands here is written by
// hand, so a new command has to be entered in it as well as in usageOf and in the dispatch at the
// end of run. The text carries its own final line break, because fputs adds none.
const char* const kToolUsage = R"usage(Usage: vantry-library COMMAND [OPTIONS] ARGUMENTS

The command-line companion of Vantry, the library of source-code routines.
The program "vantry" opens the library "vantry.mdb" beside it (a portable
copy), or the user's own in ~/.local/share/vantry (an installed copy), or the
file given with "vantry --library PATH". This tool lists, finds, shows and
adds routines for scripts and the shell, creates such a file,
repairs one that the program cannot load, and exports and imports routines in
plain formats, so your routines are never locked in.

Commands:
  list LIBRARY                    every routine: its counter, category and name
  find LIBRARY WORDS...           the routines that hold the words, best first
                                  (--language NAME: of one language only)
  show LIBRARY COUNTER            a routine's code, exactly as stored
  add LIBRARY --category NAME --name NAME [--code-file FILE]
                                  a new routine, its code from FILE or standard input
  create [--sample] PATH          make a new library, empty or with sample routines
  repair PATH                     repair a library that the program cannot load
  export FORMAT LIBRARY OUTPUT    write a library as JSON, Markdown or editor snippets
  import FORMAT INPUT... LIBRARY  bring routines in from JSON, Markdown or CSV files
  sync LIBRARY [REPOSITORY]       keep a library the same as a git repository
  help [COMMAND]                  show this text, or the help of one command

Run "vantry-library help COMMAND" or "vantry-library COMMAND --help" for details,
and "vantry-library --version" for the version.

Exit status, the same for every command:
  0  done (list, find and show found what was asked for)
  1  nothing found: no routine to list, none holds the words, no such counter
  2  the command line was wrong
  3  the library, or an input file, could not be used: the message on standard
     error says why, and nothing was changed
Messages go to standard error; standard output carries only the results.
)usage";

// The pipeline in the text ties two commands together. cut -f1 takes the first tab-separated
// field, so the counter has to stay the first thing on a line, and xargs appends it after LIB,
// which is where runShowCommand expects it: library first, counter second. With -r, xargs does not
// start show when nothing was picked. A change to the field order or to the order of show's
// arguments would break this line for everyone who copied it.
const char* const kListUsage = R"usage(Usage: vantry-library list LIBRARY [--category NAME] [--json]

Prints every routine of LIBRARY, one a line, in the order of the program's
tree (categories, then names): its counter, its category and its name,
separated by tabs. A tab or line break inside a name is printed as a space;
--json gives the exact texts.

  --category NAME  only the routines filed under that category (letter case
                   ignored, as the program matches names)
  --json           one JSON object a line: {"counter": N, "category": TEXT,
                   "name": TEXT}, where TEXT is a string, null, or
                   {"base64": "..."} for bytes that are not UTF-8

The counter is what "show" takes:
  vantry-library list LIB | fzf | cut -f1 | xargs -r vantry-library show LIB

Exit status 1 when there is nothing to list (an empty library, or no such
category). The library is only read.
)usage";

// The phrase example needs both layers of quotes. The shell strips the single ones and passes
// "open file" on with its double quotes in place, and those are what marks a phrase. Typed with
// the double quotes alone, the shell would strip them, and the command would receive open file as
// one word with a space and no sign that a phrase was meant.
const char* const kFindUsage =
    R"usage(Usage: vantry-library find LIBRARY WORDS... [--language NAME] [--limit N]
           [--json]

Prints the routines whose name, description or code hold all the words, best
first, as the program's find window ranks them (a word of the name counts most,
then the description, then the code): counter, category, name and a short
excerpt, separated by tabs. A word of three letters or more also finds longer
words that start with it; "quotes" find a phrase (quote them for the shell:
'"open file"').

  --language NAME  only the routines of that language, named as the program
                   names it ("C#", "Visual Basic"), by its short name ("cs",
                   "py", "bash") or its identifier ("csharp"), letter case
                   ignored; "lang:NAME" among the words does the same. With no
                   words, every routine of the language, by name.
  --limit N        at most N routines (20 unless given)
  --json           one JSON object a line: {"counter": N, "category": TEXT,
                   "name": TEXT, "excerpt": TEXT, "language": ID}, texts as
                   "list --json" gives them, ID the language's identifier

The word index that the program keeps in the library is used when it is up to
date. When it is missing or behind (the library was changed by another tool),
find builds one for its own run, with its progress on a terminal; the program
or "vantry --pick" brings the library's own index up to date, after which
finds are quick. The library is only read.

Exit status 1 when no routine (of the language) holds the words.
)usage";

// The key order given for --json is the order in which runShowCommand writes the object: counter,
// category, name, description, code, language. The two are kept in step by hand. The default named
// here is likewise set there, by the value_or on the chosen part. The clipboard example depends on
// the raw output, since a line break added by the tool would end up in whatever the user pastes.
const char* const kShowUsage =
    R"usage(Usage: vantry-library show LIBRARY COUNTER [--code | --description | --json]

Prints one routine, the one with that counter (as "list" and "find" print it),
exactly as stored: the same bytes, line breaks (CR LF or LF) and tabs, with no
line break added. So this copies a routine's code to the clipboard:
  vantry-library show LIB 42 | xclip -selection clipboard

  --code         the code (the default)
  --description  the functional description
  --json         the whole routine as one JSON object: {"counter": N,
                 "category": TEXT, "name": TEXT, "description": TEXT,
                 "code": TEXT, "language": ID}, texts as "list --json" gives
                 them, ID the language's id ("vb" for Visual Basic)

Exit status 1 when there is no routine with that counter. The library is only
read.
)usage";

// In the example, echo sends the 14 characters of the MsgBox line and a line break, 15 bytes in
// all. As the text promises that nothing is trimmed, that break belongs to the stored code.
// Trimming input in the command would therefore contradict this text, even where it looks
// harmless.
const char* const kAddUsage = R"usage(Usage: vantry-library add LIBRARY --category NAME --name NAME
           [--description TEXT | --description-file FILE] [--code-file FILE | -]
           [--language NAME]

Adds a routine to LIBRARY and prints its counter. Its code comes from FILE, or
from standard input when FILE is "-" or not given; the description from TEXT
or from a file, or it stays empty. Texts are stored exactly as given: bytes,
line breaks and tabs as they are, nothing trimmed. At most 64 MB each.

Its language is the one --language names ("Python", "py", "csharp": a name,
short name or identifier, letter case ignored); without it, the one the code
file's extension or a "#!" first line names, else Visual Basic.

The routine is filed under the category with that name (letter case ignored,
as the program matches names); when the library has no such category, it is
made, and a line on standard error says so. The write is one step, with the
program's word index kept up to date; the library may be open in the program
meanwhile (it shows the new routine when it next loads the library).

  echo 'MsgBox "Hello"' | vantry-library add LIB --category Samples --name Hello

Exit status 3, with nothing added, when the library cannot be written (a
read-only file or folder, a full disk) or an input cannot be read.
)usage";

// The second example joins two programs with &&, so the library is opened only after create has
// returned 0. That works because run returns the command's result unchanged and main passes it on
// as the exit status of the process.
const char* const kCreateUsage = R"usage(Usage: vantry-library create [--sample] PATH

Makes a new, empty library at PATH: a SQLite file with the tables Category and
Routine, ready for the program. With --sample, the library gets a few
categories of short, useful Visual Basic routines to try the program with.

To give a portable copy of the program a library beside it:
  vantry-library create --sample /path/to/the/program/folder/vantry.mdb
or make one of any name and start the program on it:
  vantry-library create --sample ~/snips.db && vantry --library ~/snips.db

An existing file is never replaced: the command fails when PATH exists.
)usage";

// The order of the numbered steps is part of what is promised: the backup comes before the check
// and the recovery, so a copy exists before a fresh or compacted file takes the library's place.
// The file names matter as much, because they are how a user finds the kept copies afterwards. A
// change to the order or the names in the repair has to be carried over here.
const char* const kRepairUsage = R"usage(Usage: vantry-library repair PATH

Repairs the library at PATH, for a library so damaged that the program cannot
load it, the same way the program's File > Repair database does:
  1. checks that no other program has the library open (close Vantry first) or
     is writing to it, and keeps any other program from writing until it is done;
     a journal left by a crash is applied only when it belongs to the library,
     after copies of both are kept ("vantry-before-rollback-DATE-TIME.mdb"), and
     is otherwise moved aside ("vantry.mdb-journal.unmatched-DATE-TIME");
  2. copies it to the backup beside it, named after it: for "vantry.mdb",
     "vantry.bak", for any other name that name with ".bak" added ("snips.db.bak")
     (an older backup is replaced only once the new one is complete);
  3. checks it, and when it is damaged copies every routine and category that can
     still be read, with its counter, into a fresh library that takes its place;
     the damaged original is kept as "vantry-damaged-DATE-TIME.mdb";
  4. compacts it through "vantry.tmp" ("snips.db.tmp"), which then takes the
     library's place.
It reports how many routines and categories the library holds afterwards, and
says so when not everything could be recovered.
)usage";

// This text holds a closing parenthesis directly followed by a double quote, after "no category".
// In a raw string without a delimiter of its own that pair would end the literal in mid-sentence,
// which is why the word usage stands in the opening and closing marks. Keep the delimiter when
// editing, and do not write the closing mark itself inside the text.
const char* const kExportUsage = R"usage(Usage: vantry-library export --json LIBRARY FILE
       vantry-library export --markdown LIBRARY FOLDER
       vantry-library export --vscode LIBRARY FOLDER|FILE.code-snippets

Writes every category and routine of LIBRARY in a plain format.

  --json      One JSON document with the categories (counter, name) and the
              routines (counter, category, name, description, code, language).
              Texts are exact: NULL stays null, distinct from an empty text, and
              a text that is not valid UTF-8 is written as {"base64": "..."}.
              Routines whose category does not exist, and categories that share
              a name, are kept as they are. "import --json" reads it back.
  --markdown  A folder per category with a Markdown file per routine: the name as
              the title, the description, and the code in a fenced block marked
              with its language (vb, python, csharp, bash...). A front matter
              holds the exact names and counters, so "import --markdown" reads
              it back exactly. File and folder names are made safe for every
              system and unique; routines whose category does not exist go into
              the folder "(no category)".
  --vscode    Snippets for Visual Studio Code, each triggered by its routine's
              name: into a FOLDER, one file per language named as the editor
              names them (vb.json, python.json, csharp.json...; a file that is
              there already is not replaced); into FILE.code-snippets, one file
              with each snippet scoped to its language. Copy either into your
              user snippets folder.

The output must not exist yet (the folder for --markdown may exist if it is
empty; the folder for --vscode may hold other files). It is written under a
temporary name and appears only when complete.
)usage";

// Arguments run from source to destination, so the library comes last here, while export names it
// first. The CSV rule on empty fields is easy to lose when editing: with the columns Counter,
// Category, Routine, Description, Snippet, the row 7,Dup,,"",x stands for a routine whose name is
// NULL and whose description is an empty text.
const char* const kImportUsage = R"usage(Usage: vantry-library import --json FILE LIBRARY
       vantry-library import --markdown FOLDER LIBRARY
       vantry-library import --csv [--encoding NAME] CATEGORY.csv ROUTINE.csv LIBRARY
       vantry-library import --vscode [--category NAME] SNIPPETS.json LIBRARY

Reads categories and routines and writes them into LIBRARY, all in one step.

When LIBRARY does not exist, a new library is made and the counters of the
input are kept. When it exists, the routines are added with new counters, and
each category is matched by name with letter case ignored, as the program
matches them; a category it does not have yet is created.

Input that is malformed is reported with its file, line and column, and then
nothing is written (and no new library is left behind).

  --json      A file written by "export --json".
  --markdown  A folder written by "export --markdown" (a fence's language word
              gives the routine's language).
  --vscode    A Visual Studio Code snippets file; its snippets become routines of
              the category NAME ("Snippets" unless given). The language is the
              one the file is named after (python.json), else the snippet's
              scope, else the one a "#!" first line names, else Visual Basic.
  --csv       The two tables as comma-separated files with a header row, the way
              database tools export them: CATEGORY.csv with the columns Counter
              and Category, ROUTINE.csv with Counter, Category, Routine,
              Description, Snippet and Language (in any order; Counter and
              Language may be left out).
              An empty unquoted field is NULL, "" is an empty text; a quoted field
              may hold commas, line breaks and quotes written twice.
  --encoding NAME
              The code page of the CSV files: utf-8 (the default), windows-1252
              or iso-8859-1. Their text is converted to UTF-8. Without it, a file
              that is not UTF-8 is refused.
)usage";

// The brackets around REPOSITORY match runSyncCommand, which takes one or two values and passes a
// missing second one on as nullopt. This text also needs the raw string's delimiter, since the
// name ending shown for a conflict closes with a parenthesis and a double quote.
const char* const kSyncUsage = R"usage(Usage: vantry-library sync LIBRARY [REPOSITORY]

Synchronises LIBRARY with a git repository, so that one library can be kept on
several machines: each machine synchronises its library with the same
repository, and each synchronisation brings both to the same routines.

REPOSITORY is anything git can reach: a path to a bare repository (make one
with "git init --bare lib.git", on a USB disk or a shared folder), a file://,
ssh:// or https:// address, or user@host:path. git does the fetching and
sending, so its own settings apply: its credential helpers and the ssh agent
give the passwords and keys (Vantry never asks for, keeps or shows one). Give
REPOSITORY the first time; later, "vantry-library sync LIBRARY" uses the one
given before.

The first synchronisation of a library with an empty repository sends every
routine; that of an empty or missing library with a full repository fills it.
The repository holds the library as text, in the layout of "export --markdown":
a folder per category and a file per routine, so any git host shows it and
"git log" of a routine's file is its history. Each file's front matter holds
an id that is the routine's name on every machine.

Both sides are merged against the state of the last synchronisation, and
nothing is lost:
  - a routine changed on one side only takes that side's version;
  - changed differently on both sides, both are kept: the repository's version
    is added beside this library's, its name ending in "(conflict DATE)", and
    the command says so;
  - deleted on one side and changed on the other, the change is kept;
  - new on both sides, both are kept (one, when they are the same);
  - a category renamed on one side is renamed on the other, with its routines.
The changes from this library are committed with a message that says what
changed and on which machine, and sent. When the repository moved on in the
meantime, it is fetched and merged again.

The library is written in one transaction, committed only once the
repository has the merge: a synchronisation stopped at any moment leaves the
library as it was or fully synchronised, and the next one completes it.
Beside the library, a bare git repository named after it ("vantry.mdb.git")
keeps what was fetched; it can be removed, and is fetched again when needed.

A repository that is not a Vantry library, one whose history no longer holds
the last synchronisation, or one with files that an import refuses (a
symbolic link, a name that is one file where letter case is ignored, a file
too large) is refused, naming the file, and nothing is changed.
)usage";

// Finds the usage text for a command by exact comparison, letter case included, and returns
// nullptr for an unknown name. run relies on that nullptr to refuse a name before it reaches the
// dispatch, so a command missing here cannot be run at all. The pointers refer to string literals
// and stay valid for the whole run; nobody frees them.
const char* usageOf(const std::string& command) {
    if (command == "list")
        return kListUsage;
    if (command == "find")
        return kFindUsage;
    if (command == "show")
        return kShowUsage;
    if (command == "add")
        return kAddUsage;
    if (command == "sync")
        return kSyncUsage;
    if (command == "create")
        return kCreateUsage;
    if (command == "repair")
        return kRepairUsage;
    if (command == "export")
        return kExportUsage;
    if (command == "import")
        return kImportUsage;
    return nullptr;
}

// Tests the first word of the command line. The bare word help counts in that place alone: after a
// command, run looks for the two option spellings only, so "find LIB help" passes help on to find
// as an ordinary word.
bool isHelp(const std::string& word) {
    return word == "--help" || word == "-h" || word == "help";
}

// Takes the words without the program's name and returns the exit status. The order of the checks
// matters: version and help come before the lookup in usageOf, which knows neither and would have
// them refused as unknown commands.
int run(const std::vector<std::string>& words) {
    if (words.empty()) {
        std::fputs(kToolUsage, stderr);
        return 2;
    }
    const std::string& command = words[0];
    // Accepted only when it stands alone. "--version list" falls through to the lookup below and
    // ends as an unknown command with status 2.
    if (command == "--version" && words.size() == 1) {
        std::printf("vantry-library %s\n", VANTRY_VERSION);
        return 0;
    }
    // The empty list was dealt with above, so begin() + 1 is in range; for a single word it equals
    // end() and rest is empty.
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (isHelp(command)) {
        if (rest.empty()) {
            std::fputs(kToolUsage, stdout);
            return 0;
        }
        // Only the first word after help is looked at, so "help list show" prints the text of
        // list.
        if (const char* usage = usageOf(rest[0])) {
            std::fputs(usage, stdout);
            return 0;
        }
        std::fprintf(stderr, "vantry-library: there is no command \"%s\".\n", rest[0].c_str());
        return 2;
    }
    const char* usage = usageOf(command);
    if (!usage) {
        std::fprintf(stderr,
                     "vantry-library: there is no command \"%s\".\nTry \"vantry-library help\".\n",
                     command.c_str());
        return 2;
    }
    // The search for a help option runs before the command sees its arguments, so help is given
    // even where those arguments would be refused: "show --help" prints the usage although the
    // library and the counter are missing.
    for (const std::string& word : rest) {
        // After "--" a word is an argument whatever it looks like, so "find LIB -- --help" reaches
        // find instead of printing its usage.
        if (word == "--")
            break;
        if (word == "--help" || word == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    if (command == "create")
        return runCreateCommand(rest);
    if (command == "repair")
        return runRepairCommand(rest);
    if (command == "export")
        return runExportCommand(rest);
    if (command == "list")
        return runListCommand(rest);
    if (command == "find")
        return runFindCommand(rest);
    if (command == "show")
        return runShowCommand(rest);
    if (command == "add")
        return runAddCommand(rest);
    if (command == "sync")
        return runSyncCommand(rest);
    // No test is needed here, because usageOf has already refused unknown names and import is the
    // one left over. A command added to usageOf without a branch above would end up in this call
    // and run as an import, so both places have to change together.
    return runImportCommand(rest);
}

}  // namespace

int main(int argc, char** argv) {
    // Under a file-size limit a write past it fails with EFBIG, reported as a full disk and
    // cleaned up, instead of killing the tool mid-copy.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        // The range starts at argv + 1 to leave out the program's name, so words[0] in run is the
        // command.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        // This handles exceptions derived from std::exception; one of another type would leave
        // main and terminate the program. The message goes to standard error, which keeps standard
        // output free for results.
        std::fprintf(stderr, "vantry-library: %s\n", error.what());
        return vantry::cli::kExitFailure;
    }
}
