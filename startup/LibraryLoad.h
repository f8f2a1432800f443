#pragma once

#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "mainwindow/state/MainWindowState.h"

// Opening the library and reading what the main window shows first, on a thread of its own
// started at once, so that the window waiting for it (the splash) keeps painting however long
// the library takes: a large one read cold, indexes made for a library from elsewhere. Once the
// categories are read, which of them have routines is checked in name order until the window
// asks for the library; the window checks the rest on a thread of its own.
class LibraryLoad {
  public:
    explicit LibraryLoad(const QString& libraryPath);
    ~LibraryLoad();  // waits for the thread
    LibraryLoad(const LibraryLoad&) = delete;
    LibraryLoad& operator=(const LibraryLoad&) = delete;

    // The library opened and read. Waits for the load with the event loop running (the user's
    // input waits with it) and raises the load's error.
    std::unique_ptr<vantry::MainWindowState> take();

    // Seam for tests: runs on the load's thread before the library is opened (a slow disk).
    static void setBeforeLoadForTesting(std::function<void()> hook);

  private:
    std::unique_ptr<vantry::MainWindowState> state_;
    std::exception_ptr failure_;
    std::atomic<bool> done_{false};
    std::atomic<bool> wanted_{false};  // take() waits: what is read so far will do
    std::thread thread_;
};
