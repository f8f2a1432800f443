/*
 * Keeps the help file's path and the window that owns help requests, and opens the viewer with
 * them. Startup code can choose a folder first and then call InitHelp, which fixes the path; F1
 * shortcuts read the stored values when pressed, so they may be installed earlier.
 */
#include "shell/modHelp.h"

#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

#include "shell/HelpViewer.h"

namespace modHelp {

namespace {

const QString kHelpFileName = QStringLiteral("vantry.HLP");

struct HelpState {
    // Becomes null if the owner window is deleted, in which case the viewer opens without an
    // owner.
    QPointer<QWidget> owner;
    QString helpFilePath;
    QString helpFolder;
};

HelpState& state() {
    static HelpState helpState;
    return helpState;
}

// Only spaces are trimmed: a folder ending in a tab does not end in a separator.
QString trimSpaces(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' ')) ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' ')) --last;
    return text.mid(first, last - first);
}

bool endsWithSeparator(const QString& folder) {
    return folder.endsWith(QLatin1Char('/'));
}

QString separator() {
    return QStringLiteral("/");
}

}  // namespace

void InitHelp(QWidget* owner, const QString& programFolder) {
    state().owner = owner;
    // The path is worked out here once, so a later setHelpFolder has no effect until InitHelp runs
    // again.
    state().helpFilePath =
        helpFilePathFor(state().helpFolder.isEmpty() ? programFolder : state().helpFolder);
}

void setHelpFolder(const QString& folder) {
    state().helpFolder = folder;
}

QString helpFolderFor(const QString& programFolder) {
    if (QFileInfo::exists(helpFilePathFor(programFolder)))
        return programFolder;
    const QString installed =
        QDir::cleanPath(programFolder + QStringLiteral("/" VANTRY_DATA_FROM_BINDIR));
    if (QFileInfo::exists(helpFilePathFor(installed)))
        return installed;
    return programFolder;
}

QString HelpFilePath() {
    return state().helpFilePath;
}

QString helpFilePathFor(const QString& programFolder) {
    // Trimming affects the test alone. "/app/ " counts as ending in a separator, yet the result is
    // "/app/ vantry.HLP" with the space kept.
    if (endsWithSeparator(trimSpaces(programFolder)))
        return programFolder + kHelpFileName;
    return programFolder + separator() + kHelpFileName;
}

void ShowHelpContents() {
    HelpViewer::instance()->showContents(state().helpFilePath, state().owner);
}

void installHelpKey(QWidget* window) {
    // The window owns the shortcut, so both it and its connection go when the window is deleted.
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, [] { ShowHelpContents(); });
}

}  // namespace modHelp
