#pragma once

#include <QString>
#include <functional>

class QObject;

// How a pick window asks the main window that has the same library open to show a routine: a
// local socket of the user's own (in $XDG_RUNTIME_DIR when there is one), named after the
// library's real path, on which the main window listens while it is loaded. A request is one
// line, "show COUNTER"; the answer is "ok".
namespace RoutineLink {

// The socket's name for the library at libraryPath.
QString channelName(const QString& libraryPath);

// Listens for requests on the library's channel while owner lives, and hands each counter to
// show. Another program that already listens on it keeps it. Returns whether this one listens.
bool serve(QObject* owner, const QString& libraryPath, std::function<void(qint64)> show);

// Asks whoever listens on the library's channel to show the routine, and tells answered whether
// it said so within timeoutMs (on the calling thread's event loop, never before ask returns).
void ask(const QString& libraryPath, qint64 counter, int timeoutMs,
         std::function<void(bool)> answered);

}  // namespace RoutineLink
