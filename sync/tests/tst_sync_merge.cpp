/*
 * Plays a table of merge cases through two libraries that share one repository and checks that
 * both end with the same content. A case holds one edit for the machine that synchronises first,
 * one for the machine where the merge then happens, the content expected in both, and how many
 * conflicts and notes the merge reports. The data function makes a named row of each table index,
 * and the test function looks the case up and runs it in a World of its own. The order of the
 * synchronisations matters, since it decides whose version counts as the repository's.
 */
#include <functional>

#include "library/Database.h"
#include "library/Statement.h"
#include "sync/tests/SyncFixture.h"

using namespace vantry;
using namespace vantry::test;
using namespace vantry::test::sync;

namespace {

using Edit = std::function<void(const std::string& library)>;

// What both libraries hold at the end, as "Category/Name=code", each described "About NAME"
// (NAME without a conflict's mark) unless "|description" follows, in Visual Basic unless a
// second "|language" follows.
struct Expected {
    // Plain names, without the quotes that expectedContent adds.
    std::vector<std::string> categories;
    std::vector<std::string> routines;
};

// Builds the value that contentOf is compared with. For example, "Strings/TrimAll
// (conflict)=trim|About Trim" becomes category Strings, name "TrimAll (conflict)", description
// "About Trim", code "trim" and language "vb".
Content expectedContent(const Expected& expected) {
    Content content;
    for (const std::string& name : expected.categories) content.categories.insert("'" + name + "'");
    // Taken by value, because the text is cut at the bar below while the table stays as it is.
    for (std::string routine : expected.routines) {
        std::string description, language = "vb";
        // The first bar ends the code, so the code of a case cannot contain one itself.
        const size_t bar = routine.find('|');
        if (bar != std::string::npos) {
            description = routine.substr(bar + 1);
            routine.resize(bar);
            // An empty description may stand between two bars: "Strings/Trim=trim||python" leaves
            // "|python" here, so second is 0, the language becomes "python" and the description
            // becomes empty, which brings back the default below.
            if (const size_t second = description.find('|'); second != std::string::npos) {
                language = description.substr(second + 1);
                description.resize(second);
            }
        }
        // Both searches take the first match, so neither a category nor a name may contain a slash
        // or an equals sign, while the code may contain both.
        const size_t slash = routine.find('/');
        const size_t equals = routine.find('=');
        // In "Maths/Gcd=gcd" the slash is at 5 and the equals sign at 9, so 9 - 5 - 1 = 3
        // characters from position 6 give "Gcd".
        const std::string name = routine.substr(slash + 1, equals - slash - 1);
        // "Trim (conflict)" gives "About Trim", as a marked copy keeps its description. A renamed
        // routine keeps its old one too, so its case must spell it out: the default for "TrimAll
        // (conflict)" would be "About TrimAll".
        if (description.empty())
            description = "About " + name.substr(0, name.find(" ("));
        content.routines.insert({Value(routine.substr(0, slash)), Value(name), Value(description),
                                 Value(routine.substr(equals + 1)), language});
    }
    return content;
}

// The two counts apply to the report of the merging synchronisation alone, not to the later ones.
struct MergeCase {
    const char* name;
    Edit there;  // on the other machine, synchronised first
    Edit here;   // on this machine, synchronised after it: the merge happens here
    Expected expected;
    size_t conflicts;
    size_t notes;
};

// A function that does nothing rather than an empty std::function, because the test calls both
// edits without checking and calling an empty one throws. It must stay above kCases, which copies
// it while globals are initialised in order of definition.
const Edit none = [](const std::string&) {};

// Some patterns run through the expected results. When both sides changed one routine's text, this
// machine's version keeps the name and the other gets " (conflict)". A change wins over a
// deletion, with a note. Two different new names for a category, or two different new places for a
// routine, end as the repository has them, with a note. Changes that do not clash, such as a move
// there and new code here, are combined without either. Routines added on both sides under one
// name both stay, unmarked, unless they are the same.
const MergeCase kCases[] = {
    {"changed here only",
     none,
     [](auto& l) { editRoutine(l, "Trim", "trim A"); },
     {{"Strings", "Maths"}, {"Strings/Trim=trim A", "Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"changed there only",
     [](auto& l) { editRoutine(l, "Trim", "trim B"); },
     none,
     {{"Strings", "Maths"}, {"Strings/Trim=trim B", "Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"language changed there",
     [](auto& l) { setLanguage(l, "Trim", "python"); },
     none,
     {{"Strings", "Maths"},
      {"Strings/Trim=trim||python", "Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"language changed here, code there: both kept",
     [](auto& l) { editRoutine(l, "Trim", "trim B"); },
     [](auto& l) { setLanguage(l, "Trim", "python"); },
     {{"Strings", "Maths"},
      {"Strings/Trim=trim||python", "Strings/Trim (conflict)=trim B", "Strings/PadLeft=padleft",
       "Maths/Gcd=gcd"}},
     1,
     0},
    {"changed the same on both sides",
     [](auto& l) { editRoutine(l, "Trim", "same"); },
     [](auto& l) { editRoutine(l, "Trim", "same"); },
     {{"Strings", "Maths"}, {"Strings/Trim=same", "Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"changed differently on both sides: both kept",
     [](auto& l) { editRoutine(l, "Trim", "trim B"); },
     [](auto& l) { editRoutine(l, "Trim", "trim A"); },
     {{"Strings", "Maths"},
      {"Strings/Trim=trim A", "Strings/Trim (conflict)=trim B", "Strings/PadLeft=padleft",
       "Maths/Gcd=gcd"}},
     1,
     0},
    {"renamed there and changed here: both kept",
     [](auto& l) { editRoutine(l, "Trim", "trim", "TrimAll"); },
     [](auto& l) { editRoutine(l, "Trim", "trim A"); },
     {{"Strings", "Maths"},
      {"Strings/Trim=trim A", "Strings/TrimAll (conflict)=trim|About Trim",
       "Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     1,
     0},
    {"deleted here, unchanged there",
     none,
     [](auto& l) { deleteRoutine(l, "Trim"); },
     {{"Strings", "Maths"}, {"Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"deleted there, unchanged here",
     [](auto& l) { deleteRoutine(l, "Trim"); },
     none,
     {{"Strings", "Maths"}, {"Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"deleted here, changed there: the change is kept",
     [](auto& l) { editRoutine(l, "Trim", "trim B"); },
     [](auto& l) { deleteRoutine(l, "Trim"); },
     {{"Strings", "Maths"}, {"Strings/Trim=trim B", "Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     1},
    {"changed here, deleted there: the change is kept",
     [](auto& l) { deleteRoutine(l, "Trim"); },
     [](auto& l) { editRoutine(l, "Trim", "trim A"); },
     {{"Strings", "Maths"}, {"Strings/Trim=trim A", "Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     1},
    {"deleted on both sides",
     [](auto& l) { deleteRoutine(l, "Trim"); },
     [](auto& l) { deleteRoutine(l, "Trim"); },
     {{"Strings", "Maths"}, {"Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"new on both sides: both kept",
     [](auto& l) { addRoutine(l, "Strings", "Lower", "lower B"); },
     [](auto& l) { addRoutine(l, "Strings", "Upper", "upper A"); },
     {{"Strings", "Maths"},
      {"Strings/Trim=trim", "Strings/PadLeft=padleft", "Strings/Upper=upper A",
       "Strings/Lower=lower B", "Maths/Gcd=gcd"}},
     0,
     0},
    {"new on both sides under one name: both kept",
     [](auto& l) { addRoutine(l, "Strings", "Upper", "upper B"); },
     [](auto& l) { addRoutine(l, "Strings", "Upper", "upper A"); },
     {{"Strings", "Maths"},
      {"Strings/Trim=trim", "Strings/PadLeft=padleft", "Strings/Upper=upper A",
       "Strings/Upper=upper B", "Maths/Gcd=gcd"}},
     0,
     0},
    {"new on both sides, the same: one",
     [](auto& l) { addRoutine(l, "Strings", "Upper", "upper"); },
     [](auto& l) { addRoutine(l, "Strings", "Upper", "upper"); },
     {{"Strings", "Maths"},
      {"Strings/Trim=trim", "Strings/PadLeft=padleft", "Strings/Upper=upper", "Maths/Gcd=gcd"}},
     0,
     0},
    {"category renamed there",
     [](auto& l) { renameCategory(l, "Strings", "Text"); },
     none,
     {{"Text", "Maths"}, {"Text/Trim=trim", "Text/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"category renamed here",
     none,
     [](auto& l) { renameCategory(l, "Strings", "Text"); },
     {{"Text", "Maths"}, {"Text/Trim=trim", "Text/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"category renamed there, its routine changed here",
     [](auto& l) { renameCategory(l, "Strings", "Text"); },
     [](auto& l) { editRoutine(l, "Trim", "trim A"); },
     {{"Text", "Maths"}, {"Text/Trim=trim A", "Text/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"category renamed here, a routine added to it there",
     [](auto& l) { addRoutine(l, "Strings", "Upper", "upper B"); },
     [](auto& l) { renameCategory(l, "Strings", "Text"); },
     {{"Text", "Maths"},
      {"Text/Trim=trim", "Text/PadLeft=padleft", "Text/Upper=upper B", "Maths/Gcd=gcd"}},
     0,
     0},
    {"category renamed differently on both sides",
     [](auto& l) { renameCategory(l, "Strings", "Text B"); },
     [](auto& l) { renameCategory(l, "Strings", "Text A"); },
     {{"Text B", "Maths"}, {"Text B/Trim=trim", "Text B/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     1},
    {"category deleted there, one of its routines changed here",
     [](auto& l) { deleteCategory(l, "Strings"); },
     [](auto& l) { editRoutine(l, "Trim", "trim A"); },
     {{"Strings", "Maths"}, {"Strings/Trim=trim A", "Maths/Gcd=gcd"}},
     0,
     2},
    {"category deleted here, a routine added to it there",
     [](auto& l) { addRoutine(l, "Strings", "Upper", "upper B"); },
     [](auto& l) { deleteCategory(l, "Strings"); },
     {{"Strings", "Maths"}, {"Strings/Upper=upper B", "Maths/Gcd=gcd"}},
     0,
     1},
    {"category deleted on both sides",
     [](auto& l) { deleteCategory(l, "Strings"); },
     [](auto& l) { deleteCategory(l, "Strings"); },
     {{"Maths"}, {"Maths/Gcd=gcd"}},
     0,
     0},
    {"moved there, changed here",
     [](auto& l) { moveRoutine(l, "Trim", "Maths"); },
     [](auto& l) { editRoutine(l, "Trim", "trim A"); },
     {{"Strings", "Maths"}, {"Maths/Trim=trim A", "Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     0},
    {"moved to different categories: where the repository has it",
     [](auto& l) {
         // The two machines send Trim to different categories. Other is expected to win because
         // this side synchronises first, and the single note comes from the move to Maths that
         // gives way.
         addCategory(l, "Other");
         moveRoutine(l, "Trim", "Other");
     },
     [](auto& l) { moveRoutine(l, "Trim", "Maths"); },
     {{"Strings", "Maths", "Other"},
      {"Other/Trim=trim", "Strings/PadLeft=padleft", "Maths/Gcd=gcd"}},
     0,
     1},
    {"a new category of one name on both sides: one",
     [](auto& l) {
         // Each machine makes its own Files before it has seen the other's, and the result must be
         // one category that holds both Open and Close.
         addCategory(l, "Files");
         addRoutine(l, "Files", "Close", "close B");
     },
     [](auto& l) {
         addCategory(l, "Files");
         addRoutine(l, "Files", "Open", "open A");
     },
     {{"Strings", "Maths", "Files"},
      {"Strings/Trim=trim", "Strings/PadLeft=padleft", "Maths/Gcd=gcd", "Files/Open=open A",
       "Files/Close=close B"}},
     0,
     0},
};

}  // namespace

class SyncMergeTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test finds the data function by its _data suffix, so the two names must change together.
    void everyMergeRuleEndsWithBothLibrariesHoldingTheSame_data();
    void everyMergeRuleEndsWithBothLibrariesHoldingTheSame();
};

// A row carries just the index of its case, so the functions and lists in MergeCase need not pass
// through Qt's test data.
void SyncMergeTest::everyMergeRuleEndsWithBothLibrariesHoldingTheSame_data() {
    // QFETCH looks the column up by this name and type, hence the cast of the size_t index to int
    // below.
    QTest::addColumn<int>("rule");
    for (size_t i = 0; i < std::size(kCases); ++i)
        QTest::newRow(kCases[i].name) << static_cast<int>(i);
}

// Two machines start from one synchronised library; the other machine changes its library and
// synchronises, then this one changes its own and synchronises (the merge), and the other
// synchronises again: both then hold what the rule says, with nothing lost.
void SyncMergeTest::everyMergeRuleEndsWithBothLibrariesHoldingTheSame() {
    QFETCH(int, rule);
    const MergeCase& c = kCases[rule];
    World world;
    const std::string here = world.makeLibrary("here");
    const std::string there = world.library("there");
    // These two rounds give both libraries a common starting point, against which the edits count
    // as changes.
    world.sync(here);
    world.sync(there);
    // This edit must reach the repository before the other library synchronises again, or there
    // would be nothing to merge there.
    c.there(there);
    world.sync(there);
    c.here(here);
    const vantry::sync::SyncReport merged = world.sync(here);
    const vantry::sync::SyncReport after = world.sync(there);
    const Content expected = expectedContent(c.expected);
    // Each library is compared with the expected content rather than with the other, so two
    // libraries that agree on a wrong result fail as well.
    QCOMPARE(contentOf(here), expected);
    QCOMPARE(contentOf(there), expected);
    // Gathers the reported lines, so that a wrong count shows what was said and not just how much.
    std::string said;
    for (const std::string& line : merged.conflicts) said += "\n  " + line;
    for (const std::string& line : merged.notes) said += "\n  " + line;
    QVERIFY2(merged.conflicts.size() == c.conflicts && merged.notes.size() == c.notes,
             (std::to_string(merged.conflicts.size()) + " conflicts and " +
              std::to_string(merged.notes.size()) + " notes:" + said)
                 .c_str());
    // Once both have synchronised, a third round has nothing left to exchange.
    const vantry::sync::SyncReport third = world.sync(here);
    QVERIFY(!third.changedHere());
    QVERIFY(!third.commitSent);
    // The other machine took the merge without a commit of its own. If taking a merge produced a
    // new commit, the two machines could go on answering each other.
    QVERIFY(!after.commitSent);
}

// Runs the tests without an application object. The .moc include has to follow the class, because
// a Q_OBJECT class declared in a .cpp file needs its generated code in the same file.
QTEST_APPLESS_MAIN(SyncMergeTest)
#include "tst_sync_merge.moc"
