/*
 * Derives the four texts of a routine from its id and reads the id back out of a routine name. One
 * generator, seeded from the id, feeds category, name, description and snippet in that order, so
 * adding, dropping or reordering a draw changes the texts that ids stand for.
 */
#include "reliability/support/RoutineText.h"

#include "reliability/support/Random.h"

namespace vantry::reliability {

namespace {

const char* const kPrefix = "Routine #";

// Mostly short texts, some of a few kilobytes, a few spanning many pages.
size_t textSize(Random& random) {
    const uint64_t roll = random.between(0, 99);
    if (roll < 75)
        return random.between(1, 300);
    if (roll < 95)
        return random.between(301, 6000);
    return random.between(6001, 40000);
}

std::string text(Random& random, size_t size) {
    static const char kWords[][12] = {"Dim ",     "As Long", "If ",      " Then", "End If",
                                      "For i = ", "Next",    "Call ",    "\r\n",  "\n",
                                      "\t",       "' note ", "Exit Sub", "\"x\"", " = "};
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        const uint64_t roll = random.between(0, 99);
        if (roll < 2) {
            out += '\0';
        } else if (roll < 4) {
            out += static_cast<char>(random.between(0x80, 0xff));  // not UTF-8 on its own
        } else if (roll < 10) {
            out += "\xc3\xa9\xe2\x82\xac";  // é and € as UTF-8
        } else {
            out += kWords[random.between(0, std::size(kWords) - 1)];
        }
    }
    // The last piece may overshoot size by a few bytes; the cut makes the length exact and can
    // split a UTF-8 character or a CR LF.
    out.resize(size);
    return out;
}

}  // namespace

RoutineText routineText(uint64_t id, const std::vector<std::string>& categories) {
    Random random(id * 0x2545f4914f6cdd1dULL + 17);
    RoutineText t;
    // With no categories nothing is drawn here, so the same id then gets different later texts
    // too.
    t.category = categories.empty() ? std::string() : categories[random.next() % categories.size()];
    t.routine = kPrefix + std::to_string(id) + " " + text(random, random.between(0, 20));
    t.description = text(random, textSize(random));
    t.snippet = text(random, textSize(random));
    return t;
}

std::optional<uint64_t> routineId(const std::string& routine) {
    const std::string prefix = kPrefix;
    if (routine.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    uint64_t id = 0;
    size_t i = prefix.size();
    if (i >= routine.size() || routine[i] < '0' || routine[i] > '9')
        return std::nullopt;
    for (; i < routine.size() && routine[i] >= '0' && routine[i] <= '9'; ++i) {
        id = id * 10 + static_cast<uint64_t>(routine[i] - '0');
    }
    // The space proves the number is whole: "Routine #12 x" gives 12, while a name cut to "Routine
    // #12" gives nothing.
    if (i >= routine.size() || routine[i] != ' ')
        return std::nullopt;
    return id;
}

}  // namespace vantry::reliability
