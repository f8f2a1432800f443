/*
 * Times the library tool's sync command against plain git commands working on the library's
 * Markdown export. Each way has two sides that meet in a bare repository: two library files for
 * the tool, two clones for git. The first loop starts from nothing in each round and times the
 * first send and the first fill. The second loop builds on what the last of those rounds left
 * behind, and times a sync with nothing to do and one with a change on each side. Commands go
 * through run, which raises when one fails, so a failed step never yields a time.
 */
#include <QCoreApplication>
#include <QProcess>
#include <filesystem>
#include <fstream>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "library/Database.h"
#include "library/LibraryFile.h"
#include "library/LibraryWrite.h"

namespace fs = std::filesystem;

namespace {

// Runs a program to its end (no shell) in folder, and raises when it fails.
void run(const std::string& program, const QStringList& args, const std::string& folder = {}) {
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(args);
    if (!folder.empty())
        process.setWorkingDirectory(QString::fromStdString(folder));
    // Error output joins the normal output, so readAll below puts both into the exception.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    // Waits without a limit. The call also returns false when the program could not be started,
    // and a crash is told apart by the exit status, not the exit code.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error(program + " " + args.join(' ').toStdString() +
                                 " failed: " + process.readAll().toStdString());
    }
}

std::string tool() {
    return QCoreApplication::applicationDirPath().toStdString() + "/vantry-library";
}

// The -c options come before the command, the only place where git takes them, and hold for this
// one call without touching the user's configuration.
void git(const QStringList& args, const std::string& folder = {}) {
    // Commits made for the raw limit name a committer of their own, and no housekeeping runs on
    // in the background after a command, into the next measurement.
    run("git",
        QStringList{"-c", "user.name=Bench", "-c", "user.email=bench@example.org", "-c",
                    "gc.auto=0", "-c", "maintenance.auto=false"} +
            args,
        folder);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Removes a folder git may still be tidying in the background.
void removeFolder(const fs::path& path) {
    // The error_code form does not raise on a failed removal, so the loop can try again, up to 20
    // times. A path that is not there counts as removed at the first try.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (!fs::exists(path, ec))
            return;
    }
    throw std::runtime_error("cannot remove " + path.string());
}

// Bare, because git refuses a push into a branch that is checked out. The initial branch has the
// name the raw side pushes, so a later clone checks it out.
void emptyRepository(const std::string& path) {
    removeFolder(path);
    git({"init", "--quiet", "--bare", "--initial-branch=main", q(path)});
    // What is pushed to it is measured, not git's housekeeping after it.
    git({"--git-dir=" + q(path), "config", "receive.autogc", "false"});
    git({"--git-dir=" + q(path), "config", "gc.auto", "0"});
}

// A routine's code changed through the library's write path, as a save does.
void editRoutine(const std::string& library, long long counter, const std::string& code) {
    auto database = vantry::Database::open(library);
    const std::optional<vantry::RoutineFields> row =
        vantry::readRoutine(database->handle(), counter);
    if (!row)
        throw std::runtime_error("no routine " + std::to_string(counter));
    vantry::saveChangedRoutine(*database,
                               {counter, {row->routine, row->description, vantry::Value(code)}});
}

void appendLine(const std::string& path, const std::string& line) {
    // Binary mode keeps the line end a bare LF on every platform.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << "\n";
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// The files of a working tree, as git lists them.
std::vector<std::string> trackedFiles(const std::string& folder) {
    QProcess process;
    process.setProgram("git");
    // With -z the names end in a NUL and are not quoted, so unusual characters come through as
    // they are. The pattern leaves out files at the top of the tree.
    process.setArguments({"ls-files", "-z", "*/*.md"});
    process.setWorkingDirectory(q(folder));
    process.start();
    process.waitForFinished(-1);
    std::vector<std::string> files;
    // The list ends in a NUL, so the split yields an empty last piece, which the test below drops.
    for (const QByteArray& name : process.readAllStandardOutput().split('\0')) {
        if (!name.isEmpty() && !name.endsWith("_category.md"))
            files.push_back(name.toStdString());
    }
    return files;
}

template <typename F>
double timed(F&& action) {
    const auto start = BenchClock::now();
    action();
    return millisecondsSince(start);
}

}  // namespace

std::vector<BenchRow> syncRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines) {
    const fs::path work = fs::path(settings.dataFolder) / "work" / "sync";
    // Clears what a run broken off earlier may have left, which would otherwise be in the way of
    // the export and the copies.
    removeFolder(work);
    fs::create_directories(work);
    const std::string source = vantry::LibraryFile(programFolder);
    const std::string library = (work / "here.mdb").string();
    const std::string other = (work / "there.mdb").string();
    const std::string repository = (work / "library.git").string();
    const std::string exported = (work / "export").string();
    const std::string rawRepository = (work / "raw.git").string();
    const std::string rawHere = (work / "raw-here").string();
    const std::string rawThere = (work / "raw-there").string();
    // The same files for git alone: the library's Markdown export, the layout the repository has.
    run(tool(), {"export", "--markdown", q(source), q(exported)});
    // The first syncs handle the whole library, so they get at most five rounds: a setting of 20
    // gives 5, and 3 stays 3.
    const int firstRepeats = std::min(settings.repeats, 5);
    std::vector<double> sent, sentRaw, filled, filledRaw;
    for (int i = 0; i < firstRepeats; ++i) {
        fs::remove(library);
        // The folder beside the library, here.mdb.git, has to go as well for the sync to start
        // from nothing.
        removeFolder(library + ".git");
        fs::copy_file(source, library);
        emptyRepository(repository);
        sent.push_back(timed([&] { run(tool(), {"sync", q(library), q(repository)}); }));
        // Only git's own data is removed. The exported files stay, so each round commits the same
        // tree.
        removeFolder(fs::path(exported) / ".git");
        emptyRepository(rawRepository);
        sentRaw.push_back(timed([&] {
            git({"init", "--quiet", "-b", "main"}, exported);
            git({"add", "-A"}, exported);
            git({"commit", "--quiet", "-m", "library"}, exported);
            git({"push", "--quiet", q(rawRepository), "main"}, exported);
        }));

        // No library is put in its place: the sync has to make it from the repository.
        fs::remove(other);
        removeFolder(other + ".git");
        filled.push_back(timed([&] { run(tool(), {"sync", q(other), q(repository)}); }));
        removeFolder(rawHere);
        filledRaw.push_back(timed([&] {
            git({"clone", "--quiet", q(rawRepository), q(rawHere)});
        }));
    }
    // Cloned after the loop because each round makes rawRepository anew; a clone from an earlier
    // round would share no history with the last one.
    removeFolder(rawThere);
    git({"clone", "--quiet", q(rawRepository), q(rawThere)});

    std::vector<double> quiet, quietRaw, both, bothRaw;
    // Both clones hold the same commit, so one list serves for picking files in either.
    const std::vector<std::string> files = trackedFiles(rawHere);
    for (int i = 0; i < settings.repeats; ++i) {
        // Nothing is pending here in any round: the last command on this library was a sync, and
        // no one has sent a change since.
        quiet.push_back(timed([&] { run(tool(), {"sync", q(library)}); }));
        quietRaw.push_back(timed([&] {
            git({"pull", "--quiet", "--ff-only"}, rawHere);
            git({"status", "--porcelain"}, rawHere);
        }));

        // One routine changed on the other machine and sent, one changed here.
        const std::string mark = std::to_string(i);
        // The large step scatters the edits. With 100,000 routines the rounds take counters 1,
        // 7920, 15839 here, and 50001, 54730 below. Counters must run from 1 to the number of
        // routines, as editRoutine raises on a missing one.
        editRoutine(other, 1 + (i * 7919) % routines, "changed there " + mark);
        // Not timed: it puts the other side's change into the repository, so the timed sync below
        // has both something to fetch and something to send. It also brings in the change made
        // here in the round before.
        run(tool(), {"sync", q(other)});
        editRoutine(library, 1 + (i * 104729 + routines / 2) % routines, "changed here " + mark);
        both.push_back(timed([&] { run(tool(), {"sync", q(library)}); }));

        appendLine((fs::path(rawThere) / files[(i * 7919) % files.size()]).string(),
                   "changed there " + mark);
        git({"commit", "--quiet", "-am", "there"}, rawThere);
        git({"push", "--quiet"}, rawThere);
        appendLine(
            (fs::path(rawHere) / files[(i * 104729 + files.size() / 2) % files.size()]).string(),
            "changed here " + mark);
        bothRaw.push_back(timed([&] {
            git({"commit", "--quiet", "-am", "here"}, rawHere);
            // Each side has a commit the other lacks, so the pull must merge; --no-edit takes the
            // default message instead of opening an editor.
            git({"pull", "--quiet", "--no-rebase", "--no-edit"}, rawHere);
            git({"push", "--quiet"}, rawHere);
        }));
        // Moves the other clone up to the merge just pushed. Without it, that clone's push in the
        // next round would be refused as out of date.
        git({"pull", "--quiet", "--ff-only"}, rawThere);
    }
    removeFolder(work);

    const std::string size = countLabel(routines) + " routines";
    const std::string raw = "raw: git on the library's Markdown export";
    return {
        {"sync: first, sending every routine", size, routines, median(sent), median(sentRaw), "ms",
         0, 0, spreadMs(sent) + "; raw (git init, add, commit, push) " + spreadMs(sentRaw)},
        {"sync: first, a new library from the repository", size, routines, median(filled),
         median(filledRaw), "ms", 0, 0,
         spreadMs(filled) + "; raw (git clone) " + spreadMs(filledRaw)},
        {"sync: nothing changed", size, routines, median(quiet), median(quietRaw), "ms", 0, 1000,
         spreadMs(quiet) + "; raw (git pull, status) " + spreadMs(quietRaw)},
        {"sync: one routine changed on each side", size, routines, median(both), median(bothRaw),
         "ms", 0, 1000, spreadMs(both) + "; raw (git commit, pull, push) " + spreadMs(bothRaw)},
    };
}
