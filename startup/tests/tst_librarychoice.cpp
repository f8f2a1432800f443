/*
 * Checks which library is chosen at start-up, what the user is told and what is left on disk,
 * using real folder trees. A row's setup is built by layOut under a temporary root, decideAsAUser
 * runs the decision in a child process, and the test compares the Outcome and the tree with the
 * row. Rows write the root as '@', which withRoot fills in, because its path is known only when
 * the test runs. The offered commands and the quoted words are also run in a shell, so their
 * effect is checked as well as their text.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDataStream>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "library/FileOps.h"
#include "library/LibraryFile.h"
#include "platform/NativePath.h"
#include "startup/LibraryChoice.h"
#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;
using vantry::test::TempDir;

namespace {

// Everything under root, relative to it, folders ending in "/", with each file's bytes.
QMap<QString, QByteArray> contentsOf(const std::string& root) {
    // The map keeps its keys sorted, and decision() compares the new names in that order, so a row
    // has to list what is made sorted as well. The ending "/" also tells a folder from a file of
    // the same name.
    QMap<QString, QByteArray> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        QString name = fromNativePath(fs::relative(entry.path(), root).string());
        if (entry.is_directory()) {
            found.insert(name + QLatin1Char('/'), {});
        } else {
            found.insert(name,
                         QByteArray::fromStdString(vantry::test::readFile(entry.path().string())));
        }
    }
    return found;
}

// Lays out what a row describes under root: "d NAME" a folder, "f NAME" a file, "l NAME" a
// library, "r NAME" a folder made read-only once everything is in place.
void layOut(const std::string& root, const QStringList& setup) {
    // Held back to the end, because nothing more can be created in a folder once it is read-only.
    // An "r" item may therefore stand anywhere in a row, but its folder must be made by another
    // item.
    QStringList readOnly;
    for (const QString& item : setup) {
        // The name starts after the kind and a space: "l prog/vantry.mdb" is kind 'l' and the path
        // root/prog/vantry.mdb.
        const std::string path = root + "/" + nativePath(item.mid(2));
        const QChar kind = item.at(0);
        if (kind == QLatin1Char('r')) {
            readOnly << item.mid(2);
            continue;
        }
        // A file or library gets its parent folders first, so "f usr/share/vantry/vantry.HLP"
        // needs no "d" item. A folder that exists already is no error.
        fs::create_directories(kind == QLatin1Char('d') ? fs::path(path)
                                                        : fs::path(path).parent_path());
        if (kind == QLatin1Char('f'))
            vantry::test::writeFile(path, "help");
        // Given a single routine, so a count above 10 tells a library made with the sample
        // routines from this one.
        if (kind == QLatin1Char('l'))
            vantry::test::makeLibrary(path, {"Cat"}, {{"Cat", "Mine", "d", "c"}});
    }
    // 0555 leaves reading and entering allowed, so contentsOf can still walk the folder, while
    // nothing can be created in it.
    for (const QString& name : readOnly) ::chmod((root + "/" + nativePath(name)).c_str(), 0555);
}

QString withRoot(QString text, const QString& root) {
    return text.replace(QLatin1Char('@'), root);
}

long long routineCount(const std::string& path) {
    sqlite3* db = nullptr;
    // Stays -1 when the file cannot be opened or has no Routine table, so the callers' "> 10"
    // checks fail in those cases too.
    long long count = -1;
    // Read-only and without the create flag, so that a missing library is an error here and is not
    // made by the check itself.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM Routine", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        // Both calls accept null, so the paths where the prepare or the open failed need no branch
        // of their own.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// What the user is told at start-up: the notice or the error, or for a library that is
// missing the way forward that its message gives.
struct Outcome {
    // The path chosen, whether or not a file is there; empty when the choice is an error or the
    // child failed.
    QString library;
    QString told;
};

// Decides in a child process that cannot override file permissions (root can), as any user's
// program would; the child hands its outcome back through a file.
Outcome decideAsAUser(const QString& given, const StartEnvironment& environment) {
    // A folder apart from the tree under test, so the outcome file does not show up among the
    // things the decision made.
    TempDir results;
    const QString file = QString::fromStdString(results.file("outcome"));
    // What the child changes in memory is lost to this process; the return value of the lambda
    // comes back as the status, 0 when the outcome was written.
    const int status = vantry::test::runWithoutFileOverride([&] {
        const LibraryChoice choice = chooseLibrary(given, environment);
        QString told = choice.notice + choice.error;
        // The advice is asked for in the child too, because it depends on whether the library's
        // folder can be written. After an error told is not empty, so the empty path is not looked
        // up.
        if (told.isEmpty() && !vantry::pathExists(nativePath(choice.libraryPath)))
            told = missingLibraryAdvice(choice.libraryPath, environment);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        QDataStream stream(&out);
        // QDataStream stores the text's UTF-16 units as they are, so a name that is not UTF-8
        // reaches the parent unchanged.
        stream << choice.libraryPath << told;
        return 0;
    });
    Outcome outcome;
    QFile in(file);
    if (status != 0 || !in.open(QIODevice::ReadOnly)) {
        // Goes where the message would be, so a failed child shows its status in the test's output
        // instead of looking like a start with nothing to tell.
        outcome.told = QStringLiteral("the child failed with status %1").arg(status);
        return outcome;
    }
    QDataStream stream(&in);
    stream >> outcome.library >> outcome.told;
    return outcome;
}

}  // namespace

// Qt Test runs each slot once for each row of the slot with the same name and "_data" added. The
// rows share nothing: each run has a temporary folder of its own.
class LibraryChoiceTest : public QObject {
    Q_OBJECT

  private slots:
    void decision_data();
    void decision();
    void offeredCommandsWorkAsWritten_data();
    void offeredCommandsWorkAsWritten();
    void toolIsNamedAsTheUserCanType_data();
    void toolIsNamedAsTheUserCanType();
    void shellWords_data();
    void shellWords();
};

// Which library opens, what the user is told, and what is made: in the portable and the
// installed layout, with --library of odd names, with the data folder set, unset, relative
// or read-only. '@' stands for the temporary root folder; HOME is "@/home" unless the row
// names another.
void LibraryChoiceTest::decision_data() {
    // The values of a row follow in the order of these columns. A plain literal in a row is stored
    // as a QString, so it fits the QString columns; lists have to be written as QStringList.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("program");  // the program folder
    QTest::addColumn<QString>("given");    // --library, empty when not given
    QTest::addColumn<QString>(
        "dataHome");  // XDG_DATA_HOME: "unset", "=TEXT" as it is, else under @
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("library");   // the library opened, empty for none
    QTest::addColumn<QStringList>("told");  // parts of what the user is told (none: nothing)
    QTest::addColumn<QStringList>("made");  // what is new afterwards

    // The help file's place tells the two layouts apart: beside the program here, in share/vantry
    // next to bin/ below. Both program folders can be written, so in the installed rows it is the
    // layout that sends the choice to the data folder.
    const QStringList portable{"f prog/vantry.HLP", "d home"};
    const QStringList installed{"d usr/bin", "f usr/share/vantry/vantry.HLP", "d home"};
    // Every level that has to be created is listed, in the map's order; home itself is part of the
    // setup and so is not new.
    const QStringList ownLibraryMade{"home/.local/", "home/.local/share/",
                                     "home/.local/share/vantry/",
                                     "home/.local/share/vantry/vantry.mdb"};
    // The line ends around the path check that it stands on a line of its own in the notice.
    const QStringList madeNotice{"Vantry made a library of your own, with sample routines",
                                 ":\r\n@/home/.local/share/vantry/vantry.mdb\r\n"};
    const QString own = QStringLiteral("home/.local/share/vantry/vantry.mdb");

    QTest::newRow("portable, library beside the program")
        << portable + QStringList{"l prog/vantry.mdb"} << "prog"
        << ""
        << "unset"
        << "home"
        << "prog/vantry.mdb" << QStringList{} << QStringList{};
    // The missing library is still the one chosen, so its path is expected although nothing is
    // made. No tool lies beside the program in this row, so the command uses the plain name.
    QTest::newRow("portable, no library: the command that makes it there")
        << portable << "prog"
        << ""
        << "unset"
        << "home"
        << "prog/vantry.mdb"
        << QStringList{"can be made from the command line:\r\nvantry-library create --sample \"@/prog/vantry.mdb\""}
        << QStringList{};
    QTest::newRow("installed (bin/ and share/vantry), first start")
        << installed << "usr/bin"
        << ""
        << "unset"
        << "home" << own << madeNotice << ownLibraryMade;
    QTest::newRow("installed, XDG_DATA_HOME empty")
        << installed << "usr/bin"
        << ""
        << "="
        << "home" << own << madeNotice << ownLibraryMade;
    // There is no help file here, so the missing write permission alone leads to the user's own
    // library.
    QTest::newRow("read-only program folder, first start")
        << QStringList{"d opt", "r opt", "d home"} << "opt"
        << ""
        << "unset"
        << "home" << own << madeNotice << ownLibraryMade;
    // A library beside the program is looked for before the folder's permissions matter, so it
    // opens from a read-only folder too.
    QTest::newRow("read-only program folder with a library beside it")
        << QStringList{"l opt/vantry.mdb", "r opt", "d home"} << "opt"
        << ""
        << "unset"
        << "home"
        << "opt/vantry.mdb" << QStringList{} << QStringList{};
    // The library exists, so there is no notice and its bytes must stay the same; the sample
    // routines are not added to it.
    QTest::newRow("installed, later start: the user's library as it is")
        << installed + QStringList{"l " + own} << "usr/bin"
        << ""
        << "unset"
        << "home" << own << QStringList{} << QStringList{};
    // The data folder itself does not exist yet and is created as well, and nothing appears under
    // home/.local.
    QTest::newRow("installed, XDG_DATA_HOME set")
        << installed << "usr/bin"
        << ""
        << "xdg data"
        << "home"
        << "xdg data/vantry/vantry.mdb"
        << QStringList{"Vantry made a library", ":\r\n@/xdg data/vantry/vantry.mdb\r\n"}
        << QStringList{"xdg data/", "xdg data/vantry/", "xdg data/vantry/vantry.mdb"};
    QTest::newRow("installed, XDG_DATA_HOME relative: ignored")
        << installed << "usr/bin"
        << ""
        << "=relative"
        << "home" << own << madeNotice << ownLibraryMade;
    // The byte E9 is not followed by the bytes UTF-8 requires after it, so the name cannot be
    // decoded. fromNativePath carries it in the text, and the folders made must have that same
    // byte in their names.
    QTest::newRow("installed, home folder not UTF-8")
        << QStringList{"d usr/bin", "f usr/share/vantry/vantry.HLP", fromNativePath("d h\xE9")}
        << "usr/bin"
        << ""
        << "unset" << fromNativePath("h\xE9")
        << fromNativePath("h\xE9/.local/share/vantry/vantry.mdb")
        << QStringList{fromNativePath(":\r\n@/h\xE9/.local/share/vantry/vantry.mdb\r\n")}
        << QStringList{fromNativePath("h\xE9/.local/"), fromNativePath("h\xE9/.local/share/"),
                       fromNativePath("h\xE9/.local/share/vantry/"),
                       fromNativePath("h\xE9/.local/share/vantry/vantry.mdb")};
    // No path is expected, as the choice ends in an error: it does not fall back to the library
    // beside the program.
    QTest::newRow("installed, the data folder read-only")
        << installed + QStringList{"d home/.local/share/vantry", "r home/.local/share/vantry"}
        << "usr/bin"
        << ""
        << "unset"
        << "home"
        << ""
        << QStringList{"A library of your own could not be made in your data folder",
                       "Make @/home/.local/share/vantry a folder you can write to"}
        << QStringList{};
    // Here the vantry folder itself cannot be made, so the system's own reason is part of the
    // message; in the row above that folder exists and only the file cannot be made.
    QTest::newRow("installed, XDG_DATA_HOME read-only")
        << installed + QStringList{"d data", "r data"} << "usr/bin"
        << ""
        << "data"
        << "home"
        << "" << QStringList{"Cannot make the folder @/data/vantry: Permission denied"}
        << QStringList{};
    QTest::newRow("--library with spaces")
        << portable + QStringList{"l my libs/snips of mine.db"} << "prog"
        << "@/my libs/snips of mine.db"
        << "unset"
        << "home"
        << "my libs/snips of mine.db" << QStringList{} << QStringList{};
    QTest::newRow("--library not UTF-8")
        << portable + QStringList{fromNativePath("l caf\xE9/r\xE9sum\xE9.mdb")} << "prog"
        << fromNativePath("@/caf\xE9/r\xE9sum\xE9.mdb") << "unset"
        << "home" << fromNativePath("caf\xE9/r\xE9sum\xE9.mdb") << QStringList{} << QStringList{};
    QTest::newRow("--library without an extension, a library beside the program too")
        << portable + QStringList{"l prog/vantry.mdb", "l routines"} << "prog"
        << "@/routines"
        << "unset"
        << "home"
        << "routines" << QStringList{} << QStringList{};
    // The folder exists and can be written, so the command starts its line without a mkdir. The
    // installed layout changes nothing, as a given library is taken before the layout is looked
    // at.
    QTest::newRow("--library missing, installed: nothing made for it")
        << installed + QStringList{"d libs"} << "usr/bin"
        << "@/libs/none.db"
        << "unset"
        << "home"
        << "libs/none.db" << QStringList{"\r\nvantry-library create --sample \"@/libs/none.db\""}
        << QStringList{};
    // The path given remains the choice; only the advice turns to the data folder. It needs a
    // second line, because a plain "vantry" in the portable layout would not open the library made
    // there.
    QTest::newRow("--library missing in a read-only folder: one of the user's own offered")
        << portable + QStringList{"d ro", "r ro"} << "prog"
        << "@/ro/lib.mdb"
        << "unset"
        << "home"
        << "ro/lib.mdb"
        << QStringList{"You cannot make a library in @/ro.",
                       "\r\nmkdir -p \"@/home/.local/share/vantry\" && vantry-library create --sample "
                       "\"@/home/.local/share/vantry/vantry.mdb\"\r\nvantry --library "
                       "\"@/home/.local/share/vantry/vantry.mdb\""}
        << QStringList{};
    QTest::newRow("--library missing in a missing folder")
        << portable << "prog"
        << "@/new/lib.mdb"
        << "unset"
        << "home"
        << "new/lib.mdb"
        << QStringList{"The folder @/new does not exist.",
                       "\r\nmkdir -p \"@/new\" && vantry-library create --sample \"@/new/lib.mdb\""}
        << QStringList{};
}

void LibraryChoiceTest::decision() {
    QFETCH(QStringList, setup);
    QFETCH(QString, program);
    QFETCH(QString, given);
    QFETCH(QString, dataHome);
    QFETCH(QString, home);
    QFETCH(QString, library);
    QFETCH(QStringList, told);
    QFETCH(QStringList, made);

    TempDir dir;
    const QString root = fromNativePath(dir.path());
    layOut(dir.path(), setup);
    // Taken after layOut, so only the decision's own work counts as a change.
    const QMap<QString, QByteArray> before = contentsOf(dir.path());

    StartEnvironment environment;
    environment.programFolder = root + QLatin1Char('/') + program;
    environment.home = root + QLatin1Char('/') + home;
    // "=relative" sets "relative" and "=" sets an empty text, both without the root; "xdg data"
    // becomes the root, "/" and "xdg data"; "unset" leaves the field as it was created.
    if (dataHome.startsWith(QLatin1Char('=')))
        environment.dataHome = dataHome.mid(1);
    else if (dataHome != QLatin1String("unset"))
        environment.dataHome = root + QLatin1Char('/') + dataHome;
    const Outcome outcome = decideAsAUser(withRoot(given, root), environment);

    QCOMPARE(outcome.library, library.isEmpty() ? QString() : root + QLatin1Char('/') + library);
    // Without this check a row that expects silence would pass with a message, since the loop
    // below has no parts to look for.
    if (told.isEmpty())
        QCOMPARE(outcome.told, QString());
    for (const QString& part : told)
        QVERIFY2(outcome.told.contains(withRoot(part, root)), qPrintable(outcome.told));

    // Nothing changed, and only what the row names made.
    QMap<QString, QByteArray> after = contentsOf(dir.path());
    QStringList added;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            added << it.key();
        else
            QVERIFY2(before.value(it.key()) == it.value(), qPrintable(it.key() + " changed"));
    }
    // The loop above sees only names that still exist, so a file or folder that was removed has to
    // be found from the earlier list.
    for (const QString& name : before.keys())
        QVERIFY2(after.contains(name), qPrintable(name + " gone"));
    QCOMPARE(added, made);

    // A library made for the user holds the sample routines, in a folder only the user can read.
    if (!made.isEmpty()) {
        const std::string path = nativePath(outcome.library);
        QVERIFY(routineCount(path) > 10);
        struct stat st;
        QVERIFY(::stat(vantry::folderOf(path).c_str(), &st) == 0);
        // The mask drops the file type bits from st_mode. Just the folder that holds the library
        // is checked, not the levels above it.
        QCOMPARE(st.st_mode & 0777, 0700u);
    }
    // Made writable again, because the entries of a read-only folder cannot be removed with the
    // temporary tree.
    for (const QString& item : setup) {
        if (item.startsWith(QLatin1String("r ")))
            ::chmod((dir.path() + "/" + nativePath(item.mid(2))).c_str(), 0755);
    }
}

// The way forward for a missing library is a set of commands that a user of a portable copy
// (whose companion tool is not on the search path) can paste into a shell as they are: after
// them, the library that the last line opens (or the one missing) is there.
void LibraryChoiceTest::offeredCommandsWorkAsWritten_data() {
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("made");  // the library the commands make

    const QStringList portable{"f prog/vantry.HLP", "d home"};
    QTest::newRow("portable, no library") << portable << ""
                                          << "prog/vantry.mdb";
    // The name has an apostrophe, a dollar and double quotes, so the command works only if the
    // single quotes and the escaped apostrophe are both right.
    QTest::newRow("in a folder whose name needs quoting")
        << portable + QStringList{"d it's $HOME \"x\""} << "@/it's $HOME \"x\"/lib.db"
        << "it's $HOME \"x\"/lib.db";
    // Two levels are missing, which a mkdir without -p could not make in one step.
    QTest::newRow("in a missing folder") << portable << "@/new/deeper/lib.db"
                                         << "new/deeper/lib.db";
    // The commands make a different library from the one given: the one in the data folder, whose
    // folders they create first.
    QTest::newRow("in a read-only folder")
        << portable + QStringList{"d ro", "r ro"} << "@/ro/lib.mdb"
        << "home/.local/share/vantry/vantry.mdb";
}

void LibraryChoiceTest::offeredCommandsWorkAsWritten() {
    QFETCH(QStringList, setup);
    QFETCH(QString, given);
    QFETCH(QString, made);
    const QString tool = QStringLiteral(VANTRY_TEST_BIN_DIR "/vantry-library");
    QVERIFY2(QFile::exists(tool), "build the vantry-library target first");

    TempDir dir;
    const QString root = fromNativePath(dir.path());
    layOut(dir.path(), setup);
    // With the tool beside the program but its folder not in the search path set below, the advice
    // has to name the tool by its full path.
    QVERIFY(QFile::link(tool, root + QStringLiteral("/prog/vantry-library")));
    StartEnvironment environment;
    environment.programFolder = root + QStringLiteral("/prog");
    environment.home = root + QStringLiteral("/home");
    environment.path = QStringLiteral("/usr/bin:/bin");
    const Outcome outcome = decideAsAUser(withRoot(given, root), environment);
    QVERIFY(!outcome.library.isEmpty());

    // The commands: the lines after the one that ends with a colon; the program itself (the
    // last line, where there is one) is not started here.
    const QStringList lines = outcome.told.split(QStringLiteral("\r\n"));
    const qsizetype first = lines.indexOf(QRegularExpression(QStringLiteral(".*:$"))) + 1;
    QVERIFY2(first > 0 && first < lines.size(), qPrintable(outcome.told));
    QStringList commands = lines.mid(first);
    // The space matters: the tool's command starts with a quote or with "vantry-library", so it is
    // not taken for the program's.
    if (commands.last().startsWith(QStringLiteral("vantry "))) {
        QCOMPARE(commands.last(),
                 QStringLiteral("vantry --library ") + shellQuoted(root + "/" + made));
        commands.removeLast();
    }
    QVERIFY2(commands.first().contains(shellQuoted(root + QStringLiteral("/prog/vantry-library"))),
             qPrintable(commands.first()));
    // Several commands run as the lines of one script, whose status is that of its last line;
    // within a line, && keeps the tool from running when mkdir fails.
    const std::string script = nativePath(commands.join(QLatin1Char('\n')));
    const int status = vantry::test::runWithoutFileOverride([&] {
        // system() gives a wait status, not an exit code, so it is unpacked here; a shell ended by
        // a signal counts as 1.
        const int result = std::system((script + " > /dev/null").c_str());
        return WIFEXITED(result) ? WEXITSTATUS(result) : 1;
    });
    QVERIFY2(status == 0, script.c_str());
    // The count shows both that the file is where the row says and that --sample filled it.
    QVERIFY(routineCount(nativePath(root + QLatin1Char('/') + made)) > 10);
    ::chmod((dir.path() + "/ro").c_str(), 0755);
}

void LibraryChoiceTest::toolIsNamedAsTheUserCanType_data() {
    QTest::addColumn<bool>("beside");     // the program folder holds the tool
    QTest::addColumn<QString>("path");    // the search path ('@' the temporary folder)
    QTest::addColumn<bool>("typedName");  // the plain name runs the tool beside the program

    // With no tool beside the program there is no full path to offer, so the plain name is
    // expected whatever the search path holds.
    QTest::newRow("not beside the program") << false << "/usr/bin" << true;
    QTest::newRow("beside, not on the search path") << true << "/usr/bin:/bin" << false;
    QTest::newRow("beside, the program folder on the search path") << true << "/bin:@/prog" << true;
    // The link has another path but leads to the same file, so comparing the two paths as text
    // would give the wrong answer.
    QTest::newRow("beside, through a link on the search path") << true << "@/links" << true;
    // A shell runs the first match, and that is the copy in "other", so the plain name would start
    // a different tool.
    QTest::newRow("beside, another one first on the search path")
        << true << "@/other:@/prog" << false;
    // What a relative entry finds depends on the folder the user is in when typing, so it does not
    // count as finding the tool.
    QTest::newRow("beside, a relative search path entry") << true << "prog" << false;
}

void LibraryChoiceTest::toolIsNamedAsTheUserCanType() {
    QFETCH(bool, beside);
    QFETCH(QString, path);
    QFETCH(bool, typedName);
    TempDir dir;
    const QString root = fromNativePath(dir.path());
    layOut(dir.path(), {"d prog", "d links", "d other"});
    const std::string tool = dir.file("prog/vantry-library");
    if (beside) {
        // A search path entry counts only when the file can be executed, hence the chmod after
        // each write.
        vantry::test::writeFile(tool, "#!/bin/sh\n");
        ::chmod(tool.c_str(), 0755);
        fs::create_symlink(tool, dir.file("links/vantry-library"));
        vantry::test::writeFile(dir.file("other/vantry-library"), "#!/bin/sh\n");
        ::chmod(dir.file("other/vantry-library").c_str(), 0755);
    }
    StartEnvironment environment;
    environment.programFolder = root + QStringLiteral("/prog");
    environment.path = withRoot(path, root);
    // The expected path is in double quotes, which holds as long as the temporary folder's name
    // has none of the characters that make shellQuoted use single quotes.
    QCOMPARE(toolCommand(QStringLiteral("vantry-library"), environment),
             typedName ? QStringLiteral("vantry-library")
                       : QLatin1Char('"') + root + QStringLiteral("/prog/vantry-library\""));
}

void LibraryChoiceTest::shellWords_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "/home/ann/lib.mdb"
                           << "\"/home/ann/lib.mdb\"";
    // An apostrophe has no meaning inside double quotes, so it alone does not call for single
    // quotes.
    QTest::newRow("spaces and an apostrophe") << "/my docs/ann's.db"
                                              << "\"/my docs/ann's.db\"";
    QTest::newRow("a dollar") << "/x/$HOME.db"
                              << "'/x/$HOME.db'";
    // Nothing can be escaped inside single quotes, so the apostrophe ends the quoted part, follows
    // as \' and a new quoted part begins: '/x/it' \' 's $5' without the spaces.
    QTest::newRow("a dollar and an apostrophe") << "/x/it's $5"
                                                << "'/x/it'\\''s $5'";
    QTest::newRow("a double quote") << "/x/\"q\""
                                    << "'/x/\"q\"'";
    QTest::newRow("a backslash and a backquote") << "/x/a\\b`c`"
                                                 << "'/x/a\\b`c`'";
    // An interactive shell may expand "!" inside double quotes, but the shell that system() starts
    // is not interactive. The text comparison is therefore what guards this row, not the run.
    QTest::newRow("an exclamation mark") << "/x/wow!"
                                         << "'/x/wow!'";
}

// Each quoted word, given to a real shell, comes back as it was.
void LibraryChoiceTest::shellWords() {
    QFETCH(QString, word);
    QFETCH(QString, quoted);
    QCOMPARE(shellQuoted(word), quoted);
    TempDir dir;
    const std::string out = dir.file("out");
    // printf '%s' adds no line end and leaves backslashes in the word alone, so the file holds
    // exactly what the shell made of the quoted word.
    const std::string command = "printf '%s' " + nativePath(quoted) + " > '" + out + "'";
    QCOMPARE(std::system(command.c_str()), 0);
    QCOMPARE(QString::fromStdString(vantry::test::readFile(out)), word);
}

QTEST_MAIN(LibraryChoiceTest)
#include "tst_librarychoice.moc"
